/*
 * Edits the movie header of a file through its descriptor while the media data stays where it is.
 * Both edits begin with loadHeader(), which finds the top-level "moov", parses it and compares the
 * tree's output with the bytes read. setTimecodeFlags() then overwrites single fields in place,
 * while replaceMetadataValues() changes the tree, appends a new header and retires the old one.
 * Inside these steps Patched simply means success; any other result goes straight back to the
 * caller.
 */
#include "platform/quicktime/QLNQTHeaderPatcher.h"

#include "platform/quicktime/QLNQTAsset.h"
#include "platform/quicktime/QLNQTTimecodeSampleEntryAtom.h"
#include "platform/quicktime/QLNQTmetaAtom.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Result = QLNQTHeaderPatcher::Result;

Result fail(Error* error, qint64 code, const QString& text)
{
    setError(error, Error::make(QLNQTErrorDomain, code, text));
    return Result::Failed;
}

// Takes the error number as a value, so the string work here cannot disturb it.
Result failErrno(Error* error, const QString& what, int e)
{
    return fail(error, QLNQTErrorFile,
                QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(e))));
}

// Whole-range read; false with errno set (0 at the end of the file).
bool readAt(int fd, qint64 offset, char* into, qint64 length)
{
    // pread may deliver less than asked: if 5 of 8 bytes arrive, the next round reads 3 at offset
    // + 5.
    while (length > 0) {
        const ssize_t n = ::pread(fd, into, size_t(length), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = 0;
            return false;
        }
        into += n;
        offset += n;
        length -= n;
    }
    return true;
}

// The counterpart of readAt(). A write of zero bytes sets no errno, so it is reported as EIO.
bool writeAt(int fd, qint64 offset, const char* from, qint64 length)
{
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, from, size_t(length), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        from += n;
        offset += n;
        length -= n;
    }
    return true;
}

// Each byte goes through quint8 first, because a signed char of 0x80 would widen to 0xFFFFFF80 and
// spoil the higher bytes.
quint32 be32(const char* p)
{
    return quint32(quint8(p[0])) << 24 | quint32(quint8(p[1])) << 16 | quint32(quint8(p[2])) << 8 |
           quint32(quint8(p[3]));
}

// The header's bytes, parsed; Failed when our tree would not write them back byte for byte (an
// edit would then also change what we do not understand).
Result loadHeader(int fd, QLNQTHeaderPatcher::Location* at, QByteArray* bytes, QLNQTAsset* asset,
                  Error* error)
{
    const Result located = QLNQTHeaderPatcher::locateMovieHeader(fd, at, error);
    if (located != Result::Patched)
        return located;
    // Tested before the buffer is sized, since the size comes from the file.
    if (at->size > QLNQTAsset::kMaxLoadedAtomSize)
        return fail(error, QLNQTErrorInvalidSize,
                    QStringLiteral("The movie header of %1 bytes is too large").arg(at->size));
    bytes->resize(qsizetype(at->size));
    // errno is 0 if the file ended early, for example cut after it was measured; EIO then stands
    // in so that the message names an error.
    if (!readAt(fd, at->offset, bytes->data(), at->size))
        return failErrno(error, QStringLiteral("Cannot read the movie header"), errno ? errno : EIO);
    if (!asset->initWithData(*bytes, error))
        return Result::Failed;
    if (asset->moovAtom()->data() != *bytes)
        return fail(error, QLNQTErrorMalformed,
                    QStringLiteral("The movie header does not read back as written"));
    return Result::Patched;
}

// Looks directly in the atom and in its "udta". Called with the movie atom, it does not reach
// metadata inside tracks.
void collectMetadata(const QLNQTAtom& atom, std::vector<std::shared_ptr<QLNQTmetaAtom>>& out)
{
    if (auto meta = atom.childAs<QLNQTmetaAtom>(QLNQTType("meta")))
        out.push_back(meta);
    if (auto udta = atom.childWithType(QLNQTType("udta")))
        if (auto meta = udta->childAs<QLNQTmetaAtom>(QLNQTType("meta")))
            out.push_back(meta);
}

} // namespace

