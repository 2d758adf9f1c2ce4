#pragma once
// Whether a property-list, settings or model value holds a number. Integers of every width and
// floating-point values always do; whether booleans and characters count is the caller's rule
// (stored flags come back as numbers from some writers, and a char is a number to some readers
// and a letter to others), so each caller states it.
#include <QVariant>

enum class VariantBooleans { AreNumbers, AreNotNumbers };
enum class VariantCharacters { AreNumbers, AreNotNumbers };

inline bool isNumberVariant(const QVariant& v, VariantBooleans booleans, VariantCharacters characters)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    case QMetaType::Bool:
        return booleans == VariantBooleans::AreNumbers;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return characters == VariantCharacters::AreNumbers;
    default:
        return false;
    }
}
