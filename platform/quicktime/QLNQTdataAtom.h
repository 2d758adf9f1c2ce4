#pragma once
// The value of one metadata item ("data" inside an "ilst" item): a well-known type, a locale and
// the value's bytes.
#include "platform/quicktime/QLNQTAtom.h"

#include <QVariant>

class QLNQTdataAtom : public QLNQTAtom
{
public:
    // Well-known data types.
    static constexpr quint32 kUTF8 = 1;
    static constexpr quint32 kUTF16 = 2;
    static constexpr quint32 kJPEG = 13;
    static constexpr quint32 kPNG = 14;
    static constexpr quint32 kSignedIntegerBE = 21; // 1, 2, 3, 4 or 8 bytes
    static constexpr quint32 kUnsignedIntegerBE = 22;
    static constexpr quint32 kFloat32BE = 23;
    static constexpr quint32 kFloat64BE = 24;
    static constexpr quint32 kSInt8 = 65;
    static constexpr quint32 kSInt16BE = 66;
    static constexpr quint32 kSInt32BE = 67;
    static constexpr quint32 kSInt64BE = 74;
    static constexpr quint32 kUInt8 = 75;
    static constexpr quint32 kUInt16BE = 76;
    static constexpr quint32 kUInt32BE = 77;
    static constexpr quint32 kUInt64BE = 78;

    QLNQTdataAtom() : QLNQTAtom(QLNQTType("data")) {}
    static std::shared_ptr<QLNQTdataAtom> make(quint32 dataType, const QByteArray& value, quint32 locale = 0);
    static std::shared_ptr<QLNQTdataAtom> utf8(const QString& text);
    static std::shared_ptr<QLNQTdataAtom> float64(double value);
    // Type 74, always 8 bytes.
    static std::shared_ptr<QLNQTdataAtom> signedInteger64(qint64 value);
    // Type 21 in the fewest bytes (1, 2, 4 or 8) that hold the value.
    static std::shared_ptr<QLNQTdataAtom> signedInteger(qint64 value);

    // The type without its type-set byte (which is 0 for the well-known types).
    quint32 dataType() const { return m_typeIndicator & 0xFFFFFF; }
    quint32 typeIndicator() const { return m_typeIndicator; }
    quint32 locale() const { return m_locale; }
    const QByteArray& value() const { return m_value; }
    // The value decoded by its type: QString, qint64, quint64, double, or the raw bytes.
    QVariant variantValue() const;

protected:
    bool parsePayload(QLNQTByteReader& reader, int depth, Error* error) override;
    void writePayload(QByteArray& out) const override;

private:
    quint32 m_typeIndicator = 0;
    quint32 m_locale = 0;
    QByteArray m_value;
};
