#pragma once
// Operations on QString used throughout the system: unique names for copies, file-name cleaning,
// XML-safe text, paths stored relative to a folder, searches by character set, string lists and
// regular expressions. Stateless except for one read-only table; safe on any thread.
#include "core/text/CharacterSet.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <limits>
#include <optional>

// A run of UTF-16 code units. A not-found range has the location NotFound and length 0.
struct TextRange {
    static constexpr qsizetype NotFound = std::numeric_limits<qsizetype>::max();
    qsizetype location = NotFound;
    qsizetype length = 0;

    bool isNotFound() const { return location == NotFound; }
    qsizetype end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

// Options of rangeOfCharactersFromSet; values are those of the platform's search options.
enum StringSearchOption : unsigned { NoSearchOptions = 0, BackwardsSearch = 4, AnchoredSearch = 8 };

// --- Finder-style naming ---

// A name that `names` does not contain, made from `name` with the separator and a number
// ("Clip copy 1" for a copy, "Clip 1" otherwise); `name` itself when it is free.
QString generateUniqueDisplayNameForDisplayName(const QString& name, const QStringList& names, bool forCopy,
                                                const QString& separator);

// The characters a file name never holds: the thirteen the platform's file browser rejects, plus "/"
// and NUL so that a name (often from remote clients) can never reach outside its folder. Dots are
// among them, so "." and ".." cannot survive.
const QString& invalidPathCharacters();

// Every invalid path character replaced by `replacement`. A replacement that itself holds an
// invalid character would undo the cleaning and is replaced by "_".
QString stringByReplacingInvalidPathCharactersWithString(const QString& string, const QString& replacement);
// The same through a regular expression, the replacement used as its template.
QString stringByReplacingInvalidPathCharactersWithString2(const QString& string, const QString& replacement);

// --- Additions ---

// Without every character outside the XML 1.0 character set; the same string when nothing goes.
QString validXMLString(const QString& string);
bool isEqualToStrings(const QString& string, const QStringList& strings);
// The five predefined entities and decimal/hexadecimal character references unescaped; anything
// else (unknown entities, references to code points XML cannot hold) is left as written.
QString stringByUnescapingEntitiesFromString(const QString& string);

// The run of set members found from the start (or, backwards, from the end) of `range`, the whole
// string when no range is given; a range outside the string is cut to it. Not found when the
// scan meets no member, or with AnchoredSearch when the first character scanned is no member.
TextRange rangeOfCharactersFromSet(const QString& string, const CharacterSet& set,
                                   unsigned options = NoSearchOptions,
                                   std::optional<TextRange> range = std::nullopt);
std::optional<QString> substringFromSet(const QString& string, const CharacterSet& set,
                                        unsigned options = NoSearchOptions,
                                        std::optional<TextRange> range = std::nullopt);

// "~" expanded, or a relative path resolved against `base`; none when ".." climbs above the root.
std::optional<QString> absolutePathFromBaseDirPath(const QString& path, const QString& base);
// `path` relative to `base` ("../../x"), "." when they are the same folder.
QString relativePathFromBaseDirPath(const QString& path, const QString& base);

// The first of "<string> 1", "<string> 2", ... that `strings` does not contain.
QString firstUnusedSuffixedString(const QString& string, const QStringList& strings);
// Each target replaced by the replacement at its index, one after the other. With lists of
// different lengths nothing is replaced (a warning is logged); empty targets are skipped.
QString stringByReplacingOccurrencesOfStrings(const QString& string, const QStringList& targets,
                                              const QStringList& replacements);

// Comparisons answer -1, 0 or 1.
int localizedStandardCompareWithoutPathExt(const QString& a, const QString& b);
int caseInsensitiveCompareWithNumber(const QString& a, const QString& b);

QList<TextRange> rangesOfString(const QString& string, const QString& search);
QList<TextRange> rangesOfCharacterSet(const QString& string, const CharacterSet& set);
// Set members replaced by as many code units of `replacement` (repeated as needed), so the length
// stays; unchanged when the replacement is empty.
QString stringByReplacingCharactersFromSet(const QString& string, const CharacterSet& set,
                                           const QString& replacement);
QString stringFromComponents(const QVariantList& components, const QString& separator);
QString stringFromComponents(const QStringList& components, const QString& separator);
// The earliest occurrence of any of `strings` (ties: the first in the list).
TextRange firstRangeOfStrings(const QString& string, const QStringList& strings, QString* matched = nullptr);

// An empty or null pattern is no pattern. An invalid pattern is logged as a warning.
QList<TextRange> rangesOfRegexString(const QString& string, const QString& pattern);
// `templ` may refer to capture groups as $0..$99; "\" takes the next character literally.
QString stringByReplacingOccurancesOfRegexString(const QString& string, const QString& pattern,
                                                 const QString& templ);

// Padded with blanks, or cut, to `length` code units (a negative length gives "").
QString padTo(const QString& string, qint32 length);

// Path helpers in the platform's manner.
QString stringByExpandingTildeInPath(const QString& path);
QString stringByDeletingPathExtension(const QString& path);
QStringList pathComponents(const QString& path);
