/*
 * Runs a table of variants through isNumberVariant under each pairing of its boolean and character
 * settings. The expected answer is worked out from the kind given in the row, so 17 rows make 68
 * checks.
 */
#include "platform/foundation/VariantNumbers.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

namespace
{

// Every kind of value under the four rules: integers and reals always count, text never,
// booleans and characters only when the caller says so.
TEST(VariantNumbers, EachCallerDecidesOnBooleansAndCharacters)
{
    // Always and Never ignore both settings, Boolean follows only the first and Character only the
    // second.
    enum Kind { Always, Boolean, Character, Never };
    const struct {
        QVariant value;
        Kind kind;
    } cases[] = {
        {QVariant(int(1)), Always},
        {QVariant(uint(1)), Always},
        {QVariant(qlonglong(-1)), Always},
        {QVariant(qulonglong(1)), Always},
        {QVariant::fromValue(short(1)), Always},
        {QVariant::fromValue(ushort(1)), Always},
        {QVariant::fromValue(long(1)), Always},
        {QVariant::fromValue(ulong(1)), Always},
        {QVariant(1.5), Always},
        {QVariant(1.5f), Always},
        {QVariant(true), Boolean},
        {QVariant::fromValue(char('a')), Character},
        {QVariant::fromValue((signed char)(1)), Character},
        {QVariant::fromValue((unsigned char)(1)), Character},
        {QVariant(QStringLiteral("1")), Never},
        {QVariant(QByteArray("1")), Never},
        {QVariant(), Never},
    };
    for (const auto& c : cases) {
        // Many rows hold the same 1, so the type name is what tells them apart in a failure
        // message.
        SCOPED_TRACE(c.value.metaType().name());
        for (const auto booleans : {VariantBooleans::AreNumbers, VariantBooleans::AreNotNumbers})
            for (const auto characters : {VariantCharacters::AreNumbers, VariantCharacters::AreNotNumbers}) {
                // With booleans counted and characters not, true is expected to be a number and
                // 'a' is not.
                const bool expected = c.kind == Always ||
                                      (c.kind == Boolean && booleans == VariantBooleans::AreNumbers) ||
                                      (c.kind == Character && characters == VariantCharacters::AreNumbers);
                EXPECT_EQ(isNumberVariant(c.value, booleans, characters), expected);
            }
    }
}

} // namespace
