/*
 * Loads QuickTime atoms from memory or disk into a tree under m_root and writes that tree back to
 * bytes. Data in memory goes to QLNQTAtom::parseAtoms in one call, while a file is walked one
 * top-level atom at a time, so that media data, filler and very large atoms are recorded by place
 * and size without being read. Both ways end in finish, which insists on a movie atom. Every load
 * starts from a new root, and a failed one leaves an empty root, so callers do not see a
 * half-built tree.
 */
#include "platform/quicktime/QLNQTAsset.h"

#include "platform/quicktime/QLNQTAtomFactory.h"
#include "platform/quicktime/QLNQTByteReader.h"

#include <QFile>

#include <limits>

namespace
{

Error assetError(qint64 code, const QString& text)
{
    return Error::make(QLNQTErrorDomain, code, text);
}

} // namespace

// The root has type 0 and only holds the top-level atoms; it has no bytes of its own, and
// assetData writes just its children.
QLNQTAsset::QLNQTAsset() : m_root(std::make_shared<QLNQTAtom>(0, QLNQTAtom::Kind::Container)) {}

std::shared_ptr<QLNQTmoovAtom> QLNQTAsset::moovAtom() const
{
    return m_root->childAs<QLNQTmoovAtom>(QLNQTType("moov"));
}

bool QLNQTAsset::initWithData(const QByteArray& data, Error* error)
{
    return initWithDataRange(data, 0, -1, error);
}

bool QLNQTAsset::initWithDataRange(const QByteArray& data, qint64 offset, qint64 length, Error* error)
{
    // Replaced before the range is checked, so a refused range also drops the previous tree.
    m_root = std::make_shared<QLNQTAtom>(0, QLNQTAtom::Kind::Container);
    // A negative length means everything from offset on. A bad offset gives a meaningless length
    // here, but the offset tests below refuse it first.
    if (length < 0)
        length = data.size() - offset;
    // Compares length with what is left instead of adding it to offset, a sum that could overflow.
    // With 100 bytes, offset 90 and length 20, 20 exceeds the 10 left.
    if (offset < 0 || offset > data.size() || length > data.size() - offset) {
        setError(error,
                 assetError(QLNQTErrorTruncated, QStringLiteral("Range %1+%2 lies outside %3 bytes of data")
                                                     .arg(offset)
                                                     .arg(length)
                                                     .arg(data.size())));
        return false;
    }
    // The offset is also passed on its own, so that source positions count from the start of data
    // and not from the start of the range.
    if (!QLNQTAtom::parseAtoms(data.constData() + offset, length, offset, m_root.get(), 0, true, error)) {
        m_root = std::make_shared<QLNQTAtom>(0, QLNQTAtom::Kind::Container);
        return false;
    }
    return finish(error);
}

