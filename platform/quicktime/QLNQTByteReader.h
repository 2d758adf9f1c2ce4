#pragma once
// Bounds-checked big-endian reader over a borrowed byte range. A read past the end returns zero
// and marks the reader failed, so a parser checks ok() once after a group of fields instead of
// before every field.
#include <QByteArray>
#include <QtGlobal>
#include <cstring>

class QLNQTByteReader
{
public:
    QLNQTByteReader(const char* data, qint64 size) : m_data(data), m_size(size < 0 ? 0 : size) {}

    bool ok() const { return m_ok; }
    qint64 position() const { return m_pos; }
    qint64 size() const { return m_size; }
    qint64 remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos >= m_size; }
    const char* current() const { return m_data + m_pos; }

    bool skip(qint64 n)
    {
        if (!take(n))
            return false;
        m_pos += n;
        return true;
    }
    quint8 u8() { return quint8(read(1)); }
    quint16 u16() { return quint16(read(2)); }
    quint32 u24() { return quint32(read(3)); }
    quint32 u32() { return quint32(read(4)); }
    quint64 u64() { return read(8); }
    qint16 s16() { return qint16(u16()); }
    qint32 s32() { return qint32(u32()); }
    qint64 s64() { return qint64(u64()); }
    float f32()
    {
        const quint32 v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    double f64()
    {
        const quint64 v = u64();
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    // Signed 16.16 and 8.8 fixed-point numbers.
    double fixed16_16() { return s32() / 65536.0; }
    double fixed8_8() { return s16() / 256.0; }
    QByteArray bytes(qint64 n)
    {
        if (!take(n))
            return {};
        QByteArray b(m_data + m_pos, n);
        m_pos += n;
        return b;
    }
    // A Pascal string stored in a fixed field of fieldSize bytes (length byte included).
    QByteArray pascalString(int fieldSize)
    {
        const QByteArray field = bytes(fieldSize);
        if (field.isEmpty())
            return {};
        const int len = qMin(int(quint8(field[0])), fieldSize - 1);
        return field.mid(1, len);
    }

private:
    bool take(qint64 n)
    {
        if (n < 0 || n > remaining()) {
            m_ok = false;
            m_pos = m_size;
            return false;
        }
        return true;
    }
    quint64 read(int n)
    {
        if (!take(n))
            return 0;
        quint64 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | quint8(m_data[m_pos + i]);
        m_pos += n;
        return v;
    }

    const char* m_data;
    qint64 m_size;
    qint64 m_pos = 0;
    bool m_ok = true;
};
