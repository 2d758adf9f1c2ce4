/*
 * Free functions for names, paths, searches and replacements on QString, each returning a new
 * value and leaving its input alone. Positions and lengths count UTF-16 code units, while
 * character sets are asked about whole code points, with codePointAt() and codePointBefore()
 * translating between the two. Path functions split into components and join them again, and the
 * file name comparisons first strip the extension. Regular expression functions share compiled(),
 * which turns an unusable pattern into "no match".
 */
#include "core/text/StringAdditions.h"

#include <QCollator>
#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QtDebug>

namespace
{

// Gives exactly -1, 0 or 1: for -7 it is 0 - 1.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

// Code point at i and how many code units it takes; a lone surrogate is itself.
char32_t codePointAt(const QString& s, qsizetype i, qsizetype* units)
{
    // i must lie inside the string. Callers advance by units, which keeps them from stopping
    // between the halves of a pair.
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *units = 1;
    return c.unicode();
}

// Code point that ends at end (exclusive), and its length.
char32_t codePointBefore(const QString& s, qsizetype end, qsizetype* units)
{
    // end must be at least 1; callers check that before asking.
    const QChar c = s.at(end - 1);
    if (c.isLowSurrogate() && end >= 2 && s.at(end - 2).isHighSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(s.at(end - 2), c);
    }
    *units = 1;
    return c.unicode();
}

// The characters XML 1.0 allows. Surrogates, U+FFFE, U+FFFF and most control characters fall
// outside.
bool isXMLChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

QString joinComponents(const QStringList& components)
{
    if (components.isEmpty())
        return QString();
    // The root is itself a "/", so joining it like the others would double the slash: {"/", "a",
    // "b"} has to give "/a/b".
    if (components.first() == QLatin1String("/"))
        return QLatin1Char('/') + components.mid(1).join(QLatin1Char('/'));
    return components.join(QLatin1Char('/'));
}

// Case- and width-insensitive comparison with digit runs compared as numbers.
int compareNumeric(const QString& a, const QString& b)
{
    // Compatibility normalization turns full-width letters and digits into the ordinary ones, and
    // case folding removes case, so the loop below can compare single units.
    const QString x = a.normalized(QString::NormalizationForm_KC).toCaseFolded();
    const QString y = b.normalized(QString::NormalizationForm_KC).toCaseFolded();
    qsizetype i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (x.at(i).isDigit() && y.at(j).isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < x.size() && x.at(ie).isDigit())
                ++ie;
            while (je < y.size() && y.at(je).isDigit())
                ++je;
            // Compare by value without converting: skip leading zeros, then length, then digits.
            qsizetype is = i, js = j;
            // Stops before the last digit, so "000" still counts as 0 and not as an empty number.
            while (is < ie - 1 && x.at(is).digitValue() == 0)
                ++is;
            while (js < je - 1 && y.at(js).digitValue() == 0)
                ++js;
            // Without leading zeros the longer run is the larger number, whatever its length, so
            // nothing can overflow: in "file10" and "file9" the runs have 2 and 1 digits, and
            // "file10" comes later.
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            for (; is < ie; ++is, ++js) {
                const int dx = x.at(is).digitValue(), dy = y.at(js).digitValue();
                if (dx != dy)
                    return dx < dy ? -1 : 1;
            }
            // Equal values may have runs of different length, as "07" and "7", so each index moves
            // to its own run's end.
            i = ie;
            j = je;
            continue;
        }
        if (x.at(i) != y.at(j))
            return x.at(i) < y.at(j) ? -1 : 1;
        ++i;
        ++j;
    }
    // Everything so far was equal, so the text with something left sorts after the one that ended.
    if (i < x.size())
        return 1;
    if (j < y.size())
        return -1;
    return 0;
}

} // namespace

// Returns the name itself when it is free, otherwise the first numbered form not in the list. The
// search ends because the list is finite.
QString generateUniqueDisplayNameForDisplayName(const QString& name, const QStringList& names, bool forCopy,
                                                const QString& separator)
{
    if (!names.contains(name))
        return name;
    QString base = name;
    if (forCopy && !separator.isEmpty()) {
        QStringList parts = name.split(separator);
        // Three parts are the least that can hold a stem, "copy" and a number.
        if (parts.size() >= 3) {
            bool droppedNumber = false;
            bool isNumber = false;
            parts.last().toLongLong(&isNumber);
            if (isNumber) {
                parts.removeLast();
                droppedNumber = true;
            }
            if (parts.last() == QLatin1String("copy")) {
                parts.removeLast();
                // Only a full "copy N" ending is taken off. With a space as separator, "Report
                // copy 2" gives the base "Report", so the next names tried are "Report copy 1",
                // "Report copy 2" and so on. "My Report copy" has no number and stays whole as the
                // base.
                if (droppedNumber)
                    base = parts.join(separator);
            }
        }
    }
    for (qint64 k = 1;; ++k) {
        const QString candidate = forCopy ? QStringLiteral("%1%2copy %3").arg(base, separator).arg(k)
                                          : QStringLiteral("%1%2%3").arg(base, separator).arg(k);
        if (!names.contains(candidate))
            return candidate;
    }
}

