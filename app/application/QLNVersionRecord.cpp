/*
 * Parses version texts into numbers and orders them. Both factories share parseVersion(), which
 * reads on past a number out of bounds, storing 0 and clearing inBounds; fromString() ignores that
 * flag and fromStringBounded() turns it into no record.
 */
#include "app/application/QLNVersionRecord.h"

#include <QStringList>

namespace
{

// The leading decimal digits of the text as a number (0 when none); nullopt past the bound.
std::optional<int32_t> leadingInteger(const QString& text)
{
    int64_t value = 0;
    qsizetype i = 0;
    const QString t = text.trimmed();
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) {
        negative = t[i] == u'-';
        ++i;
    }
    // Stops at the first character that is no ASCII digit, so "12rc" reads 12. The bound is tested
    // after each digit, which keeps value below ten million and the later int32_t cast in range:
    // 1000000 is refused at its seventh digit.
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i) {
        value = value * 10 + (t[i].unicode() - u'0');
        if (value > QLNVersionRecord::kMaxComponent)
            return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

struct Parsed {
    QLNVersionRecord record;
    bool inBounds = true;
};

Parsed parseVersion(const QString& text)
{
    Parsed p;
    QLNVersionRecord& r = p.record;
    if (!text.isEmpty())
        r.text = text;
    const QStringList parts = text.split(u'.');
    auto number = [&p](const QString& s) {
        const std::optional<int32_t> n = leadingInteger(s);
        if (!n)
            p.inBounds = false;
        return n.value_or(0);
    };
    if (!parts.isEmpty())
        r.major = number(parts[0]);
    // Component 2 or 3 may carry the beta number after a lower-case "b".
    auto component = [&](int index, int32_t& field) {
        if (parts.size() <= index)
            return;
        const QString& c = parts[index];
        // In "3.1b4" the second part splits into minor 1 and betaNumber 4; a "b" with no digits
        // after it gives a beta numbered 0.
        const qsizetype b = c.indexOf(u'b');
        if (b >= 0) {
            field = number(c.left(b));
            r.betaNumber = number(c.mid(b + 1));
            r.isBeta = true;
        } else {
            field = number(c);
            if (index == 2)
                r.betaNumber = 0;
        }
    };
    component(1, r.minor);
    component(2, r.patch);
    return p;
}

} // namespace

QLNVersionRecord QLNVersionRecord::fromString(const QString& text)
{
    return parseVersion(text).record;
}

std::optional<QLNVersionRecord> QLNVersionRecord::fromStringBounded(const QString& text)
{
    Parsed p = parseVersion(text);
    if (!p.inBounds)
        return std::nullopt;
    return p.record;
}

bool QLNVersionRecord::isLaterThan(const QLNVersionRecord& other) const
{
    if (major != other.major)
        return major > other.major;
    if (minor != other.minor)
        return minor > other.minor;
    if (patch != other.patch)
        return patch > other.patch;
    // The numbers are equal from here on: 3.1 is later than 3.1b4, and the reverse gives false.
    if (isBeta != other.isBeta)
        return !isBeta;
    if (isBeta)
        return betaNumber > other.betaNumber;
    return false;
}
