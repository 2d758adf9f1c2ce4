/*
 * Builds metadata items from plain values and checks the type, text, copy and coded map they give
 * back. Items come from two factories: one picks the type from the value, the other rebuilds an
 * item from the map that encoding produced, and both return null when they cannot. A token item
 * holds its token list and a filled-in text side by side, and several tests follow which of the
 * two survives a step. Date text depends on process-wide locale and zone, so the tests that need
 * fixed text set both through a scoped helper.
 */
#include "recorder/metadata/QLNMetadataItem.h"

#include "core/tokens/QLNToken.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <thread>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace
{
// Mixes token objects with a plain separator string, so storing, copying and decoding are checked
// on both kinds of element.
const QVariantList kTokens{QVariant::fromValue(QLNToken::tokenWithCode(QLNToken::SourceName, "SourceName")),
                           QStringLiteral("_"),
                           QVariant::fromValue(QLNToken::tokenWithCode(QStringLiteral("$$Year#yy"), "Year"))};

// Sets the process's ICU locale and TZ for one test, then puts them back.
class LocaleAndZone
{
public:
    // The old locale and zone are saved in the initialiser list, before the body changes either.
    // Both settings belong to the whole process, so two of these must not overlap on different
    // threads.
    LocaleAndZone(const char* locale, const char* zone)
        : m_locale(icu::Locale::getDefault()), m_tz(qgetenv("TZ"))
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        qputenv("TZ", zone);
    }
    ~LocaleAndZone()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(m_locale, status);
        // A null array means TZ was not set at all. Putting back an empty string instead would
        // leave the variable set, which is a different state.
        if (m_tz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_tz);
    }

private:
    icu::Locale m_locale;
    QByteArray m_tz;
};
} // namespace

TEST(QLNMetadataItem, TheValueDecidesTheType)
{
    const QDateTime date(QDate(2024, 3, 1), QTime(14, 5, 9), QTimeZone::utc());
    // A bool counts as a number and a string list as a token list.
    const std::tuple<QVariant, uint64_t> cases[] = {
        {QStringLiteral("Camera A"), QLNMetadataItem::String},
        {QVariant(42), QLNMetadataItem::Number},
        {QVariant(2.5), QLNMetadataItem::Number},
        {QVariant(true), QLNMetadataItem::Number},
        {QVariant(qulonglong(7)), QLNMetadataItem::Number},
        {QVariant(date), QLNMetadataItem::Date},
        {QVariant(kTokens), QLNMetadataItem::TokenList},
        {QVariant(QStringList{"a", "b"}), QLNMetadataItem::TokenList},
    };
    for (const auto& [value, type] : cases) {
        const auto item = QLNMetadataItem::initWithKey(QStringLiteral("k"), value);
        // The factory returns null for a value it does not take, so this has to stop the test
        // before the pointer is used.
        ASSERT_TRUE(item) << value.typeName();
        EXPECT_EQ(item->valueType(), type) << value.typeName();
        EXPECT_EQ(item->key(), QStringLiteral("k"));
        // A token list comes back as a variant list whatever list type went in: the string list
        // "a", "b" is expected as a variant list of two strings, hence the conversion before
        // comparing.
        EXPECT_EQ(item->value(), type == QLNMetadataItem::TokenList ? QVariant(value.toList()) : value);
    }
    // Refused values give a null item. A date without a time is among them, although a date with a
    // time is accepted.
    for (const QVariant& none : {QVariant(QVariantMap{{"a", 1}}), QVariant(), QVariant(QByteArray("x")),
                                 QVariant(QDate(2024, 3, 1))})
        EXPECT_FALSE(QLNMetadataItem::initWithKey(QStringLiteral("k"), none)) << none.typeName();
}

TEST(QLNMetadataItem, TextOfEachType)
{
    EXPECT_EQ(QLNMetadataItem::initWithKey("k", QStringLiteral("text"))->stringValue(),
              QStringLiteral("text"));
    EXPECT_TRUE(
        QLNMetadataItem::initWithKey("k", 12)->stringValue().isNull()); // writers take the number's text

    const auto tokens = QLNMetadataItem::initWithKey("k", kTokens);
    EXPECT_TRUE(tokens->stringValue().isNull());
    // Filling in the text leaves the token list as it was; the item then carries both.
    tokens->setStringValue(QStringLiteral("Cam1_24"));
    EXPECT_EQ(tokens->stringValue(), QStringLiteral("Cam1_24"));
    EXPECT_EQ(tokens->tokenValues(), kTokens);

    const auto unknown = QLNMetadataItem::initWithKey("k", QStringLiteral("x"));
    // The item still holds "x", but under a type that has no value it reports neither value nor
    // text, and copying it gives null.
    unknown->setValueType(9);
    EXPECT_FALSE(unknown->value().isValid());
    EXPECT_TRUE(unknown->stringValue().isNull());
    EXPECT_FALSE(unknown->copy());
}