const QString& invalidPathCharacters()
{
    // The NUL is a real member of the list, because QString goes by its length and does not stop
    // there. The dot is a member too, so a file name loses the one before its extension.
    static const QString chars = QStringLiteral("~.<>:\u201D|?*[]\\\"/") + QChar(u'\0');
    return chars;
}

static QString cleanReplacement(const QString& replacement)
{
    // One bad character rejects the whole replacement: "a/b" becomes "_". An empty replacement
    // passes and so deletes the characters.
    for (QChar c : replacement)
        if (invalidPathCharacters().contains(c))
            return QStringLiteral("_");
    return replacement;
}

QString stringByReplacingInvalidPathCharactersWithString(const QString& string, const QString& replacement)
{
    const QString with = cleanReplacement(replacement);
    QString out = string;
    // One pass per character. The cleaned text contains none of them, so a later pass cannot alter
    // what an earlier one put in.
    for (QChar c : invalidPathCharacters())
        out.replace(c, with);
    return out;
}

QString stringByReplacingInvalidPathCharactersWithString2(const QString& string, const QString& replacement)
{
    // Escaping matters inside the brackets as well: the list contains "]", which would otherwise
    // end the class early. The pattern is built once and reused.
    static const QRegularExpression invalid(
        QLatin1Char('[') + QRegularExpression::escape(invalidPathCharacters()) + QLatin1Char(']'));
    // A cleaned replacement holds no backslash, so it cannot refer to capture groups.
    QString out = string;
    return out.replace(invalid, cleanReplacement(replacement));
}

QString validXMLString(const QString& string)
{
    // Nothing is copied until the first bad character; then everything before it goes into out and
    // good characters are appended from there on. A text without bad characters comes back as it
    // was.
    qsizetype i = 0;
    QString out;
    bool removed = false;
    while (i < string.size()) {
        qsizetype n;
        const char32_t c = codePointAt(string, i, &n);
        const bool keep = isXMLChar(c) && !(n == 1 && QChar::isSurrogate(c));
        if (keep) {
            if (removed)
                out.append(string.mid(i, n));
        } else if (!removed) {
            out = string.left(i);
            removed = true;
        }
        i += n;
    }
    return removed ? out : string;
}

bool isEqualToStrings(const QString& string, const QStringList& strings)
{
    return strings.contains(string);
}

QString stringByUnescapingEntitiesFromString(const QString& string)
{
    QString out;
    out.reserve(string.size());
    qsizetype i = 0;
    while (i < string.size()) {
        const QChar c = string.at(i);
        const qsizetype semi = c == u'&' ? string.indexOf(u';', i + 1) : -1;
        // A semicolon more than 12 units away does not belong to this "&", which is then copied as
        // plain text.
        if (semi < 0 || semi - i > 12) {
            out.append(c);
            ++i;
            continue;
        }
        const QString body = string.mid(i + 1, semi - i - 1);
        QString replacement;
        if (body == u"amp")
            replacement = QStringLiteral("&");
        else if (body == u"lt")
            replacement = QStringLiteral("<");
        else if (body == u"gt")
            replacement = QStringLiteral(">");
        else if (body == u"quot")
            replacement = QStringLiteral("\"");
        else if (body == u"apos")
            replacement = QStringLiteral("'");
        else if (body.startsWith(u'#') && body.size() > 1) {
            // For "&#x41;" the body is "#x41", the digits are "41" in base 16, and the code 65
            // gives "A".
            bool ok = false;
            const bool hex = body.at(1) == u'x' || body.at(1) == u'X';
            const QString digits = body.mid(hex ? 2 : 1);
            // Checked by hand because toUInt() would also take spaces or a sign around the digits.
            bool allDigits = !digits.isEmpty();
            for (QChar d : digits)
                allDigits = allDigits &&
                            (hex ? (d.isDigit() || QStringLiteral("abcdefABCDEF").contains(d)) : d.isDigit());
            const uint code = allDigits ? digits.toUInt(&ok, hex ? 16 : 10) : 0;
            // A reference to a character XML does not allow, such as "&#0;", yields no replacement
            // and stays in the text.
            if (ok && isXMLChar(code))
                replacement = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        }
        if (replacement.isEmpty()) {
            // Only the "&" is copied and reading goes on right behind it, so a real entity further
            // along is still found: "&foo&lt;" becomes "&foo<".
            out.append(c);
            ++i;
        } else {
            out.append(replacement);
            // Continues after the semicolon, so the replacement is not read again: "&amp;lt;"
            // becomes "&lt;" and not "<".
            i = semi + 1;
        }
    }
    return out;
}

