/*
 * Checks how tokens are made, stored, listed and expanded, with exact expected texts. The fixture
 * fixes the clock, zone and locale before each test, so date tokens have one right answer, and
 * puts the system clock back afterwards. Tests build elements with tok, expand them through the
 * stringValueWithTokens overloads and compare the result, once as plain text and often again as a
 * file name. The last test covers the list helpers.
 */
#include "core/tokens/QLNToken.h"
#include "core/tokens/TokenArrayAdditions.h"
#include "platform/testing/TestStrings.h"

#include <QTimeZone>
#include <atomic>
#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace
{

// With the display name left empty, a token that wrongly fell back to it would expand to nothing
// and fail the comparison.
QVariant tok(const char* code, const char* display = "")
{
    return QVariant::fromValue(QLNToken::tokenWithCode(q(code), q(display)));
}

// A Saturday evening with one-digit day, month, minute and second, so padded and unpadded patterns
// differ. It lies in week 10 of the en_US calendar, where weeks begin on Sunday: week 1 holds 1
// January and week 10 runs from 3 to 9 March.
const QDateTime kNow(QDate(2024, 3, 9), QTime(21, 5, 7), QTimeZone("Europe/Zurich"));

// Date tokens write in the current locale and zone: fix both, and the clock, for every test.
class TokenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("TZ", "Europe/Zurich");
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        QLNToken::setClock([] { return kNow; });
    }
    // The clock is shared by the whole process, so leaving the fixed one installed would change
    // the dates of whatever runs next.
    void TearDown() override { QLNToken::setClock(nullptr); }

    // Several values hold characters that expansion must handle: ";" in the timecode, blanks and a
    // sign around the elapsed time, letters before the start timecode and a slash in the preset
    // name.
    static QLNTokenValues allValues()
    {
        QLNTokenValues v;
        v.sourceName = q("Cam A");
        v.destinationName = q("Main");
        v.AVPresetName = q("ProRes 422/HQ");
        v.folderName = q("Day 1");
        v.reelName = q("R1");
        v.recordingName = q("Rec");
        v.counter = 7;
        v.timecodeString = q("10:00:00;12");
        v.elapsedTimecodeString = q(" +00:01:02:03 ");
        v.startTimecodeString = q("TC 01:00:00:00");
        v.endTimecodeString = q("01:00:10:00");
        v.durationString = q("00:00:10:00");
        v.inputName = q("Input 1");
        v.sessionName = q("Final");
        v.templateName = q("Tpl");
        v.clipName = q("Goal");
        return v;
    }
};

} // namespace

TEST_F(TokenTest, EveryCodeExpandsWithAndWithoutValues)
{
    // The last column is what an empty QLNTokenValues gives. Dates do not depend on the values and
    // stay the same, and the counter starts at 0.
    const struct {
        const char* code;
        const char* withValues;
        const char* withValuesAsFileName;
        const char* withoutValues;
    } cases[] = {
        {"$$Timecode", "10:00:00;12", "10-00-00-12", "UnknownTimecode"},
        {"$$Elapsed", "00:01:02:03", "00-01-02-03", "UnknownElapsedTimecode"},
        {"$$Day", "09", "09", "09"},
        {"$$Week", "10", "10", "10"},
        {"$$Month", "03", "03", "03"},
        {"$$Year", "2024", "2024", "2024"},
        {"$$Hour", "21", "21", "21"},
        {"$$Minute", "05", "05", "05"},
        {"$$Second", "07", "07", "07"},
        {"$$SourceName", "Cam A", "Cam A", "UnknownSourceName"},
        {"$$DestinationName", "Main", "Main", "UnknownDestinationName"},
        {"$$RecordingName", "Rec", "Rec", "UnknownRecordingName"},
        {"$$WhiteSpace", " ", " ", " "},
        {"$$Dash", "-", "-", "-"},
        {"$$Counter", "7", "7", "0"},
        {"$$FolderName", "Day 1", "Day 1", "UnknownFolderName"},
        {"$$AVPresetName", "ProRes 422_HQ", "ProRes 422_HQ", "UnknownAVPresetName"},
        {"$$CodecName", "Codec", "Codec", "Codec"},
        {"$$Reel", "R1", "R1", "UnknownReelName"},
        {"$$StartTimecode", "01:00:00:00", "01-00-00-00", "UnknownStartTimecode"},
        {"$$EndTimecode", "01:00:10:00", "01-00-10-00", "UnknownEndTimecode"},
        {"$$Duration", "00:00:10:00", "00-00-10-00", "UnknownDuration"},
        {"$$InputName", "Input 1", "Input 1", "UnknownInputName"},
        {"$$SessionName", "Final", "Final", "UnknownSessionName"},
        {"$$TemplateName", "Tpl", "Tpl", "UnknownTemplateName"},
        {"$$ClipName", "Goal", "Goal", "UnknownClipName"},
    };
    for (const auto& c : cases) {
        // Every token is given the display name "Codec", yet just "$$CodecName" may show it. A
        // code that lost its branch in the expansion would show "Codec" too and fail.
        const QVariantList tokens{tok(c.code, "Codec")};
        EXPECT_EQ(QLNToken::stringValueWithTokens(tokens, allValues(), false), q(c.withValues)) << c.code;
        EXPECT_EQ(QLNToken::stringValueWithTokens(tokens, allValues(), true), q(c.withValuesAsFileName))
            << c.code;
        EXPECT_EQ(QLNToken::stringValueWithTokens(tokens, QLNTokenValues{}, false), q(c.withoutValues))
            << c.code;
    }
}

