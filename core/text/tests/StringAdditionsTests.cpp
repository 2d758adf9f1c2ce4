#include "core/text/ArrayAdditions.h"
#include "core/text/StringAdditions.h"
#include "platform/testing/TestStrings.h"

#include <QDir>
#include <gtest/gtest.h>

namespace
{
} // namespace

TEST(InvalidPathCharacters, ReplacesTheThirteenAndKeepsOtherText)
{
    EXPECT_EQ(stringByReplacingInvalidPathCharactersWithString(q("Clip 12:00.mov"), q("_")),
              q("Clip 12_00_mov"));
    EXPECT_EQ(stringByReplacingInvalidPathCharactersWithString(q("~.<>:\u201D|?*[]\\\""), q("_")),
              QString(13, u'_'));
    EXPECT_EQ(stringByReplacingInvalidPathCharactersWithString(q("Ünïcode – ok"), q("_")), q("Ünïcode – ok"));
    EXPECT_EQ(stringByReplacingInvalidPathCharactersWithString(q("a.b"), QString()), q("ab"));
}

// Names come from clips and recordings that remote clients may set: whatever they hold, the
// result must stay one component inside its folder.
TEST(InvalidPathCharacters, HostileNamesCannotLeaveTheFolder)
{
    const QString withNul = q("a") + QChar(u'\0') + q("b");
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {q("../../etc/passwd"), q("______etc_passwd")},
        {q("/abs"), q("_abs")},
        {q("a/b"), q("a_b")},
        {withNul, q("a_b")},
        {q(".."), q("__")},
        {q("."), q("_")},
        {q("~/x"), q("__x")},
    };
    const QString dir = QDir::tempPath() + q("/inside");
    for (const auto& c : cases) {
        for (auto* fn : {&stringByReplacingInvalidPathCharactersWithString,
                         &stringByReplacingInvalidPathCharactersWithString2}) {
            const QString name = fn(c.in, q("_"));
            EXPECT_EQ(name, c.out) << c.in.toStdString();
            EXPECT_EQ(QFileInfo(QDir(dir).filePath(name)).absolutePath(), dir) << c.in.toStdString();
        }
    }
    // A replacement that would put the separators back is not used.
    EXPECT_EQ(stringByReplacingInvalidPathCharactersWithString(q("../x"), q("/")), q("___x"));
    EXPECT_EQ(stringByReplacingInvalidPathCharactersWithString(q("a.b"), q(".")), q("a_b"));
}

TEST(UniqueDisplayName, CopiesAndNumbers)
{
    const QStringList taken{q("Clip"), q("Clip copy 1"), q("Clip copy 2"), q("Shot")};
    EXPECT_EQ(generateUniqueDisplayNameForDisplayName(q("Free"), taken, true, q(" ")), q("Free"));
    EXPECT_EQ(generateUniqueDisplayNameForDisplayName(q("Clip"), taken, true, q(" ")), q("Clip copy 3"));
    // Copying a copy strips it back to the original name.
    EXPECT_EQ(generateUniqueDisplayNameForDisplayName(q("Clip copy 1"), taken, true, q(" ")),
              q("Clip copy 3"));
    EXPECT_EQ(generateUniqueDisplayNameForDisplayName(q("Clip"), taken, false, q(" ")), q("Clip 1"));
    EXPECT_EQ(generateUniqueDisplayNameForDisplayName(q("Shot"), taken, true, q(" ")), q("Shot copy 1"));
    // A trailing number without "copy" is kept.
    EXPECT_EQ(generateUniqueDisplayNameForDisplayName(q("A B 3"), {q("A B 3")}, true, q(" ")),
              q("A B 3 copy 1"));
    EXPECT_EQ(generateUniqueDisplayNameForDisplayName(q("Clip"), taken, true, QString()), q("Clipcopy 1"));
    EXPECT_EQ(firstUnusedSuffixedString(q("Player"), {q("Player"), q("Player 1")}), q("Player 2"));
}

TEST(ValidXMLString, RemovesCharactersOutsideXml)
{
    QString in;
    for (char32_t c : {0x0u, 0x1u, 0x8u, 0xBu, 0xCu, 0xFFFEu, 0xFFFFu})
        in += QString::fromUcs4(&c, 1);
    const QString kept = q("a\tb\nc\r") + QChar(0xFFFD) + QString::fromUcs4(U"\U0001F600", 1);
    EXPECT_EQ(validXMLString(in + kept), kept);
    EXPECT_EQ(validXMLString(kept), kept);
    // A lone surrogate is no character.
    EXPECT_EQ(validXMLString(q("x") + QChar(0xD800) + q("y")), q("xy"));
}

