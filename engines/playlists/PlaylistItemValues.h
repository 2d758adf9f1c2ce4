#pragma once
// Checks of the values that saved, copied and REST dictionaries of playlist items carry.
#include <QVariant>
#include <cmath>

namespace engines::playlistvalues
{

// A number of a property list or JSON document (a boolean is not one).
inline bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

inline double roundHalfAwayFromZero(double v)
{
    return std::trunc(v + std::copysign(0.49999999999999994, v));
}

} // namespace engines::playlistvalues
