#include "platform/quicktime/QLNQTAtom.h"

#include "platform/quicktime/QLNQTAtomFactory.h"
#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

#include <algorithm>
#include <limits>

namespace
{

Error makeError(qint64 code, const QString& text)
{
    return Error::make(QLNQTErrorDomain, code, text);
}

bool allZero(const char* p, qint64 n)
{
    return std::all_of(p, p + n, [](char c) { return c == 0; });
}

} // namespace

QLNQTAtom::QLNQTAtom(quint32 type, Kind kind) : m_type(type), m_kind(kind) {}

QLNQTAtom::~QLNQTAtom()
{
    for (auto& c : m_children)
        if (c->m_parent == this)
            c->m_parent = nullptr;
}

QLNQTAtom::Ptr QLNQTAtom::leaf(quint32 type, const QByteArray& payload)
{
    auto a = std::make_shared<QLNQTAtom>(type, Kind::Leaf);
    a->m_payload = payload;
    return a;
}

QLNQTAtom::Ptr QLNQTAtom::container(quint32 type, std::vector<Ptr> children)
{
    auto a = std::make_shared<QLNQTAtom>(type, Kind::Container);
    for (auto& c : children)
        if (c)
            a->addChild(c);
    return a;
}

QString QLNQTAtom::stringFromType(quint32 type)
{
    QString s;
    for (int i = 3; i >= 0; --i) {
        const uchar c = uchar(type >> (8 * i));
        s.append(c >= 0x20 && c < 0x7f ? QChar(c) : QChar(c == 0xa9 ? 0xa9 : '?'));
    }
    return s;
}

quint32 QLNQTAtom::typeFromString(QStringView text)
{
    if (text.size() != 4)
        return 0;
    quint32 t = 0;
    for (QChar c : text) {
        if (c.unicode() > 0xff)
            return 0;
        t = (t << 8) | c.unicode();
    }
    return t;
}

QLNQTAtom::Ptr QLNQTAtom::childWithType(quint32 type, int index) const
{
    for (const auto& c : m_children)
        if (c->m_type == type && index-- == 0)
            return c;
    return nullptr;
}

std::vector<QLNQTAtom::Ptr> QLNQTAtom::childrenWithType(quint32 type) const
{
    std::vector<Ptr> out;
    for (const auto& c : m_children)
        if (c->m_type == type)
            out.push_back(c);
    return out;
}

QLNQTAtom::Ptr QLNQTAtom::atomAtPath(QStringView path) const
{
    Ptr current;
    const QLNQTAtom* at = this;
    for (QStringView step : path.split(u'/', Qt::SkipEmptyParts)) {
        int index = 0;
        const qsizetype bracket = step.indexOf(u'[');
        if (bracket >= 0) {
            if (!step.endsWith(u']'))
                return nullptr;
            bool ok = false;
            index = step.mid(bracket + 1, step.size() - bracket - 2).toInt(&ok);
            if (!ok || index < 0)
                return nullptr;
            step = step.left(bracket);
        }
        const quint32 type = typeFromString(step);
        if (!type)
            return nullptr;
        current = at->childWithType(type, index);
        if (!current)
            return nullptr;
        at = current.get();
    }
    return current;
}

int QLNQTAtom::indexOfChild(const QLNQTAtom* child) const
{
    for (size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i].get() == child)
            return int(i);
    return -1;
}

void QLNQTAtom::detach(const Ptr& child)
{
    if (child->m_parent && child->m_parent != this)
        child->m_parent->removeChild(child.get());
    else if (child->m_parent == this)
        removeChild(child.get());
    child->m_parent = this;
}

void QLNQTAtom::addChild(const Ptr& child)
{
    insertChildAtIndex(child, int(m_children.size()));
}

void QLNQTAtom::insertChildAtIndex(const Ptr& child, int index)
{
    if (!child || child.get() == this)
        return;
    // Hold a reference while the child leaves its old place.
    Ptr keep = child;
    detach(keep);
    index = std::clamp(index, 0, int(m_children.size()));
    m_children.insert(m_children.begin() + index, keep);
    m_kind = Kind::Container;
}