// Finds a whole run of neighbouring members, not a single character. For digits in "a1b23c" the
// forward search gives {1, 1} and the backward one {3, 2}.
TextRange rangeOfCharactersFromSet(const QString& string, const CharacterSet& set, unsigned options,
                                   std::optional<TextRange> range)
{
    qsizetype start = 0, end = string.size();
    if (range) {
        // The range is cut to the string: {8, 100} on 10 units searches from 8 to 10. A range
        // entirely past the end leaves nothing to search.
        start = qBound<qsizetype>(0, range->location, string.size());
        end = qBound<qsizetype>(
            start, range->location + qMax<qsizetype>(0, qMin(range->length, string.size())), string.size());
    }
    if (start >= end)
        return {};
    const bool anchored = options & AnchoredSearch;
    qsizetype n;
    if (options & BackwardsSearch) {
        qsizetype pos = end;
        while (pos > start && !set.characterIsMember(codePointBefore(string, pos, &n))) {
            // Anchored means the first code point looked at, here the last of the range, must be a
            // member; the search may not move on.
            if (anchored)
                return {};
            pos -= n;
        }
        if (pos <= start)
            return {};
        // The run's end is fixed here, and the loop then moves pos back to its start.
        const qsizetype runEnd = pos;
        while (pos > start) {
            const char32_t c = codePointBefore(string, pos, &n);
            if (!set.characterIsMember(c) || pos - n < start)
                break;
            pos -= n;
        }
        return {pos, runEnd - pos};
    }
    qsizetype pos = start;
    while (pos < end && !set.characterIsMember(codePointAt(string, pos, &n))) {
        if (anchored)
            return {};
        pos += n;
    }
    if (pos >= end)
        return {};
    const qsizetype runStart = pos;
    while (pos < end) {
        const char32_t c = codePointAt(string, pos, &n);
        if (!set.characterIsMember(c) || pos + n > end)
            break;
        pos += n;
    }
    return {runStart, pos - runStart};
}

std::optional<QString> substringFromSet(const QString& string, const CharacterSet& set, unsigned options,
                                        std::optional<TextRange> range)
{
    // No member gives nullopt, so callers need not take an empty string as "not found".
    const TextRange r = rangeOfCharactersFromSet(string, set, options, range);
    if (r.isNotFound())
        return std::nullopt;
    return string.mid(r.location, r.length);
}

QString stringByExpandingTildeInPath(const QString& path)
{
    if (path == u"~")
        return QDir::homePath();
    // Only the user's own home is expanded; a form such as "~name/x" is returned unchanged.
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QStringList pathComponents(const QString& path)
{
    QStringList out;
    if (path.startsWith(u'/'))
        out << QStringLiteral("/");
    // Skipping empty parts drops doubled and trailing slashes: "/a//b/" gives "/", "a", "b".
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts))
        out << part;
    return out;
}

QString stringByDeletingPathExtension(const QString& path)
{
    // Without a slash this is -1, so the test below compares the dot with position 0 and keeps
    // ".profile" whole. A dot in a folder name lies before the slash and is ignored too, and a
    // final dot is kept. "a.tar.gz" loses just ".gz".
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    // A leading dot names a hidden file, not an extension.
    if (dot <= slash + 1 || dot == path.size() - 1)
        return path;
    return path.left(dot);
}

// A path that starts with "~" ignores the base. Any other is placed below it, even one with a
// leading slash: "/x" on "/b" gives "/b/x".
std::optional<QString> absolutePathFromBaseDirPath(const QString& path, const QString& base)
{
    if (path.startsWith(u'~'))
        return stringByExpandingTildeInPath(path);
    QStringList result = pathComponents(stringByExpandingTildeInPath(base));
    if (path.startsWith(u'.')) {
        // "../c" on "/a/b" removes "b" and adds "c", giving "/a/c". Names that merely begin with a
        // dot pass through here as ordinary parts.
        for (const QString& part : pathComponents(path)) {
            if (part == u".")
                continue;
            if (part == u"..") {
                // There is nothing above the root, or above an empty base, so climbing further
                // fails: "../.." on "/a" gives nullopt.
                if (result.isEmpty() || (result.size() == 1 && result.first() == u"/"))
                    return std::nullopt;
                result.removeLast();
            } else {
                result << part;
            }
        }
        return joinComponents(result);
    }
    for (const QString& part : pathComponents(path))
        if (part != u"/")
            result << part;
    return joinComponents(result);
}

