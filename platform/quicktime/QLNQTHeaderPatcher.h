#pragma once
// Edits the movie header of a file another writer made (the muxer), through an open file
// descriptor that can read and write. Two kinds of edit, both chosen so that a failure leaves the
// file as it was:
// - fields whose size does not change, written in place (timecode flags): safe for a header that
//   precedes media data, as in a fragmented movie;
// - a header that ends the file (a plain movie) rewritten whole: it may grow or shrink, since no
//   offset points past it. Growth is reserved first, so a full volume fails before any byte is
//   touched.
#include "platform/quicktime/QLNQTdataAtom.h"

#include <QByteArray>
#include <QHash>
#include <memory>

class QLNQTHeaderPatcher
{
public:
    enum class Result {
        Patched,
        NothingToDo, // the header holds nothing the edit applies to, or already says so
        NotYet,      // no complete 'moov' in the file yet (a fragmented movie before its first fragment)
        Failed,      // error set; the file is as it was
    };

    // Where the top-level 'moov' lies. NotYet while the file holds no complete one.
    struct Location {
        qint64 offset = 0;
        qint64 size = 0;
        bool endsFile = false;
    };
    static Result locateMovieHeader(int fd, Location* location, Error* error = nullptr);

    // Sets the flags field of every 'tmcd' sample description (drop frame, 24-hour maximum...).
    static Result setTimecodeFlags(int fd, quint32 flags, Error* error = nullptr);

    // Replaces the value of each metadata item (key space "mdta") whose key is in values with the
    // given data atom. Only for a header that ends the file.
    static Result replaceMetadataValues(int fd,
                                        const QHash<QByteArray, std::shared_ptr<QLNQTdataAtom>>& values,
                                        Error* error = nullptr);
};
