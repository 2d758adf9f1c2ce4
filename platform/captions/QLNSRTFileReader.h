#pragma once
// Reads SubRip (.srt) subtitle files into subtitle records. Text is UTF-8 (with or without a byte
// order mark), UTF-16 with a byte order mark, or else Latin-1; CRLF, CR and LF line ends are all
// accepted. Styling tags (<i>, <font ...>, {\an8}) are removed. Entries without a valid timing
// line ("hh:mm:ss,mmm --> hh:mm:ss,mmm"), with an end not after the start, or without text are
// skipped and reported in one error while the other entries are still delivered.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

#include "platform/captions/QLNSubtitleRecord.h"
#include "platform/foundation/Error.h"

class QLNSRTFileReader
{
public:
    // The error is null when every entry was read.
    using CompletionHandler =
        std::function<void(const QList<QLNSubtitleRecordRef>& records, const Error& error)>;

    // Reads the file on a global queue and calls the handler there, once. Times are rounded to
    // whole frames when frameDuration (seconds) is above 0; the text is wrapped as the subtitle
    // mode will show it (32 columns and 4 rows for CEA-608, 36 and 4 for OP-47).
    static void subtitleRecordsFromSRTFileAtPath(const QString& path, int subtitleMode, double frameDuration,
                                                 CompletionHandler completionHandler);
    // The same, at once, from the file's bytes; fileName names the file in the error.
    static QList<QLNSubtitleRecordRef> subtitleRecordsFromSRTData(const QByteArray& data, int subtitleMode,
                                                                  double frameDuration,
                                                                  Error* error = nullptr,
                                                                  const QString& fileName = QString());
};