QString relativePathFromBaseDirPath(const QString& path, const QString& base)
{
    QStringList p = pathComponents(stringByExpandingTildeInPath(path));
    QStringList b = pathComponents(stringByExpandingTildeInPath(base));
    // Drops the shared beginning, comparing parts as plain text, so case counts and ".." is not
    // resolved. For "/a/b/c" seen from "/a/d" this leaves "b/c" and "d"; the one part left of the
    // base becomes one "..", and the result is "../b/c".
    while (!p.isEmpty() && !b.isEmpty() && p.first() == b.first()) {
        p.removeFirst();
        b.removeFirst();
    }
    for (qsizetype i = 0; i < b.size(); ++i)
        p.prepend(QStringLiteral(".."));
    // Nothing left on either side means both are the same place.
    return p.isEmpty() ? QStringLiteral(".") : joinComponents(p);
}

QString firstUnusedSuffixedString(const QString& string, const QStringList& strings)
{
    // The string without a number is not tried, so the result has a suffix even when the plain
    // string is unused.
    for (quint64 k = 1;; ++k) {
        const QString candidate = QStringLiteral("%1 %2").arg(string).arg(k);
        if (!strings.contains(candidate))
            return candidate;
    }
}

QString stringByReplacingOccurrencesOfStrings(const QString& string, const QStringList& targets,
                                              const QStringList& replacements)
{
    // Targets and replacements are paired by position, so lists of different length cannot be
    // matched up and the text is returned unchanged.
    if (targets.size() != replacements.size()) {
        qWarning("inStringsCount == inReplacementStringCount");
        return string;
    }
    QString out = string;
    // The pairs are applied in turn to the result so far, so their order matters: "a" to "b" and
    // then "b" to "c" turns "ab" into "cc".
    for (qsizetype i = 0; i < targets.size(); ++i)
        if (!targets.at(i).isEmpty())
            out.replace(targets.at(i), replacements.at(i));
    return out;
}