// Steps over the top-level atoms by their sizes, reading only their headers. Patched means that a
// whole "moov" was found, NotYet that the file does not hold one so far.
Result QLNQTHeaderPatcher::locateMovieHeader(int fd, Location* location, Error* error)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0)
        return failErrno(error, QStringLiteral("Cannot read the file size"), errno);
    const qint64 fileSize = st.st_size;
    qint64 pos = 0;
    // With "ftyp" of 32 bytes, "wide" of 8 and "mdat" of 1000, headers are read at 0, 32, 40 and
    // 1040.
    while (pos + 8 <= fileSize) {
        char h[16];
        if (!readAt(fd, pos, h, 8))
            return errno ? failErrno(error, QStringLiteral("Cannot read an atom header"), errno)
                         : Result::NotYet;
        qint64 size = be32(h);
        const quint32 type = be32(h + 4);
        qint64 headerSize = 8;
        // A size of 1 announces a 64-bit size in the 8 bytes after the type, which makes the
        // header 16 bytes long.
        if (size == 1) {
            if (pos + 16 > fileSize)
                return Result::NotYet;
            if (!readAt(fd, pos + 8, h + 8, 8))
                return errno ? failErrno(error, QStringLiteral("Cannot read an atom header"), errno)
                             : Result::NotYet;
            size = qint64(quint64(be32(h + 8)) << 32 | be32(h + 12));
            headerSize = 16;
        }
        // Size 0 runs to the end: the muxer's placeholder while an atom is being written.
        if (size == 0)
            return Result::NotYet;
        // Also catches a 64-bit size with its top bit set, which has become negative, and a size
        // too small to move the loop past this header.
        if (size < headerSize)
            return fail(error, QLNQTErrorInvalidSize,
                        QStringLiteral("Atom %1 at offset %2 has size %3")
                            .arg(QLNQTAtom::stringFromType(type))
                            .arg(pos)
                            .arg(size));
        if (type == QLNQTType("moov")) {
            if (pos + size > fileSize)
                return Result::NotYet;
            *location = {pos, size, pos + size == fileSize};
            return Result::Patched;
        }
        pos += size;
    }
    return Result::NotYet;
}

// Collects every offset before writing anything, so a mismatch found in a later track leaves the
// file untouched.
Result QLNQTHeaderPatcher::setTimecodeFlags(int fd, quint32 flags, Error* error)
{
    Location at;
    QByteArray bytes;
    QLNQTAsset asset;
    const Result loaded = loadHeader(fd, &at, &bytes, &asset, error);
    if (loaded != Result::Patched)
        return loaded;
    // The flags follow the entry's six reserved bytes, its data reference index and four more
    // reserved bytes.
    std::vector<qint64> offsets;
    for (const auto& trak : asset.moovAtom()->childrenWithType(QLNQTType("trak"))) {
        const auto stsd = trak->atomAtPath(u"mdia/minf/stbl/stsd");
        if (!stsd)
            continue;
        for (const auto& entry : stsd->children()) {
            const auto tmcd = std::dynamic_pointer_cast<QLNQTTimecodeSampleEntryAtom>(entry);
            // Entries that already hold the flags are passed over, so repeating a call ends in
            // NothingToDo.
            if (!tmcd || tmcd->timecodeFlags() == flags)
                continue;
            // 6 + 2 + 4 = 12 bytes precede the flags. The result counts from the start of the
            // loaded header; at.offset is added below to get the file position.
            const qint64 field = tmcd->payloadSourceOffset() + 12;
            // The bytes must equal the parsed flags, otherwise the write would land on some other
            // field.
            if (field < 0 || field + 4 > bytes.size() ||
                be32(bytes.constData() + field) != tmcd->timecodeFlags())
                return fail(error, QLNQTErrorMalformed,
                            QStringLiteral("The timecode description's flags are not where expected"));
            offsets.push_back(at.offset + field);
        }
    }
    if (offsets.empty())
        return Result::NothingToDo;
    const char value[4] = {char(flags >> 24), char(flags >> 16), char(flags >> 8), char(flags)};
    for (const qint64 offset : offsets)
        if (!writeAt(fd, offset, value, 4))
            return failErrno(error, QStringLiteral("Cannot write the timecode flags"), errno);
    return Result::Patched;
}

