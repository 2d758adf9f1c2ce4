#pragma once
// Builds Annex-B frames and reads AVCC frames back, for the sample-buffer helper tests.
#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

namespace annexb
{

// A unit of the given NAL type with a payload of `size` bytes (no start-code patterns inside).
inline QByteArray unit(uint8_t type, int size, uint8_t fill = 0x5A)
{
    QByteArray u(1 + size, char(fill));
    u[0] = char(0x60 | type);
    return u;
}

inline QByteArray frame(const QList<QByteArray>& units)
{
    QByteArray out;
    for (const QByteArray& u : units)
        out += QByteArray("\x00\x00\x00\x01", 4) + u;
    return out;
}

// The units of an AVCC frame, or nothing when the lengths do not tile the bytes exactly.
inline std::optional<QList<QByteArray>> parseAvcc(const QByteArray& data)
{
    QList<QByteArray> units;
    qsizetype pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 4)
            return std::nullopt;
        const auto* p = reinterpret_cast<const uint8_t*>(data.constData() + pos);
        const qsizetype length = (qsizetype(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (length > data.size() - pos - 4)
            return std::nullopt;
        units.append(data.mid(pos + 4, length));
        pos += 4 + length;
    }
    return units;
}

} // namespace annexb