int localizedStandardCompareWithoutPathExt(const QString& a, const QString& b)
{
    // One collator per thread, set up at that thread's first call; a default locale changed later
    // is not picked up.
    thread_local QCollator collator = [] {
        // The C locale collates by code unit and ignores numeric mode; file lists still sort
        // numerically there, as they do in every other locale.
        QCollator c{QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                       : QLocale()};
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    // Names that differ only in the extension compare as 0.
    return sign(collator.compare(stringByDeletingPathExtension(a), stringByDeletingPathExtension(b)));
}

int caseInsensitiveCompareWithNumber(const QString& a, const QString& b)
{
    const QString x = stringByDeletingPathExtension(a), y = stringByDeletingPathExtension(b);
    // "img07" and "img7" are equal here by number, so the plain comparison below decides and puts
    // "img07" first.
    const int c = compareNumeric(x, y);
    // Forced ordering: strings that differ only in case or width still get a strict order.
    return c != 0 ? c : sign(QString::compare(x, y));
}

QList<TextRange> rangesOfString(const QString& string, const QString& search)
{
    QList<TextRange> out;
    // An empty search text would match without moving forward, and the loop below would never end.
    if (search.isEmpty() || search.size() > string.size())
        return out;
    // Goes on behind each match, so matches do not overlap: "aa" in "aaaa" gives {0, 2} and {2,
    // 2}.
    for (qsizetype at = string.indexOf(search); at >= 0; at = string.indexOf(search, at + search.size()))
        out.append({at, search.size()});
    return out;
}

QList<TextRange> rangesOfCharacterSet(const QString& string, const CharacterSet& set)
{
    QList<TextRange> out;
    // Neighbouring members are not merged: each code point has its own range, of length 2 for a
    // surrogate pair. n is set by codePointAt() before the step uses it.
    for (qsizetype i = 0, n = 0; i < string.size(); i += n)
        if (set.characterIsMember(codePointAt(string, i, &n)))
            out.append({i, n});
    return out;
}

QString stringByReplacingCharactersFromSet(const QString& string, const CharacterSet& set,
                                           const QString& replacement)
{
    // Also protects the remainder below from dividing by zero.
    if (replacement.isEmpty())
        return string;
    QString out = string;
    // Units are overwritten one for one, so the length stays the same and ranges found in the
    // original still fit. Each range starts again at the replacement's first unit; a second one is
    // used only for a surrogate pair.
    for (const TextRange& r : rangesOfCharacterSet(string, set))
        for (qsizetype k = 0; k < r.length; ++k)
            out[r.location + k] = replacement.at(k % replacement.size());
    return out;
}

QString stringFromComponents(const QVariantList& components, const QString& separator)
{
    QStringList texts;
    texts.reserve(components.size());
    for (const QVariant& v : components)
        texts << v.toString();
    return texts.join(separator);
}

QString stringFromComponents(const QStringList& components, const QString& separator)
{
    return components.join(separator);
}

TextRange firstRangeOfStrings(const QString& string, const QStringList& strings, QString* matched)
{
    TextRange best;
    QString bestText;
    for (const QString& s : strings) {
        if (s.isEmpty())
            continue;
        const qsizetype at = string.indexOf(s);
        // Strictly less, so of two texts found at the same place the one listed first wins: "ab"
        // before "abc" in "xabc" gives {1, 2}.
        if (at >= 0 && at < best.location) {
            best = {at, s.size()};
            bestText = s;
        }
    }
    // Left untouched when nothing was found, so the caller's value survives.
    if (matched && !best.isNotFound())
        *matched = bestText;
    return best;
}

static std::optional<QRegularExpression> compiled(const QString& pattern)
{
    // An empty pattern would match at every position; here it counts as no pattern.
    if (pattern.isEmpty())
        return std::nullopt;
    QRegularExpression re(pattern);
    if (!re.isValid()) {
        qWarning().noquote() << "Invalid regular expression" << pattern << ":" << re.errorString() << "at"
                             << re.patternErrorOffset();
        return std::nullopt;
    }
    return re;
}

QList<TextRange> rangesOfRegexString(const QString& string, const QString& pattern)
{
    QList<TextRange> out;
    const auto re = compiled(pattern);
    if (!re)
        return out;
    for (auto it = re->globalMatch(string); it.hasNext();) {
        const auto m = it.next();
        // A match may be empty, so ranges of length 0 can appear in the result.
        out.append({m.capturedStart(), m.capturedLength()});
    }
    return out;
}

QString stringByReplacingOccurancesOfRegexString(const QString& string, const QString& pattern,
                                                 const QString& templ)
{
    // A null template means no replacement at all, while an empty one that is not null deletes the
    // matches.
    if (templ.isNull())
        return string;
    const auto re = compiled(pattern);
    if (!re)
        return string;
    QString out;
    qsizetype last = 0;
    for (auto it = re->globalMatch(string); it.hasNext();) {
        const auto m = it.next();
        // Copies the text between the previous match and this one, then expands the template.
        // "k=v" with the pattern "(k)=(v)" and the template "$2=$1" becomes "v=k".
        out.append(QStringView(string).mid(last, m.capturedStart() - last));
        for (qsizetype i = 0; i < templ.size(); ++i) {
            const QChar c = templ.at(i);
            if (c == u'\\' && i + 1 < templ.size()) {
                // A backslash makes the next character literal, so "\$1" yields "$1". One at the
                // very end has nothing to escape and is copied.
                out.append(templ.at(++i));
            } else if (c == u'$' && i + 1 < templ.size() && templ.at(i + 1).isDigit()) {
                // Take a second digit only while it still names an existing group.
                int group = templ.at(++i).digitValue();
                // With 3 groups "$12" is group 1 followed by "2"; with 12 or more it is group 12.
                if (i + 1 < templ.size() && templ.at(i + 1).isDigit() &&
                    group * 10 + templ.at(i + 1).digitValue() <= re->captureCount())
                    group = group * 10 + templ.at(++i).digitValue();
                // A number beyond the last group adds nothing, and "$0" is the whole match.
                if (group <= re->captureCount())
                    out.append(m.captured(group));
            } else {
                out.append(c);
            }
        }
        last = m.capturedEnd();
    }
    // The rest after the last match; without any match this is the entire string.
    out.append(QStringView(string).mid(last));
    return out;
}

QString padTo(const QString& string, qint32 length)
{
    if (length <= 0)
        return QString();
    // The result has exactly length units: "abcdef" cut to 4 is "abcd", and "abc" padded to 5
    // gains two spaces.
    if (string.size() >= length)
        return string.left(length);
    return string + QString(length - string.size(), u' ');
}