// Replaces values of items that exist already; a key the header does not have is ignored, not
// added, and so is a null value.
Result QLNQTHeaderPatcher::replaceMetadataValues(
    int fd, const QHash<QByteArray, std::shared_ptr<QLNQTdataAtom>>& values, Error* error)
{
    if (values.isEmpty())
        return Result::NothingToDo;
    Location at;
    QByteArray bytes;
    QLNQTAsset asset;
    const Result loaded = loadHeader(fd, &at, &bytes, &asset, error);
    if (loaded != Result::Patched)
        return loaded;
    // The new header is written right behind the old one and would overwrite anything that
    // followed it.
    if (!at.endsFile)
        return fail(error, QLNQTErrorMalformed, QStringLiteral("The movie header does not end the file"));
    std::vector<std::shared_ptr<QLNQTmetaAtom>> metas;
    collectMetadata(*asset.moovAtom(), metas);
    bool changed = false;
    for (const auto& meta : metas) {
        for (const QLNQTmetaAtom::Item& item : meta->items()) {
            if (!item.data || item.keyNamespace != QLNQTType("mdta"))
                continue;
            const auto it = values.constFind(item.key);
            if (it == values.constEnd() || !it.value())
                continue;
            QLNQTAtom* holder = item.data->parent();
            // A fresh atom per item: an atom belongs to one parent.
            auto replacement =
                QLNQTdataAtom::make(it.value()->dataType(), it.value()->value(), it.value()->locale());
            if (holder && holder->replaceChild(item.data.get(), replacement))
                changed = true;
        }
    }
    // Old and new values are not compared, so replacing a value with an equal one still counts as
    // a change and appends a header.
    if (!changed)
        return Result::NothingToDo;
    // The chunk offsets in the tree need no adjustment, because the media data before the header
    // does not move.
    const QByteArray header = asset.moovAtom()->data();

    // The new header goes after the old one, which then becomes free space: until that last
    // 4-byte write the muxer's header is intact, and any failure cuts the file back to it.
    const qint64 end = at.offset + at.size;
    // The error number arrives by value, so a failing ftruncate cannot replace the one that is
    // reported.
    auto cutBack = [&](const QString& what, int e) {
        if (::ftruncate(fd, off_t(end)) != 0) {
            // Nothing more can be done; the muxer's header is still first and whole.
        }
        return failErrno(error, what, e);
    };
    // Reserving first makes a full disk show up before any header byte is written. This call
    // returns its error number instead of setting errno.
    if (const int e = ::posix_fallocate(fd, off_t(end), off_t(header.size())); e != 0)
        return cutBack(QStringLiteral("Cannot reserve %1 bytes for the movie header").arg(header.size()), e);
    if (!writeAt(fd, end, header.constData(), header.size()))
        return cutBack(QStringLiteral("Cannot write the movie header"), errno);
    // The new header must reach storage before the old one is retired; in the other order a crash
    // could leave the file with neither.
    if (::fdatasync(fd) != 0)
        return cutBack(QStringLiteral("Cannot write the movie header"), errno);
    // The type follows the 32-bit size field, whatever the size's form.
    if (!writeAt(fd, at.offset + 4, "free", 4))
        return cutBack(QStringLiteral("Cannot retire the old movie header"), errno);
    // The old atom keeps its size, so a walk still steps over it: a header of 500 bytes at 1040 is
    // now free space and the new one is found at 1540. It ends the file again, as the next
    // replacement requires.
    return Result::Patched;
}