bool QLNQTAtom::insertChild(const Ptr& child, quint32 afterChildWithType)
{
    for (int i = int(m_children.size()) - 1; i >= 0; --i) {
        if (m_children[size_t(i)]->m_type == afterChildWithType) {
            const QLNQTAtom* anchor = m_children[size_t(i)].get();
            Ptr keep = child;
            detach(keep);
            m_children.insert(m_children.begin() + indexOfChild(anchor) + 1, keep);
            m_kind = Kind::Container;
            return true;
        }
    }
    return false;
}

bool QLNQTAtom::removeChild(const QLNQTAtom* child)
{
    const int i = indexOfChild(child);
    if (i < 0)
        return false;
    m_children[size_t(i)]->m_parent = nullptr;
    m_children.erase(m_children.begin() + i);
    return true;
}

bool QLNQTAtom::replaceChild(const QLNQTAtom* old, const Ptr& replacement)
{
    const int i = indexOfChild(old);
    if (i < 0 || !replacement)
        return false;
    if (replacement.get() == old)
        return true;
    Ptr keep = replacement;
    removeChild(old);
    detach(keep);
    m_children.insert(m_children.begin() + std::min(i, int(m_children.size())), keep);
    return true;
}

void QLNQTAtom::setChild(const Ptr& child)
{
    if (auto existing = childWithType(child->m_type))
        replaceChild(existing.get(), child);
    else
        addChild(child);
}

QByteArray QLNQTAtom::data() const
{
    QByteArray out;
    writeTo(out);
    return out;
}

qint64 QLNQTAtom::size() const
{
    return data().size() + std::max<qint64>(0, m_externalSize);
}

void QLNQTAtom::writeTo(QByteArray& out) const
{
    const qint64 start = out.size();
    const qint64 external = std::max<qint64>(0, m_externalSize);
    bool large = m_usesLargeSize || external + 8 > qint64(0xFFFFFFFF);
    out.append(large ? 16 : 8, '\0');
    writePayload(out);
    qint64 size = out.size() - start + external;
    if (!large && size > qint64(0xFFFFFFFF)) {
        out.insert(start + 8, 8, '\0');
        large = true;
        size += 8;
    }
    const bool topLevel = !m_parent || m_parent->m_type == 0;
    QByteArray header;
    QLNQTByteWriter w(header);
    if (m_extendsToEnd && topLevel) {
        w.u32(0);
        w.u32(serializedType());
        if (large)
            w.u64(0);
    } else if (large) {
        w.u32(1);
        w.u32(serializedType());
        w.u64(quint64(size));
    } else {
        w.u32(quint32(size));
        w.u32(serializedType());
    }
    std::copy(header.cbegin(), header.cend(), out.begin() + start);
}

bool QLNQTAtom::parsePayload(QLNQTByteReader& reader, int depth, Error* error)
{
    if (m_kind == Kind::Container)
        return parseChildren(reader, depth, error);
    m_payload = reader.bytes(reader.remaining());
    return true;
}

void QLNQTAtom::writePayload(QByteArray& out) const
{
    if (m_kind == Kind::Container)
        writeChildren(out);
    else
        out.append(m_payload);
}

bool QLNQTAtom::parseChildren(QLNQTByteReader& reader, int depth, Error* error)
{
    m_kind = Kind::Container;
    const qint64 base = m_payloadSourceOffset < 0 ? -1 : m_payloadSourceOffset + reader.position();
    const bool ok = parseAtoms(reader.current(), reader.remaining(), base, this, depth, false, error);
    reader.skip(reader.remaining());
    return ok;
}

void QLNQTAtom::writeChildren(QByteArray& out) const
{
    for (const auto& c : m_children)
        c->writeTo(out);
    out.append(m_trailer);
}

bool QLNQTAtom::fail(Error* error, const QString& reason, qint64 code) const
{
    setError(error, makeError(code, QStringLiteral("Malformed '%1' atom at offset %2: %3")
                                        .arg(typeString())
                                        .arg(m_sourceOffset)
                                        .arg(reason)));
    return false;
}

