/*
 * Holds a typed metadata value as a type indicator, a locale and raw bytes. The factories encode a
 * value big-endian and pair it with the matching type code; variantValue() does the reverse,
 * choosing the decoder by code and size. Parsing and writing leave the bytes uninterpreted, so
 * values of types not decoded here survive a round trip.
 */
#include "platform/quicktime/QLNQTdataAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

std::shared_ptr<QLNQTdataAtom> QLNQTdataAtom::make(quint32 dataType, const QByteArray& value, quint32 locale)
{
    auto a = std::make_shared<QLNQTdataAtom>();
    // The code has 24 bits; clearing the top byte keeps built atoms on the side that
    // variantValue() decodes.
    a->m_typeIndicator = dataType & 0xFFFFFF;
    a->m_locale = locale;
    a->m_value = value;
    return a;
}

std::shared_ptr<QLNQTdataAtom> QLNQTdataAtom::utf8(const QString& text)
{
    return make(kUTF8, text.toUtf8());
}

std::shared_ptr<QLNQTdataAtom> QLNQTdataAtom::float64(double value)
{
    QByteArray b;
    QLNQTByteWriter(b).f64(value);
    return make(kFloat64BE, b);
}

std::shared_ptr<QLNQTdataAtom> QLNQTdataAtom::signedInteger64(qint64 value)
{
    QByteArray b;
    QLNQTByteWriter(b).s64(value);
    return make(kSInt64BE, b);
}

std::shared_ptr<QLNQTdataAtom> QLNQTdataAtom::signedInteger(qint64 value)
{
    QByteArray b;
    QLNQTByteWriter w(b);
    // Takes the narrowest of 1, 2, 4 or 8 bytes that holds the value: 100 takes one byte, while
    // 200 is above 127 and takes two, 00 C8. The type code gives no width, so readers rely on the
    // size of the value.
    if (value >= INT8_MIN && value <= INT8_MAX)
        w.u8(quint8(qint8(value)));
    else if (value >= INT16_MIN && value <= INT16_MAX)
        w.s16(qint16(value));
    else if (value >= INT32_MIN && value <= INT32_MAX)
        w.s32(qint32(value));
    else
        w.s64(value);
    return make(kSignedIntegerBE, b);
}

// Returns integers widened to 64 bits and floats as double. When the size does not fit the type,
// or the type is not handled, the raw bytes come back as a QByteArray, so callers must check the
// variant's type.
QVariant QLNQTdataAtom::variantValue() const
{
    QLNQTByteReader r(m_value.constData(), m_value.size());
    const qsizetype n = m_value.size();
    auto signedOfSize = [&]() -> QVariant {
        switch (n) {
        case 1:
            return qint64(qint8(r.u8()));
        case 2:
            return qint64(r.s16());
        case 3:
            // Moves the 24-bit sign bit to the top of 32 bits and shifts back to extend it:
            // 0xFFFFFE becomes 0xFFFFFE00, which is -512, and then -2.
            return qint64(qint32(r.u24() << 8) >> 8);
        case 4:
            return qint64(r.s32());
        case 8:
            return r.s64();
        default:
            return m_value;
        }
    };
    auto unsignedOfSize = [&]() -> QVariant {
        switch (n) {
        case 1:
            return quint64(r.u8());
        case 2:
            return quint64(r.u16());
        case 3:
            return quint64(r.u24());
        case 4:
            return quint64(r.u32());
        case 8:
            return r.u64();
        default:
            return m_value;
        }
    };
    // A non-zero top byte means that the code does not belong to the set of types below, so the
    // value is not interpreted.
    if (m_typeIndicator >> 24)
        return m_value;
    switch (dataType()) {
    case kUTF8:
        return QString::fromUtf8(m_value);
    case kUTF16:
        // The length is in 16-bit units; an odd last byte is dropped.
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(m_value.constData()), n / 2);
    case kSignedIntegerBE:
        return signedOfSize();
    case kUnsignedIntegerBE:
        return unsignedOfSize();
    case kFloat32BE:
        return n == 4 ? QVariant(double(r.f32())) : QVariant(m_value);
    case kFloat64BE:
        return n == 8 ? QVariant(r.f64()) : QVariant(m_value);
    case kSInt8:
        // Types with a fixed width accept only that size, unlike the two variable-width integer
        // types above.
        return n == 1 ? signedOfSize() : QVariant(m_value);
    case kSInt16BE:
        return n == 2 ? signedOfSize() : QVariant(m_value);
    case kSInt32BE:
        return n == 4 ? signedOfSize() : QVariant(m_value);
    case kSInt64BE:
        return n == 8 ? signedOfSize() : QVariant(m_value);
    case kUInt8:
        return n == 1 ? unsignedOfSize() : QVariant(m_value);
    case kUInt16BE:
        return n == 2 ? unsignedOfSize() : QVariant(m_value);
    case kUInt32BE:
        return n == 4 ? unsignedOfSize() : QVariant(m_value);
    case kUInt64BE:
        return n == 8 ? unsignedOfSize() : QVariant(m_value);
    default:
        return m_value;
    }
}

bool QLNQTdataAtom::parsePayload(QLNQTByteReader& r, int, Error* error)
{
    m_typeIndicator = r.u32();
    m_locale = r.u32();
    if (!r.ok())
        return fail(error, QStringLiteral("too short"), QLNQTErrorTruncated);
    // No length is stored: the value is everything after the eight header bytes, and may be empty.
    m_value = r.bytes(r.remaining());
    return true;
}

void QLNQTdataAtom::writePayload(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    w.u32(m_typeIndicator);
    w.u32(m_locale);
    w.bytes(m_value);
}