bool QLNQTAsset::initWithFile(const QString& path, Error* error)
{
    m_root = std::make_shared<QLNQTAtom>(0, QLNQTAtom::Kind::Container);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        auto e =
            assetError(QLNQTErrorFile, QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
        e.userInfo().insert(NSFilePathErrorKey, path);
        setError(error, e);
        return false;
    }
    // Reports the error with the file's path, empties the tree and returns false, so each failing
    // step can return its result directly.
    auto failed = [&](qint64 code, const QString& text) {
        auto e = assetError(code, text);
        e.userInfo().insert(NSFilePathErrorKey, path);
        setError(error, e);
        m_root = std::make_shared<QLNQTAtom>(0, QLNQTAtom::Kind::Container);
        return false;
    };
    // Measured once: if the file grows during the load, the walk still stops at this size.
    const qint64 fileSize = file.size();
    qint64 pos = 0;
    while (pos < fileSize) {
        const qint64 left = fileSize - pos;
        if (!file.seek(pos))
            return failed(QLNQTErrorFile, QStringLiteral("Cannot seek to %1 in %2").arg(pos).arg(path));
        // 16 bytes cover both header forms, the short one with a 32-bit size and the long one with
        // a 64-bit size. Near the end of the file fewer may be left, and 8 are enough for the
        // short form.
        const QByteArray header = file.read(qMin<qint64>(16, left));
        if (header.size() < 8)
            return failed(QLNQTErrorTruncated,
                          QStringLiteral("Atom header at offset %1 is truncated").arg(pos));
        QLNQTByteReader h(header.constData(), header.size());
        const quint32 size32 = h.u32();
        const quint32 type = h.u32();
        qint64 headerSize = 8;
        qint64 atomSize = size32;
        bool toEnd = false;
        if (size32 == 1) {
            if (header.size() < 16)
                return failed(QLNQTErrorTruncated,
                              QStringLiteral("64-bit size at offset %1 is truncated").arg(pos));
            const quint64 s = h.u64();
            headerSize = 16;
            toEnd = s == 0;
            // A 64-bit size of 0 means the rest of the file, like a 32-bit 0. Values too large for
            // qint64 become -1, the mark for an invalid size.
            atomSize = toEnd ? left : s > quint64(std::numeric_limits<qint64>::max()) ? -1 : qint64(s);
            // The size includes the header, so a long-form atom of, say, 12 bytes could not even
            // hold its own 16.
            if (atomSize >= 0 && atomSize < 16)
                atomSize = -1;
        } else if (size32 == 0) {
            atomSize = left;
            toEnd = true;
        } else if (size32 < 8) {
            // Sizes 2 to 7 are smaller than the 8-byte header they must include; 0 and 1 have been
            // handled as special forms.
            atomSize = -1;
        }
        if (atomSize < 0)
            return failed(QLNQTErrorInvalidSize, QStringLiteral("'%1' at offset %2 has an invalid size")
                                                     .arg(QLNQTAtom::stringFromType(type))
                                                     .arg(pos));
        const bool mediaData = type == QLNQTType("mdat");
        // Only media data may claim more than the file holds. An mdat of 5000 bytes at position
        // 100 of a 1000-byte file is kept with its declared size.
        if (atomSize > left && !mediaData)
            return failed(QLNQTErrorTruncated,
                          QStringLiteral("'%1' at offset %2 has size %3, past the end of the file")
                              .arg(QLNQTAtom::stringFromType(type))
                              .arg(pos)
                              .arg(atomSize));
        // Filler is only measured: a growing recording's header region is mostly "free" (tens of
        // MB), which a clip load would otherwise read whole.
        const bool filler = type == QLNQTType("free") || type == QLNQTType("skip");
        if (mediaData || filler || atomSize > kMaxLoadedAtomSize) {
            auto atom = QLNQTAtomFactory::atomForType(type, m_root.get());
            atom->m_sourceOffset = pos;
            atom->m_payloadSourceOffset = pos + headerSize;
            atom->m_usesLargeSize = headerSize == 16;
            atom->m_extendsToEnd = toEnd;
            // Stores the payload size without the header: a 5000-byte atom with a short header
            // gives 4992.
            atom->m_externalSize = atomSize - headerSize;
            m_root->m_children.push_back(atom);
            // A plain pointer back to the root; ownership runs only from parent to child, so the
            // two do not keep each other alive.
            atom->m_parent = m_root.get();
            pos += atomSize;
            continue;
        }
        // Reading the header moved the file position, and the parser needs the atom from its
        // header on.
        if (!file.seek(pos))
            return failed(QLNQTErrorFile, QStringLiteral("Cannot seek to %1 in %2").arg(pos).arg(path));
        const QByteArray bytes = file.read(atomSize);
        if (bytes.size() != atomSize)
            return failed(
                QLNQTErrorFile,
                QStringLiteral("Cannot read %1 bytes at %2 of %3").arg(atomSize).arg(pos).arg(path));
        Error parseError;
        // Parsed atoms are added to the same root as the unread ones, which keeps them all in file
        // order. The error goes into a local first, so that the path can be added before the
        // caller sees it.
        if (!QLNQTAtom::parseAtoms(bytes.constData(), bytes.size(), pos, m_root.get(), 0, true,
                                   &parseError)) {
            parseError.userInfo().insert(NSFilePathErrorKey, path);
            setError(error, parseError);
            m_root = std::make_shared<QLNQTAtom>(0, QLNQTAtom::Kind::Container);
            return false;
        }
        pos += atomSize;
    }
    return finish(error);
}

bool QLNQTAsset::finish(Error* error)
{
    // An empty file gets this far without an error, as does one that holds only media data, and
    // both are refused here.
    if (moovAtom())
        return true;
    setError(error, assetError(QLNQTErrorNoMovie, QStringLiteral("No movie atom")));
    m_root = std::make_shared<QLNQTAtom>(0, QLNQTAtom::Kind::Container);
    return false;
}

QByteArray QLNQTAsset::assetData() const
{
    QByteArray out;
    for (const auto& a : m_root->children())
        a->writeTo(out);
    return out;
}
