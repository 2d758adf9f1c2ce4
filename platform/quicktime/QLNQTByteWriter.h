/*
 * Appends integers, floating-point and fixed-point numbers and strings to a caller's array,
 * highest byte first. It keeps no buffer or position of its own, so direct appends to the array
 * can be mixed with calls here.
 */
#pragma once
// Big-endian writer appending to a byte array.
#include <QByteArray>
#include <QtGlobal>
#include <cmath>
#include <cstring>

class QLNQTByteWriter
{
public:
    explicit QLNQTByteWriter(QByteArray& out) : m_out(out) {}

    qint64 position() const { return m_out.size(); }
    void u8(quint8 v) { m_out.append(char(v)); }
    void u16(quint16 v) { put(v, 2); }
    void u24(quint32 v) { put(v, 3); }
    void u32(quint32 v) { put(v, 4); }
    void u64(quint64 v) { put(v, 8); }
    void s16(qint16 v) { u16(quint16(v)); }
    void s32(qint32 v) { u32(quint32(v)); }
    void s64(qint64 v) { u64(quint64(v)); }
    void f32(float f)
    {
        quint32 v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    void f64(double d)
    {
        quint64 v;
        std::memcpy(&v, &d, 8);
        u64(v);
    }
    // Rounds to the nearest step: 1.5 is written as 0x00018000.
    void fixed16_16(double v) { s32(qint32(std::lround(v * 65536.0))); }
    void fixed8_8(double v) { s16(qint16(std::lround(v * 256.0))); }
    void bytes(const QByteArray& b) { m_out.append(b); }
    void zeros(qint64 n) { m_out.append(qsizetype(n), '\0'); }
    // A Pascal string in a fixed field of fieldSize bytes, cut to fit and zero-padded.
    void pascalString(const QByteArray& s, int fieldSize)
    {
        const QByteArray cut = s.left(qMin(255, fieldSize - 1));
        u8(quint8(cut.size()));
        bytes(cut);
        zeros(fieldSize - 1 - cut.size());
    }
    // Overwrites four bytes already in the array. The position counts from the array's start, and
    // at + 3 must lie inside it.
    void patchU32(qint64 at, quint32 v)
    {
        for (int i = 0; i < 4; ++i)
            m_out[qsizetype(at + i)] = char(v >> (24 - 8 * i));
    }

private:
    void put(quint64 v, int n)
    {
        // With n = 3, 0x012345 is shifted by 16, 8 and 0, giving 01 23 45; bits above the n bytes
        // are dropped.
        for (int i = n - 1; i >= 0; --i)
            m_out.append(char(v >> (8 * i)));
    }
    // Borrowed, so the array must outlive the writer.
    QByteArray& m_out;
};
