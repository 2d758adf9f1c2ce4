/*
 * Each factory wraps a test for one code point in a lambda, and characterIsMember() later runs it,
 * so a set costs nothing until it is asked. The lambdas hold their data by value and never change
 * it.
 */
#include "core/text/CharacterSet.h"

#include <QChar>
#include <QSet>

CharacterSet CharacterSet::characterSetWithCharactersInString(const QString& characters)
{
    QSet<char32_t> members;
    // Read as UCS-4, a surrogate pair becomes one member, not two halves.
    for (char32_t c : characters.toUcs4())
        members.insert(c);
    return CharacterSet([members](char32_t c) { return members.contains(c); });
}

CharacterSet CharacterSet::decimalDigitCharacterSet()
{
    return CharacterSet([](char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; });
}

CharacterSet CharacterSet::whitespaceCharacterSet()
{
    return CharacterSet([](char32_t c) { return c == '\t' || QChar::category(c) == QChar::Separator_Space; });
}

CharacterSet CharacterSet::whitespaceAndNewlineCharacterSet()
{
    return CharacterSet([](char32_t c) {
        return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == '\t' ||
               QChar::category(c) == QChar::Separator_Space || QChar::category(c) == QChar::Separator_Line ||
               QChar::category(c) == QChar::Separator_Paragraph;
    });
}

CharacterSet CharacterSet::invertedSet() const
{
    // A default set has no predicate and counts as empty, so its inverse holds every code point.
    auto inner = m_contains;
    return CharacterSet([inner](char32_t c) { return !(inner && inner(c)); });
}
