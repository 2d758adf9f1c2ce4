#pragma once
// A set of Unicode code points for the string searches of StringAdditions. Cheap to copy; the
// predicate must be safe to call from any thread.
#include <QString>
#include <functional>

class CharacterSet
{
public:
    CharacterSet() = default; // the empty set
    explicit CharacterSet(std::function<bool(char32_t)> contains) : m_contains(std::move(contains)) {}

    static CharacterSet characterSetWithCharactersInString(const QString& characters);
    static CharacterSet decimalDigitCharacterSet();
    static CharacterSet whitespaceCharacterSet();
    static CharacterSet whitespaceAndNewlineCharacterSet();

    bool characterIsMember(char32_t c) const { return m_contains && m_contains(c); }
    CharacterSet invertedSet() const;

private:
    std::function<bool(char32_t)> m_contains;
};