TEST_F(TokenTest, FormatsOfDateAndCounterTokens)
{
    // The counter rows cover the reading of the width: "0", "-4", "abc" and an empty format all
    // mean no padding, while the blank in " 2" is skipped. 45678 is wider than its three digits
    // and must not be cut.
    const struct {
        const char* code;
        quint64 counter;
        const char* expected;
    } cases[] = {
        {"$$Counter#1", 7, "7"},
        {"$$Counter#3", 7, "007"},
        {"$$Counter#3", 45678, "45678"},
        {"$$Counter#6", 0, "000000"},
        {"$$Counter#0", 7, "7"},
        {"$$Counter#-4", 7, "7"},
        {"$$Counter#abc", 7, "7"},
        {"$$Counter#", 7, "7"},
        {"$$Counter# 2", 7, "07"},
        {"$$Day#d", 0, "9"},
        {"$$Day#dd", 0, "09"},
        {"$$Day#EEE", 0, "Sat"},
        {"$$Day#EEEE", 0, "Saturday"},
        {"$$Month#M", 0, "3"},
        {"$$Month#MM", 0, "03"},
        {"$$Month#MMM", 0, "Mar"},
        {"$$Month#MMMM", 0, "March"},
        {"$$Year#yy", 0, "24"},
        {"$$Year#yyyy", 0, "2024"},
        {"$$Hour#h a", 0, "9 PM"},
        {"$$Week#w", 0, "10"},
        {"$$Second#ss.SSS", 0, "07.000"},
        // Any formatted token other than the counter is a date; malformed patterns give what ICU
        // makes of them: an open quote is literal text, letters that are no field give "".
        {"$$ClipName#yyyy", 0, "2024"},
        {"$$Year#'open", 0, "open"},
        {"$$Year#jjj", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            QLNToken::stringValueWithTokens({tok(c.code)}, c.counter, std::nullopt, std::nullopt, false),
            q(c.expected))
            << c.code;

    // A counter format asks for at most 64 digits.
    const QString wide = QLNToken::stringValueWithTokens({tok("$$Counter#100000000")}, 5, {}, {}, false);
    // 63 zeros and the digit 5 make exactly 64 characters, whatever larger width was asked for.
    EXPECT_EQ(wide, QString(63, u'0') + q("5"));
}

TEST_F(TokenTest, MakingLoadingAndMenus)
{
    const QLNToken year = QLNToken::tokenWithCode(q("$$Year#yy"), q("ignored"));
    // The name inside the code wins over the "ignored" that was passed in.
    EXPECT_EQ(year.displayName(), q("Year"));
    EXPECT_EQ(year.formatter(), q("yy"));
    EXPECT_EQ(year.codeName(), q("$$Year#yy"));

    // Defaults only for the date parts and the counter; the code name is left alone.
    EXPECT_EQ(QLNToken::tokenWithCode(q("$$Week"), q("Week")).formatter(), q("ww"));
    // The format is filled in without being written back into the code name, so a plain
    // "$$Counter" stays as it was.
    EXPECT_EQ(QLNToken::tokenWithCode(q("$$Counter"), q("Counter")).formatter(), q("1"));
    EXPECT_EQ(QLNToken::tokenWithCode(q("$$Counter"), q("Counter")).codeName(), q("$$Counter"));
    EXPECT_FALSE(QLNToken::tokenWithCode(q("$$ClipName"), q("ClipName")).formatter());
    // Two "#" are no format.
    const QLNToken odd = QLNToken::tokenWithCode(q("$$Year#y#y"), q("Shown"));
    EXPECT_EQ(odd.displayName(), q("Shown"));
    EXPECT_FALSE(odd.formatter());

    // Loaded from a dictionary without "formatter": no default, so the display name is written.
    const QLNToken loaded(QVariantMap{{q("codeName"), q("$$Year")}, {q("displayName"), q("Year")}});
    EXPECT_FALSE(loaded.formatter());
    EXPECT_EQ(QLNToken::stringValueWithTokens({QVariant::fromValue(loaded)}, 0, {}, {}, false), q("Year"));
    // The round trip works because the format is stored under its own key; loading does not parse
    // it out of the code name.
    EXPECT_EQ(QLNToken(year.dictionary()), year);
    // QVariantMap keeps its keys sorted, so "codeName" comes before "displayName" whatever the
    // order of insertion.
    EXPECT_EQ(loaded.dictionary().keys(), (QStringList{q("codeName"), q("displayName")}));
    // Values of the wrong type are not taken.
    EXPECT_EQ(QLNToken(QVariantMap{{q("codeName"), 5}, {q("formatter"), QVariantList{}}}), QLNToken());

    QLNToken menuYear = QLNToken::tokenWithCode(q("$$Year"), q("Year"));
    const auto choices = menuYear.tokenMenu();
    // An assertion that ends the test, since first() must not be called on an empty list.
    ASSERT_EQ(choices.size(), 2);
    EXPECT_EQ(choices.first(), (QLNToken::MenuChoice{q("16"), q("yy")}));
    // Sets the format to "yy" and rebuilds the code from the display name "Year", which is why
    // this token needs a proper display name.
    menuYear.tokenMenuAction(choices.first().format);
    EXPECT_EQ(menuYear.codeName(), q("$$Year#yy"));
    EXPECT_EQ(menuYear.tokenMenu().size(), 2); // still found by the code up to "#"
    EXPECT_EQ(QLNToken::tokenWithCode(q("$$Counter#3"), {}).tokenMenu().at(2),
              (QLNToken::MenuChoice{q("001"), q("3")}));
    EXPECT_EQ(QLNToken::tokenWithCode(q("$$Day"), q("Day")).tokenMenu().size(), 4);
    EXPECT_EQ(QLNToken::tokenWithCode(q("$$Month"), q("Month")).tokenMenu().size(), 4);
    // The hour has a default format but offers no menu.
    EXPECT_TRUE(QLNToken::tokenWithCode(q("$$Hour"), q("Hour")).tokenMenu().isEmpty());
}

TEST_F(TokenTest, NamesJoinElementsAndStayOneFileName)
{
    // The number 42 is neither text nor token and must leave no trace in the name.
    const QVariantList tokens{q("Clip "), tok("$$ClipName", "ClipName"), 42, tok("$$Dash"),
                              tok("$$Counter#2")};
    // The parts are "Clip ", "Goal: 2.0", nothing for 42, "-" and the counter 3 in two digits,
    // "03". Colon and dot stay because no file name is asked for.
    EXPECT_EQ(QLNToken::stringValueWithTokens(tokens, 3, q("01:00:00:00"), q("01:00:05:00"), q("5"), q("In"),
                                              q("S"), q("Goal: 2.0"), false),
              q("Clip Goal: 2.0-03"));
    EXPECT_EQ(QLNToken::stringValueWithTokens(tokens, 3, {}, {}, {}, {}, {}, q("Goal: 2.0"), true),
              q("Clip Goal_ 2_0-03"));

    // An empty name stays empty; no name gives the placeholder.
    QLNTokenValues empty;
    // A null QString assigned to the optional still makes it set, so no placeholder is written.
    empty.sourceName = QString();
    EXPECT_EQ(QLNToken::stringValueWithTokens({tok("$$SourceName")}, empty, false), QString());
    EXPECT_EQ(QLNToken::stringValueWithTokens({tok("$$SourceName")}, QLNTokenValues{}, false),
              q("UnknownSourceName"));

    // The same text goes into every string parameter, so each token meets it whichever one it
    // reads. Path separators and dots must be gone from the result.
    for (const char* hostile : {"../../etc/passwd", "/abs", "a/b", "..", ".", "x\\..\\y"}) {
        for (const char* token : {"$$ClipName", "$$SessionName"}) {
            const QString name =
                QLNToken::stringValueWithTokens({tok(token)}, 0, q(hostile), q(hostile), q(hostile),
                                                q(hostile), q(hostile), q(hostile), true);
            EXPECT_FALSE(name.contains(u'/') || name.contains(u'.') || name.contains(u'\\'))
                << name.toStdString();
            // Names made of dots alone, such as "..", must be replaced character by character and
            // not simply vanish.
            EXPECT_FALSE(name.isEmpty());
        }
    }
    // The null character is added as a QChar because a C string would end there. It and the slash
    // each become "_", hence two in the result.
    const QString withNul = q("a") + QChar(u'\0') + q("/b");
    EXPECT_EQ(QLNToken::stringValueWithTokens({tok("$$ClipName")}, 0, {}, {}, {}, {}, {}, withNul, true),
              q("a__b"));
    // A date pattern may hold separators too.
    EXPECT_EQ(QLNToken::stringValueWithTokens({tok("$$Day#dd/MM/yy")}, 0, {}, {}, true), q("09_03_24"));
}

TEST_F(TokenTest, EachDateTokenReadsTheClock)
{
    // Static storage lets the lambda use the counter without capturing it. It is reset because its
    // value would otherwise carry over when the test is repeated in one process.
    static std::atomic<int> reads{0};
    reads = 0;
    // The increment comes after the read: the first call adds 0 seconds and gives 07, the second
    // adds 1 and gives 08.
    QLNToken::setClock([] { return kNow.addSecs(reads++); });
    EXPECT_EQ(QLNToken::stringValueWithTokens({tok("$$Second"), q("/"), tok("$$Second")}, 0, {}, {}, false),
              q("07/08"));
    // One read for each date token and none for the literal "/".
    EXPECT_EQ(reads, 2);
}

TEST_F(TokenTest, TokenArrays)
{
    // One element of each kind: literal text, a token with a format, one without, and a number
    // that the helpers must skip.
    const QVariantList tokens{q("A"), tok("$$Counter#3"), tok("$$RecordingName", "RecordingName"), 5};
    EXPECT_TRUE(containsToken(tokens, q("$$Counter")));
    EXPECT_TRUE(containsToken(tokens, q("$$RecordingName")));
    EXPECT_FALSE(containsToken(tokens, q("$$Year")));
    EXPECT_FALSE(containsToken({q("$$Counter")}, q("$$Counter"))); // a string is no token
    // The first 3 belongs to the code name and the second is the format appended after the dot.
    EXPECT_EQ(tokenStringArray(tokens), (QStringList{q("A"), q("$$Counter#3.3"), q("$$RecordingName")}));
    EXPECT_EQ(tokenString(tokens), q("A$$Counter#3.3$$RecordingName"));

    const QVariantList made = arrayWithStringTokens({q("$$Year"), q("-"), q("$$ClipName")});
    // Stops the test before the indexed reads below if an element is missing.
    ASSERT_EQ(made.size(), 3);
    EXPECT_EQ(made.at(0).value<QLNToken>().displayName(), q("Year"));
    // The strings pass through the parsing constructor, so a bare "$$Year" has its default format
    // and the last check gets 2024 from the fixed clock.
    EXPECT_EQ(made.at(0).value<QLNToken>().formatter(), q("yyyy"));
    EXPECT_EQ(made.at(1), QVariant(q("-")));
    EXPECT_EQ(QLNToken::stringValueWithTokens(made, 0, {}, {}, {}, {}, {}, q("Goal"), false), q("2024-Goal"));
}