TEST(UnescapingEntities, PredefinedAndNumericOnly)
{
    EXPECT_EQ(stringByUnescapingEntitiesFromString(q("a &amp; b &lt;c&gt; &quot;&apos; &#65;&#x42;&#X43;")),
              q("a & b <c> \"' ABC"));
    // Unknown names, broken references and code points XML cannot hold stay as written.
    EXPECT_EQ(stringByUnescapingEntitiesFromString(q("&nbsp; &#0; &#xD800; &#xZZ; & ; &#99999999999;")),
              q("&nbsp; &#0; &#xD800; &#xZZ; & ; &#99999999999;"));
}

TEST(RangeOfCharacters, ForwardBackwardAnchoredAndCutRanges)
{
    const CharacterSet digits = CharacterSet::decimalDigitCharacterSet();
    const QString s = q("ab12cd345");
    const struct {
        unsigned options;
        std::optional<TextRange> range;
        TextRange expected;
    } cases[] = {
        {NoSearchOptions, std::nullopt, {2, 2}},
        {BackwardsSearch, std::nullopt, {6, 3}},
        {AnchoredSearch, std::nullopt, {}},
        {AnchoredSearch | BackwardsSearch, std::nullopt, {6, 3}},
        {NoSearchOptions, TextRange{3, 4}, {3, 1}},
        {BackwardsSearch, TextRange{0, 8}, {6, 2}},
        {AnchoredSearch, TextRange{6, 1}, {6, 1}},
        {NoSearchOptions, TextRange{4, 0}, {}},
        {NoSearchOptions, TextRange{7, 1000}, {7, 2}}, // cut to the string
        {NoSearchOptions, TextRange{50, 3}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rangeOfCharactersFromSet(s, digits, c.options, c.range), c.expected)
            << c.options << " " << (c.range ? c.range->location : -1);
    EXPECT_EQ(substringFromSet(s, digits, BackwardsSearch), q("345"));
    EXPECT_FALSE(substringFromSet(q("abc"), digits));

    // A character outside the basic plane is one member of two code units.
    const QString emoji = QString::fromUcs4(U"\U0001F600", 1);
    const CharacterSet set = CharacterSet::characterSetWithCharactersInString(emoji);
    EXPECT_EQ(rangeOfCharactersFromSet(q("x") + emoji + emoji + q("y"), set), (TextRange{1, 4}));
    EXPECT_EQ(rangesOfCharacterSet(q("x") + emoji, set), (QList<TextRange>{{1, 2}}));
    EXPECT_EQ(stringByReplacingCharactersFromSet(q("12:05"), digits, q("8")), q("88:88"));
    EXPECT_EQ(stringByReplacingCharactersFromSet(q("a") + emoji, set, q("xy")), q("axy"));
    EXPECT_EQ(stringByReplacingCharactersFromSet(q("123"), digits, QString()), q("123"));
}

TEST(RelativePaths, RoundTripThroughTheBase)
{
    const QString base = q("/Users/op/Session");
    const QString rel = relativePathFromBaseDirPath(q("/Volumes/Media/rec.mov"), base);
    EXPECT_EQ(rel, q("../../../Volumes/Media/rec.mov"));
    EXPECT_EQ(absolutePathFromBaseDirPath(rel, base), q("/Volumes/Media/rec.mov"));
    EXPECT_EQ(relativePathFromBaseDirPath(base, base), q("."));
    EXPECT_EQ(relativePathFromBaseDirPath(base + q("/Input 1/a.mov"), base), q("Input 1/a.mov"));
    EXPECT_EQ(absolutePathFromBaseDirPath(q("Input 1/a.mov"), base), base + q("/Input 1/a.mov"));
    EXPECT_EQ(absolutePathFromBaseDirPath(q("./x/./y"), base), base + q("/x/y"));
    EXPECT_EQ(absolutePathFromBaseDirPath(q("~/Movies"), base), QDir::homePath() + q("/Movies"));
    EXPECT_EQ(relativePathFromBaseDirPath(q("~/a"), q("~")), q("a"));
    // Climbing above the root has no answer.
    EXPECT_EQ(absolutePathFromBaseDirPath(q("../../../../x"), base), std::nullopt);
    // An absolute path is placed inside the base, like any other stored path.
    EXPECT_EQ(absolutePathFromBaseDirPath(q("/abs/x"), base), base + q("/abs/x"));
}

TEST(StringLists, ReplacementsSearchesAndJoins)
{
    EXPECT_EQ(stringByReplacingOccurrencesOfStrings(q("a-b-c"), {q("-"), q("b")}, {q("+"), q("B")}),
              q("a+B+c"));
    // Each replacement works on the previous result.
    EXPECT_EQ(stringByReplacingOccurrencesOfStrings(q("ab"), {q("a"), q("b")}, {q("b"), q("c")}), q("cc"));
    EXPECT_EQ(stringByReplacingOccurrencesOfStrings(q("ab"), {q("a"), q("b")}, {q("x")}), q("ab"));
    EXPECT_EQ(stringByReplacingOccurrencesOfStrings(q("ab"), {QString()}, {q("x")}), q("ab"));

    EXPECT_EQ(rangesOfString(q("aaaa"), q("aa")), (QList<TextRange>{{0, 2}, {2, 2}}));
    EXPECT_TRUE(rangesOfString(q("a"), q("aa")).isEmpty());
    EXPECT_TRUE(rangesOfString(q("abc"), QString()).isEmpty());

    QString matched;
    EXPECT_EQ(firstRangeOfStrings(q("xx bar foo"), {q("foo"), q("bar"), q("ba")}, &matched),
              (TextRange{3, 3}));
    EXPECT_EQ(matched, q("bar"));
    EXPECT_TRUE(firstRangeOfStrings(q("xyz"), {q("a")}).isNotFound());

    EXPECT_EQ(stringFromComponents(QVariantList{1, q("b"), 2.5}, q(", ")), q("1, b, 2.5"));
    EXPECT_TRUE(isEqualToStrings(q("b"), {q("a"), q("b")}));
    EXPECT_FALSE(isEqualToStrings(q("B"), {q("a"), q("b")}));

    EXPECT_EQ(padTo(q("abc"), 5), q("abc  "));
    EXPECT_EQ(padTo(q("abcdef"), 2), q("ab"));
    EXPECT_EQ(padTo(q("abc"), -4), QString());
}

TEST(Comparisons, NumericCaseAndExtensionInsensitive)
{
    EXPECT_EQ(caseInsensitiveCompareWithNumber(q("Clip 9.mov"), q("clip 10.mov")), -1);
    EXPECT_EQ(caseInsensitiveCompareWithNumber(q("clip 2x"), q("clip 02y")), -1);
    EXPECT_EQ(caseInsensitiveCompareWithNumber(q("abc.mov"), q("abc.mp4")), 0);
    // Forced ordering: differing only in case still gives a strict order, both ways.
    const int c = caseInsensitiveCompareWithNumber(q("abc"), q("ABC"));
    EXPECT_NE(c, 0);
    EXPECT_EQ(caseInsensitiveCompareWithNumber(q("ABC"), q("abc")), -c);
    // Width-insensitive: full-width digits count as digits.
    EXPECT_EQ(caseInsensitiveCompareWithNumber(q("take \uFF19"), q("take 10")), -1);
    EXPECT_EQ(localizedStandardCompareWithoutPathExt(q("Clip 9.mov"), q("Clip 10.mov")), -1);
    EXPECT_EQ(localizedStandardCompareWithoutPathExt(q("b.mov"), q("B.txt")), 0);
}

TEST(RegularExpressions, MatchesTemplatesAndBadPatterns)
{
    EXPECT_EQ(rangesOfRegexString(q("a1b22c333"), q("\\d+")), (QList<TextRange>{{1, 1}, {3, 2}, {6, 3}}));
    EXPECT_TRUE(rangesOfRegexString(q("abc"), QString()).isEmpty());
    EXPECT_TRUE(rangesOfRegexString(q("abc"), q("(unclosed")).isEmpty());

    EXPECT_EQ(stringByReplacingOccurancesOfRegexString(q("10:20"), q("(\\d+):(\\d+)"), q("$2-$1")),
              q("20-10"));
    EXPECT_EQ(stringByReplacingOccurancesOfRegexString(q("ab"), q("(a)"), q("\\$1[$0]")), q("$1[a]b"));
    EXPECT_EQ(stringByReplacingOccurancesOfRegexString(q("ab"), q("a"), q("$9")), q("b"));
    EXPECT_EQ(stringByReplacingOccurancesOfRegexString(q("abc"), q("(unclosed"), q("x")), q("abc"));
    EXPECT_EQ(stringByReplacingOccurancesOfRegexString(q("abc"), q("b"), QString()), q("abc"));
}

TEST(ArrayAdditions, ReverseRemoveRepeat)
{
    const QVariantList list{1, q("a"), 1, 2};
    EXPECT_EQ(reversedArray(list), (QVariantList{2, 1, q("a"), 1}));
    EXPECT_EQ(arrayByRemovingObject(list, QVariant(1)), (QVariantList{q("a"), 2}));
    EXPECT_EQ(myMutableArrayWithObject(QVariant(q("x")), 3), (QVariantList{q("x"), q("x"), q("x")}));
    EXPECT_TRUE(myMutableArrayWithObject(QVariant(1), -1).isEmpty());
}