bool QLNQTAtom::parseAtoms(const char* data, qint64 size, qint64 sourceOffset, QLNQTAtom* parent, int depth,
                           bool topLevel, Error* error)
{
    const QString where =
        parent && parent->m_type ? QStringLiteral(" inside '%1'").arg(parent->typeString()) : QString();
    qint64 pos = 0;
    while (pos < size) {
        const qint64 left = size - pos;
        const qint64 at = sourceOffset + pos;
        // Padding after the last child: some writers end user data and sample descriptions
        // with a 32-bit zero. Other bytes that form no atom are refused.
        if (!topLevel && left < 8) {
            if (!allZero(data + pos, left)) {
                setError(
                    error,
                    makeError(QLNQTErrorTruncated,
                              QStringLiteral("%1 stray bytes at offset %2%3").arg(left).arg(at).arg(where)));
                return false;
            }
            parent->m_trailer = QByteArray(data + pos, left);
            return true;
        }
        if (left < 8) {
            setError(error, makeError(QLNQTErrorTruncated,
                                      QStringLiteral("Atom header at offset %1 is truncated").arg(at)));
            return false;
        }
        QLNQTByteReader h(data + pos, left);
        const quint32 size32 = h.u32();
        const quint32 type = h.u32();
        const QString name = stringFromType(type);
        qint64 headerSize = 8;
        qint64 atomSize = size32;
        bool large = false;
        bool toEnd = false;
        if (size32 == 1) {
            if (left < 16) {
                setError(
                    error,
                    makeError(
                        QLNQTErrorTruncated,
                        QStringLiteral("64-bit size of '%1' at offset %2 is truncated").arg(name).arg(at)));
                return false;
            }
            const quint64 s = h.u64();
            headerSize = 16;
            large = true;
            if (s == 0 && topLevel) {
                atomSize = left;
                toEnd = true;
            } else if (s < 16 || s > quint64(std::numeric_limits<qint64>::max())) {
                setError(error,
                         makeError(QLNQTErrorInvalidSize,
                                   QStringLiteral("'%1' at offset %2 has size %3").arg(name).arg(at).arg(s)));
                return false;
            } else {
                atomSize = qint64(s);
            }
        } else if (size32 == 0) {
            if (!topLevel) {
                setError(
                    error,
                    makeError(QLNQTErrorInvalidSize,
                              QStringLiteral("'%1' at offset %2%3 has size 0").arg(name).arg(at).arg(where)));
                return false;
            }
            atomSize = left;
            toEnd = true;
        } else if (size32 < 8) {
            setError(
                error,
                makeError(QLNQTErrorInvalidSize,
                          QStringLiteral("'%1' at offset %2 has size %3").arg(name).arg(at).arg(size32)));
            return false;
        }
        bool external = false;
        if (atomSize > left) {
            // The media data of a growing file is longer than what has been written so far.
            if (topLevel && type == QLNQTType("mdat") && pos + headerSize <= size) {
                external = true;
            } else {
                setError(error, makeError(topLevel ? QLNQTErrorTruncated : QLNQTErrorInvalidSize,
                                          QStringLiteral(
                                              "'%1' at offset %2 has size %3, past the end%4 (%5 bytes left)")
                                              .arg(name)
                                              .arg(at)
                                              .arg(atomSize)
                                              .arg(where)
                                              .arg(left)));
                return false;
            }
        }
        if (depth + 1 > kMaxDepth) {
            setError(error, makeError(QLNQTErrorTooDeep,
                                      QStringLiteral("'%1' at offset %2 is nested deeper than %3 levels")
                                          .arg(name)
                                          .arg(at)
                                          .arg(kMaxDepth)));
            return false;
        }
        Ptr atom = QLNQTAtomFactory::atomForType(type, parent);
        atom->m_sourceOffset = at;
        atom->m_payloadSourceOffset = at + headerSize;
        atom->m_usesLargeSize = large;
        atom->m_extendsToEnd = toEnd;
        // Attached before its payload is parsed: sample descriptions look up their track's handler.
        parent->m_children.push_back(atom);
        atom->m_parent = parent;
        if (external) {
            atom->m_externalSize = atomSize - headerSize;
            return true;
        }
        QLNQTByteReader r(data + pos + headerSize, atomSize - headerSize);
        if (!atom->parsePayload(r, depth + 1, error))
            return false;
        if (!r.ok())
            return atom->fail(error, QStringLiteral("fields run past its end"), QLNQTErrorTruncated);
        pos += atomSize;
    }
    return true;
}
