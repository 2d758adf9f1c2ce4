#pragma once
// The actions of every key of one device model, kept in one property-list file named after the
// page in the model's page folder.
#include <QMimeData>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <vector>

#include "streamdeck/QLNStreamDeckAction.h"
#include "streamdeck/QLNStreamDeckExport.h"

QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionPageMimeType;

class QLN_STREAMDECK_EXPORT QLNStreamDeckActionPage
{
public:
    using ActionPtr = std::shared_ptr<QLNStreamDeckAction>;

    QLNStreamDeckActionPage() = default;
    // A new untitled page of empty actions, written at once (no file when the folder cannot be had).
    static std::shared_ptr<QLNStreamDeckActionPage> withDeviceType(int deviceType);
    // None when the file cannot be read or parsed, or holds neither a page dictionary nor an action
    // array whose "actions" is an array; the file is then left as it is.
    static std::shared_ptr<QLNStreamDeckActionPage> withFileAtPath(const QString& path, int deviceType);
    bool loadPageWithFileAtPath(const QString& path);

    bool writePage() const;
    QVariantMap dictionary() const;
    QString propertyList() const;
    void deletePageFile() const;
    // Moves the file to the new name in the same folder; false (the page unchanged, the reason in
    // *error) when the move fails or the name would leave the folder.
    bool setDisplayName(const QString& name, QString* error = nullptr);

    ActionPtr actionAtIndex(size_t index) const;
    void setAction(const ActionPtr& action, size_t index);
    void setActionsWithDictionaries(const QVariantList& dictionaries);
    QVariantList actionDictionaries() const;
    QString deviceTypeName() const;

    static QString filePathForNewUntitledPageWithDeviceType(int deviceType);
    // A free path for a copy of the page in its type's folder ("Name copy 1.plist", …); empty
    // when the type has no folder.
    static QString pathForCopyOfPage(const QLNStreamDeckActionPage& page);
    // The page copied to pathForCopyOfPage and written there at once; none without a path.
    static std::shared_ptr<QLNStreamDeckActionPage> copyOfPage(const QLNStreamDeckActionPage& page);
    // The name itself when free, else name + separator + "copy N" (for a copy) or + "N", with the
    // first N not among names; a copy's own "copy N" ending is dropped before counting again.
    static QString uniqueDisplayName(const QString& name, const QStringList& names, bool forCopy,
                                     const QString& separator);
    // A page read again from this page's file (what the file holds, not unsaved changes).
    std::shared_ptr<QLNStreamDeckActionPage> copy() const;

    void writeToMimeData(QMimeData* data) const;
    static std::shared_ptr<QLNStreamDeckActionPage> fromMimeData(const QMimeData* data);

    QString displayName;
    QString filePath;
    quint64 sortOrder = 0;
    qint32 deviceType = 0;
    std::vector<ActionPtr> actions;

private:
    // False when the bytes are not a page; nothing of the receiver changes then.
    bool readFromBytes(const QByteArray& bytes, const QString& path, int deviceType);
};
