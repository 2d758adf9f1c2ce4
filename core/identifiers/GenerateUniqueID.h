#pragma once
// Unique identifier strings for sessions, engines, destinations, presets, clips and playlists,
// and short hash strings by which graphics items recognise a media file again.
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

// The user default holding the text from which the hash key is derived. Its registered default
// keeps hash strings equal across runs and machines; changing it changes every hash string.
inline const QString GenerateUniqueIDHashKeyDefaultsKey = QStringLiteral("fileHashStringKey");
inline const QString GenerateUniqueIDHashKeyDefaultValue = QStringLiteral("QLNh");

class GenerateUniqueID
{
public:
    // The keys of a file's identity dictionary.
    static inline const QString kNameKey = QStringLiteral("NSURLNameKey");
    static inline const QString kCreationDateKey = QStringLiteral("NSURLCreationDateKey");
    static inline const QString kContentModificationDateKey =
        QStringLiteral("NSURLContentModificationDateKey");
    static inline const QString kFileSizeKey = QStringLiteral("NSURLFileSizeKey");

    // A new random UUID: 36 characters, upper-case hexadecimal in groups of 8-4-4-4-12.
    static QString generateUniqueID();

    // "XXXX-XXXX-XXXX-XXXX-XXXX" over [A-Z0-9]; a null string when the URL is empty or not a
    // local file, or when the file's identity cannot be read.
    static QString hashStringForFileAtURL(const QUrl& url);
    // One hash string over every file's identity, keyed by last path component (a later file of
    // the same name replaces an earlier one); null when any read fails or nothing was read.
    static QString hashStringForFileAtURLs(const QList<QUrl>& urls);

    // Name, creation date (birth time where the file system keeps one, else the modification
    // time), modification date and size; dates as nanoseconds since 1970 so that a change within
    // the same second still counts. Empty when the file cannot be read.
    static QVariantMap identityOfFileAtURL(const QUrl& url);
    // The keyed digest of a dictionary: stable for equal content.
    static QString hashStringForDictionary(const QVariantMap& dictionary);
};
