#include "core/text/DateUtilities.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace
{
// The shared formatters take the locale and zone current at their first use: fix both first.
struct FixedZone : ::testing::Environment {
    void SetUp() override
    {
        qputenv("TZ", "Europe/Zurich");
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
};
[[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new FixedZone);
} // namespace

TEST(DateUtilities, StoredAndDescriptionForms)
{
    const QDateTime date(QDate(2024, 3, 9), QTime(21, 5, 7), QTimeZone("Europe/Zurich"));
    const QString stored = DateUtilities::string(date);
    EXPECT_EQ(stored, QStringLiteral("Saturday\t2024-03-09\t21:05:07"));
    EXPECT_EQ(DateUtilities::dateFromString(stored), date);
    EXPECT_EQ(DateUtilities::localDescription(date), stored);
    EXPECT_EQ(DateUtilities::descriptionString(date), QStringLiteral("24-03-09 21:05:07"));

    EXPECT_FALSE(DateUtilities::dateFromString(QStringLiteral("24-03-09 21:05:07")).isValid());
    EXPECT_FALSE(DateUtilities::dateFromString(QString()).isValid());
    EXPECT_EQ(DateUtilities::string(QDateTime()), QString());
}
