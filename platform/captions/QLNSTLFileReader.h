#pragma once
// Reads EBU STL (Tech 3264) subtitle files: the 1024-byte General Subtitle Information block
// (disk format "STLnn.01" gives the frame rate, the programme start time code is subtracted
// from the cue times that follow it) and the 128-byte Text and Timing Information blocks, whose
// extension blocks are joined. Text is decoded from ISO 6937 (diacritic prefixes composed);
// teletext control codes are dropped and 0x8A breaks the line. Comment blocks and user-data
// blocks are skipped; blocks with an impossible time code are skipped and reported.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

#include "platform/captions/QLNSubtitleRecord.h"
#include "platform/foundation/Error.h"

class QLNSTLFileReader
{
public:
    // The error is null when every block was read.
    using CompletionHandler =
        std::function<void(const QList<QLNSubtitleRecordRef>& records, const Error& error)>;

    // Reads the file on a global queue and calls the handler there, once.
    static void subtitleRecordsFromSTLFileAtPath(const QString& path, CompletionHandler completionHandler);
    // The same, at once, from the file's bytes.
    static QList<QLNSubtitleRecordRef> subtitleRecordsFromSTLData(const QByteArray& data,
                                                                  Error* error = nullptr,
                                                                  const QString& fileName = QString());
    // ISO 6937 text of a text field (stops at the first filler byte 0x8F).
    static QString decodeTextField(const QByteArray& field);
};