TEST(QLNMetadataItem, DateTextFollowsTheLocaleAndZoneWhenAsked)
{
    // One item serves both blocks, so its text must be worked out from the settings in force at
    // each call, not fixed at creation.
    const auto item =
        QLNMetadataItem::initWithKey("date", QDateTime(QDate(2024, 3, 1), QTime(14, 5, 9), QTimeZone::utc()));
    {
        LocaleAndZone env("en_US", "UTC");
        const QString text = item->stringValue();
        // Only the start and the clock digits are compared, because the words and spaces around
        // them can differ between ICU releases.
        EXPECT_TRUE(text.startsWith(QStringLiteral("March 1, 2024"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QStringLiteral("2:05:09"))) << qPrintable(text);
    }
    {
        // The first block has already ended and restored its settings. Berlin is one hour ahead of
        // UTC on 1 March, so 14:05:09 UTC reads 15:05:09.
        LocaleAndZone env("de_DE", "Europe/Berlin");
        const QString text = item->stringValue();
        EXPECT_TRUE(text.startsWith(QStringLiteral("1. März 2024"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QStringLiteral("15:05:09"))) << qPrintable(text);
    }
}

TEST(QLNMetadataItem, CopyKeepsTheValueButNotAFilledInTokenText)
{
    const auto tokens = QLNMetadataItem::initWithKey("name", kTokens);
    tokens->setStringValue(QStringLiteral("filled"));
    const auto copy = tokens->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), tokens.get());
    EXPECT_EQ(copy->key(), QStringLiteral("name"));
    EXPECT_EQ(copy->tokenValues(), kTokens);
    // The text belongs to the item it was filled in on. A copy starts with none, so whoever uses
    // the copy has to fill it in again.
    EXPECT_TRUE(copy->stringValue().isNull());

    const auto number = QLNMetadataItem::initWithKey("n", 3.5);
    EXPECT_EQ(number->copy()->numberValue(), QVariant(3.5));
}

TEST(QLNMetadataItem, CodedFormRoundTripsEveryType)
{
    const QDateTime date(QDate(2024, 3, 1), QTime(14, 5, 9), QTimeZone::utc());
    const auto tokens = QLNMetadataItem::initWithKey("t", kTokens);
    tokens->setStringValue(QStringLiteral("Cam1_24"));
    for (const auto& item :
         {QLNMetadataItem::initWithKey("s", QStringLiteral("text")), QLNMetadataItem::initWithKey("n", 7),
          QLNMetadataItem::initWithKey("d", date), tokens}) {
        const QVariantMap coded = item->encodeWithCoder();
        const auto back = QLNMetadataItem::initWithCoder(coded);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->key(), item->key());
        EXPECT_EQ(back->valueType(), item->valueType());
        EXPECT_EQ(back->value(), item->value());
        // Comparing the whole map a second time also covers entries that have no check of their
        // own above, such as the filled-in text.
        EXPECT_EQ(back->encodeWithCoder(), coded);
    }
    EXPECT_EQ(QLNMetadataItem::initWithCoder(tokens->encodeWithCoder())->stringValue(),
              QStringLiteral("Cam1_24"));
}

TEST(QLNMetadataItem, DecodingTakesOnlyTheValueKeysOfItsType)
{
    // A string item's coded form carrying a number and tokens: only the string is taken.
    auto coded = QVariantMap{
        {"key", "k"}, {"valueType", 0}, {"stringValue", "s"}, {"numberValue", 5}, {"tokenValues", kTokens}};
    auto item = QLNMetadataItem::initWithCoder(coded);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->stringValue(), QStringLiteral("s"));
    EXPECT_FALSE(item->numberValue().isValid());
    EXPECT_TRUE(item->tokenValues().isEmpty());

    // Another type decodes with key and type alone.
    item = QLNMetadataItem::initWithCoder({{"key", "k"}, {"valueType", 5}, {"stringValue", "s"}});
    // Unlike creation from a value, decoding accepts a type it has no value for. The stored text
    // is dropped and the type number kept.
    ASSERT_TRUE(item);
    EXPECT_EQ(item->valueType(), 5u);
    EXPECT_TRUE(item->stringValue().isNull());

    // Values of the wrong kind are refused, as a secure decode refuses classes it was not allowed.
    item = QLNMetadataItem::initWithCoder({{"key", "k"},
                                           {"valueType", 3},
                                           {"tokenValues", QVariantList{"a", QVariantMap{{"x", 1}}}},
                                           {"stringValue", 4}});
    ASSERT_TRUE(item);
    // One map among the tokens empties the whole list; the valid "a" beside it is not kept.
    EXPECT_TRUE(item->tokenValues().isEmpty());
    EXPECT_TRUE(item->stringValue().isNull());
    item = QLNMetadataItem::initWithCoder({{"key", 1}, {"valueType", 2}, {"dateValue", "2024-03-01"}});
    ASSERT_TRUE(item);
    // A key of the wrong kind becomes null without failing the decode, and a date given as text is
    // not converted.
    EXPECT_TRUE(item->key().isNull());
    EXPECT_FALSE(item->dateValue().isValid());

    // The type is what decoding cannot do without: when it is missing or does not read as a
    // number, no item is made.
    EXPECT_FALSE(QLNMetadataItem::initWithCoder({{"key", "k"}}));
    EXPECT_FALSE(QLNMetadataItem::initWithCoder({{"key", "k"}, {"valueType", "zero"}}));
}

TEST(QLNMetadataItem, DateTextFromManyThreadsAtOnce)
{
    const auto item = QLNMetadataItem::initWithKey("date", QDateTime::currentDateTimeUtc());
    // Taken on this thread before the others start, as the reference for their 4 × 200 calls.
    const QString expected = item->stringValue();
    std::vector<std::thread> threads;
    std::atomic<int> differing{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each mismatch adds 1 to the atomic counter, which is checked once after the threads
            // end.
            for (int i = 0; i < 200; ++i)
                differing += item->stringValue() != expected;
        });
    // The threads use locals of this test by reference, so they must be joined before those go out
    // of scope and before the counter is read.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(differing.load(), 0);
}
