#pragma once
// One atom of a QuickTime movie: a four-character type and either a payload (a leaf) or child
// atoms (a container). Typed atoms (the movie header, the sample tables...) are subclasses that
// keep their fields decoded and encode them again when the tree is serialized; every size field
// is recomputed on serialization, so a tree may be edited freely.
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <memory>
#include <vector>

class QLNQTByteReader;

inline const QString QLNQTErrorDomain = QStringLiteral("QLNQTErrorDomain");
enum QLNQTErrorCode : qint64 {
    QLNQTErrorTruncated = 1,   // an atom or a field runs past the end of the data
    QLNQTErrorInvalidSize = 2, // a size field below the header size, or past its parent's end
    QLNQTErrorTooDeep = 3,     // nesting beyond QLNQTAtom::kMaxDepth
    QLNQTErrorMalformed = 4,   // a field with an impossible value (an entry count past the atom's end...)
    QLNQTErrorFile = 5,        // the file could not be opened or read
    QLNQTErrorNoMovie = 6,     // no "moov" atom
};

// Four-character code from a string literal ("moov").
constexpr quint32 QLNQTType(const char (&s)[5])
{
    return (quint32(quint8(s[0])) << 24) | (quint32(quint8(s[1])) << 16) | (quint32(quint8(s[2])) << 8) |
           quint32(quint8(s[3]));
}

class QLNQTAtom
{
public:
    using Ptr = std::shared_ptr<QLNQTAtom>;
    enum class Kind { Leaf, Container };
    // Deeper nesting is refused as malformed; real movies nest about ten levels.
    static constexpr int kMaxDepth = 32;

    explicit QLNQTAtom(quint32 type, Kind kind = Kind::Leaf);
    virtual ~QLNQTAtom();
    QLNQTAtom(const QLNQTAtom&) = delete;
    QLNQTAtom& operator=(const QLNQTAtom&) = delete;

    static Ptr leaf(quint32 type, const QByteArray& payload = {});
    static Ptr container(quint32 type, std::vector<Ptr> children = {});

    quint32 type() const { return m_type; }
    void setType(quint32 type) { m_type = type; }
    QString typeString() const { return stringFromType(m_type); }
    static QString stringFromType(quint32 type);
    // 0 unless the text is exactly four Latin-1 characters.
    static quint32 typeFromString(QStringView text);

    bool isContainer() const { return m_kind == Kind::Container; }

    // Payload of an untyped leaf (typed atoms encode theirs from their fields).
    const QByteArray& payload() const { return m_payload; }
    void setPayload(const QByteArray& payload) { m_payload = payload; }

    // A payload that is not held in memory (media data): serialization writes the header for a
    // payload of that size and no payload bytes. -1 when the payload is in memory.
    void setExternalPayloadSize(qint64 size) { m_externalSize = size; }
    qint64 externalPayloadSize() const { return m_externalSize; }
    bool hasExternalPayload() const { return m_externalSize >= 0; }

    // Where the atom began in the data or file it was parsed from, and where its payload began;
    // -1 for a built atom.
    qint64 sourceOffset() const { return m_sourceOffset; }
    qint64 payloadSourceOffset() const { return m_payloadSourceOffset; }

    // Size field 0 ("to the end of the file"); honoured only for a top-level atom.
    bool extendsToEnd() const { return m_extendsToEnd; }
    void setExtendsToEnd(bool v) { m_extendsToEnd = v; }
    // A 64-bit size field even when the size fits in 32 bits (sizes above 32 bits always get one).
    bool usesLargeSize() const { return m_usesLargeSize; }
    void setUsesLargeSize(bool v) { m_usesLargeSize = v; }
    // Bytes after a container's last child that form no atom (the 32-bit zero that ends some user
    // data lists); kept so that a tree serializes as it was read.
    const QByteArray& trailer() const { return m_trailer; }
    void setTrailer(const QByteArray& t) { m_trailer = t; }

    // Tree. A child belongs to one parent: adding it elsewhere takes it out of its old parent.
    QLNQTAtom* parent() const { return m_parent; }
    void setParent(QLNQTAtom* parent) { m_parent = parent; }
    const std::vector<Ptr>& children() const { return m_children; }
    Ptr childWithType(quint32 type, int index = 0) const;
    std::vector<Ptr> childrenWithType(quint32 type) const;
    template <class T> std::shared_ptr<T> childAs(quint32 type, int index = 0) const
    {
        return std::dynamic_pointer_cast<T>(childWithType(type, index));
    }
    // "moov/trak[1]/mdia/mdhd": a child type per step, [i] choosing the i-th child of that type
    // counted from 0 (the first when omitted). Null when a step is missing or malformed.
    Ptr atomAtPath(QStringView path) const;
    template <class T> std::shared_ptr<T> atomAtPathAs(QStringView path) const
    {
        return std::dynamic_pointer_cast<T>(atomAtPath(path));
    }
    int indexOfChild(const QLNQTAtom* child) const;
    void addChild(const Ptr& child);
    void insertChildAtIndex(const Ptr& child, int index);
    // Inserts after the last child of that type; false (and nothing inserted) when there is none.
    bool insertChild(const Ptr& child, quint32 afterChildWithType);
    bool removeChild(const QLNQTAtom* child);
    bool replaceChild(const QLNQTAtom* old, const Ptr& replacement);
    // Replaces the first child of the atom's type, or adds it when there is none.
    void setChild(const Ptr& child);

    // The atom with its header, every size recomputed.
    QByteArray data() const;
    void writeTo(QByteArray& out) const;
    qint64 size() const;

    // Parses atoms from [data, data + size) as children of parent. sourceOffset is the absolute
    // offset of data (for the atoms' sourceOffset and for messages). At top level a size field 0
    // runs to the end and a final "mdat" longer than the data is kept with an external payload.
    static bool parseAtoms(const char* data, qint64 size, qint64 sourceOffset, QLNQTAtom* parent, int depth,
                           bool topLevel, Error* error);

protected:
    // Decodes the payload (the bytes after the header). depth is this atom's own depth.
    virtual bool parsePayload(QLNQTByteReader& reader, int depth, Error* error);
    virtual void writePayload(QByteArray& out) const;
    // The type written; the chunk offset atom widens "stco" to "co64" when an offset needs it.
    virtual quint32 serializedType() const { return m_type; }

    bool parseChildren(QLNQTByteReader& reader, int depth, Error* error);
    void writeChildren(QByteArray& out) const;
    // Sets a malformed-payload error naming this atom and returns false.
    bool fail(Error* error, const QString& reason, qint64 code = QLNQTErrorMalformed) const;

private:
    friend class QLNQTAsset;
    void detach(const Ptr& child);

    quint32 m_type;
    Kind m_kind;
    QByteArray m_payload;
    QByteArray m_trailer;
    std::vector<Ptr> m_children;
    QLNQTAtom* m_parent = nullptr;
    qint64 m_externalSize = -1;
    qint64 m_sourceOffset = -1;
    qint64 m_payloadSourceOffset = -1;
    bool m_extendsToEnd = false;
    bool m_usesLargeSize = false;
};
