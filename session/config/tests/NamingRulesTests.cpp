/*
 * Pins down the naming and validation rules of a session as tables of inputs and expected results.
 * The cases cover file name cleaning, the recognition and copying of tokens, and the
 * QLNSessionConfig functions that check settings, build names, pick a free package path and word
 * the summaries. Most cases call a function directly and compare its result; the package name test
 * also needs real folders on disk, because the name depends on what already exists there.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/testing/TestStrings.h"
#include "session/config/QLNFileNameFormatter.h"
#include "session/config/QLNSessionConfig.h"
#include "session/config/QLNTokenController.h"

namespace
{

// Builds an element directly, without the recognition step of QLNTokenController, so a test
// chooses code and name independently.
QVariant token(const char* code, const char* name)
{
    return QVariant::fromValue(QLNToken::tokenWithCode(q(code), q(name)));
}

TEST(FileNameFormatter, CleansForbiddenCharactersAndALeadingDot)
{
    // Each forbidden character gets its own underscore and runs are not merged: the eleven
    // characters of the "[x]" case give eleven back. A dot is replaced only at the start, so
    // "take.final" is unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"a/b:c?.mov", "a_b_c_.mov"},
        {".hidden", "_hidden"},
        {"take.final", "take.final"},
        {"[x]~<y>\\|*\"", "_x___y_____"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(QLNFileNameFormatter::stringForObjectValue(q(in)), q(out)) << in;
    // A value that is not a string has no file name form, which is reported as an empty optional
    // and not as an empty string.
    EXPECT_FALSE(QLNFileNameFormatter::stringForObjectValue(42).has_value());
    QVariant object;
    // The way back does no cleaning: "a/b" is accepted and stored with its slash, so only the
    // formatted form has the underscores.
    EXPECT_TRUE(QLNFileNameFormatter::getObjectValue(&object, q("a/b")));
    EXPECT_EQ(object.toString(), q("a/b"));
}

TEST(FileNameFormatter, PackageNamesStayOnePathComponent)
{
    // In "../x" the first dot and the slash are replaced and the second dot stays, giving "_._x",
    // which can no longer climb out of a folder. The NUL case is joined from QStrings because a C
    // string would end at the NUL.
    const std::pair<QString, QString> cases[] = {
        {q("../x"), q("_._x")},
        {q("a/b"), q("a_b")},
        {q("."), q("_")},
        {q(".."), q("_.")},
        {q("a") + QChar(u'\0') + q("b"), q("a_b")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(QLNFileNameFormatter::safePathComponent(in), out) << in.toStdString();
}

TEST(TokenController, TypedStringsBecomeTokensOnlyForKnownCodes)
{
    const QLNTokenController c;
    ASSERT_EQ(c.tokens().size(), 15);

    const QVariant month = c.representedObjectForEditingString(q("$$Month#MM"));
    ASSERT_EQ(month.metaType(), QMetaType::fromType<QLNToken>());
    EXPECT_EQ(month.value<QLNToken>().codeName(), q("$$Month#MM"));
    EXPECT_EQ(c.displayStringForRepresentedObject(month), q("Month"));
    EXPECT_EQ(c.styleForRepresentedObject(month), QLNTokenController::RoundedTokenStyle);
    EXPECT_TRUE(c.hasMenuForRepresentedObject(month));

    const QVariant take = c.representedObjectForEditingString(q("Take"));
    EXPECT_EQ(take.typeId(), QMetaType::QString);
    EXPECT_EQ(c.styleForRepresentedObject(take), QLNTokenController::PlainTextTokenStyle);
    EXPECT_FALSE(c.hasMenuForRepresentedObject(take));

    // An unknown code is drawn like a token but remains a string, so its display text keeps the
    // "$$".
    const QVariant foo = c.representedObjectForEditingString(q("$$Foo"));
    EXPECT_EQ(foo.typeId(), QMetaType::QString);
    EXPECT_EQ(c.styleForRepresentedObject(foo), QLNTokenController::RoundedTokenStyle);
    EXPECT_EQ(c.displayStringForRepresentedObject(foo), q("$$Foo"));

    // A known code as prefix is enough.
    const QVariant yearly = c.representedObjectForEditingString(q("$$Yearly"));
    ASSERT_EQ(yearly.metaType(), QMetaType::fromType<QLNToken>());
    EXPECT_EQ(yearly.value<QLNToken>().displayName(), q("Yearly"));
}

TEST(TokenController, PasteboardTextJoinsPiecesWithGraveAccents)
{
    const QLNTokenController c;
    // The trailing 7 is neither token nor string. It is left out without an extra separator, so
    // four elements go out and three come back.
    const QVariantList copied{token("$$Year", "Year"), q("-"), token("$$Month", "Month"), 7};
    const QString text = c.pasteboardStringForRepresentedObjects(copied);
    EXPECT_EQ(text, q("$$Year`-`$$Month"));
    const QVariantList pasted = c.representedObjectsForPasteboardString(text);
    ASSERT_EQ(pasted.size(), 3);
    EXPECT_EQ(pasted[0].value<QLNToken>().codeName(), q("$$Year"));
    EXPECT_EQ(pasted[1].toString(), q("-"));
    EXPECT_EQ(c.displayStringForRepresentedObject(pasted[2]), q("Month"));
    // A format chosen from the menu travels with the code.
    EXPECT_EQ(c.pasteboardStringForRepresentedObjects({token("$$Year#yy", "Year")}), q("$$Year#yy"));
}

TEST(TokenController, PalettesOfferTheTokensOfTheirKind)
{
    auto all = [](bool session) {
        QStringList out;
        for (const QStringList& row : QLNTokenController::paletteRows(session))
            out += row;
        return out;
    };
    // The rows are flattened because the checks below ask only whether a code is offered at all,
    // not in which row it stands.
    const QStringList session = all(true), exports = all(false);
    EXPECT_EQ(QLNTokenController::paletteRows(true).size(), 3);
    EXPECT_EQ(QLNTokenController::paletteRows(false).size(), 4);
    for (const QString& code : {QLNToken::InputName, QLNToken::ClipName, QLNToken::StartTimecode,
                                QLNToken::EndTimecode, QLNToken::Duration})
        EXPECT_FALSE(session.contains(code)) << code.toStdString();
    EXPECT_TRUE(session.contains(QLNToken::TemplateName));
    EXPECT_FALSE(exports.contains(QLNToken::TemplateName));
    EXPECT_TRUE(exports.contains(QLNToken::ClipName));
}

TEST(SessionConfigRules, ValidationListsExactlyTheMissingSettings)
{
    // The values are positional, in the order in which missing settings are listed: name, folder,
    // codec, mode, transport. Only the name is empty here, so it is the only one reported.
    QLNSessionConfig::ValidationInput in{q(""), q("/tmp"), q("Apple ProRes 422"), true, q("Single Link")};
    EXPECT_EQ(QLNSessionConfig::missingSettings(in), QStringList{q("Session Name")});
    EXPECT_EQ(QLNSessionConfig::invalidSettingsMessage({q("Session Name")}),
              q("Please check the following settings before continuing:\n\n• Session Name"));
    // A default-constructed input lacks all five settings. The order matters, since the message
    // lists its bullets in the order it is given.
    const QStringList all = QLNSessionConfig::missingSettings({});
    EXPECT_EQ(all, (QStringList{q("Session Name"), q("Destination Folder"), q("Video Codec"), q("Video Mode"),
                                q("Video Transport")}));
    EXPECT_EQ(
        QLNSessionConfig::invalidSettingsMessage(all.mid(0, 2)),
        q("Please check the following settings before continuing:\n\n• Session Name\n• Destination Folder"));
}

TEST(SessionConfigRules, TemplateNameTokenNeedsATemplate)
{
    const QVariantList tokens{token("$$TemplateName", "TemplateName")};
    // Without a template the token yields nothing, and a name that would be empty falls back to
    // the typed one. In the mixed pattern further down the rest is not empty, so "Show-" stands
    // without a fallback.
    EXPECT_EQ(QLNSessionConfig::sessionName(q("Typed"), tokens, std::nullopt), q("Typed"));
    const QUrl final = QUrl::fromLocalFile(q("/sessions/Final.rpl"));
    EXPECT_EQ(QLNSessionConfig::sessionName(q("Typed"), tokens, final), q("Final"));
    const QVariantList mixed{token("$$SessionName", "SessionName"), q("-"),
                             token("$$TemplateName", "TemplateName")};
    EXPECT_EQ(QLNSessionConfig::sessionName(q("Show"), mixed, std::nullopt), q("Show-"));
    EXPECT_EQ(QLNSessionConfig::sessionName(q("Show"), mixed, final), q("Show-Final"));
}

TEST(SessionConfigRules, PackageNamesCountUpAndStayInTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // With "Session" and "Session 2" taken, the next free name is "Session 3". An empty name is
    // expected to count up from "Session" in the same way.
    QDir(dir.path()).mkdir(q("Session.rpl"));
    QDir(dir.path()).mkdir(q("Session 2.rpl"));
    QString base;
    EXPECT_EQ(QLNSessionConfig::uniquePackageURL(dir.path(), q("Session"), &base).toLocalFile(),
              dir.filePath(q("Session 3.rpl")));
    EXPECT_EQ(base, q("Session 3"));
    EXPECT_EQ(QLNSessionConfig::uniquePackageURL(dir.path(), q(""), &base).toLocalFile(),
              dir.filePath(q("Session 3.rpl")));
    // Whatever separators or dots the name holds, the package must be a direct child of the chosen
    // folder.
    for (const char* hostile : {"../x", "a/b", "..", "."}) {
        const QString path = QLNSessionConfig::uniquePackageURL(dir.path(), q(hostile)).toLocalFile();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath()) << hostile;
    }
}

TEST(SessionConfigRules, ModeDependentControls)
{
    struct Case {
        const char* mode;
        bool levelA, halfRate, transport;
    };
    // The 1080p modes at 50 and 60 show both Level A and half rate, 720p60 shows half rate alone,
    // and among these modes only 2160p25 shows the transport choice.
    const Case cases[] = {
        {"1080p50", true, true, false},      {"1080p60", true, true, false}, {"1080p25", false, false, false},
        {"1080p29.97", false, false, false}, {"720p60", false, true, false}, {"2160p25", false, false, true},
    };
    for (const Case& c : cases) {
        const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(q(c.mode));
        ASSERT_TRUE(mode) << c.mode;
        EXPECT_EQ(QLNSessionConfig::levelAVisible(mode), c.levelA) << c.mode;
        EXPECT_EQ(QLNSessionConfig::halfRateVisible(mode), c.halfRate) << c.mode;
        EXPECT_EQ(QLNSessionConfig::transportVisible(mode), c.transport) << c.mode;
    }
}

TEST(SessionConfigRules, SummariesAndFreeSpace)
{
    using namespace QLNSessionConfig;
    Summary s = audioVideoSummary(q("HD 1080p 50"), q("Apple ProRes 422"), q("8"));
    EXPECT_EQ(s.text, q("HD 1080p 50 - Apple ProRes 422 - 8 Channels"));
    EXPECT_TRUE(s.okEnabled);
    s = audioVideoSummary({}, {}, {});
    EXPECT_EQ(s.text, q("Please check Video/Audio settings !"));
    EXPECT_FALSE(s.okEnabled);
    s = timecodeSummary(1, q("LTC"), true, true);
    EXPECT_EQ(s.text, q("LTC - 2x TC - Sync with TC"));
    s = timecodeSummary(5, {}, false, false);
    EXPECT_EQ(s.text, q("Please ckeck Timecode settings !"));
    EXPECT_FALSE(s.okEnabled);

    auto info = [](double free, double total) {
        return storageRemainingInfo(
            QVariantMap{{q("NSFileSystemFreeSize"), free}, {q("NSFileSystemSize"), total}});
    };
    // Sizes are decimal gigabytes: 4e8 bytes is 0.4 GB and reads " < 1 GB" with its leading space,
    // while 1.5e9 is rounded up to "2 GB". On a 1000 GB volume, 80 GB free is red, 150 GB orange
    // and 500 GB light grey.
    EXPECT_EQ(info(4e8, 1e12).text, q(" < 1 GB"));
    EXPECT_EQ(info(8e10, 1e12).colour, StorageColour::Red);
    EXPECT_EQ(info(15e10, 1e12).colour, StorageColour::Orange);
    EXPECT_EQ(info(5e11, 1e12).colour, StorageColour::LightGrey);
    EXPECT_EQ(info(5e11, 1e12).text, q("500 GB"));
    EXPECT_EQ(info(1.5e9, 1e12).text, q("2 GB"));
    // An empty optional is what fileSystemAttributes returns for a folder that does not exist, so
    // that case ends up as "N/A".
    EXPECT_EQ(storageRemainingInfo(std::nullopt).text, q("N/A"));
    EXPECT_FALSE(fileSystemAttributes(q("/nonexistent/folder")).has_value());
    EXPECT_TRUE(fileSystemAttributes(QDir::tempPath()).has_value());
}

TEST(SessionConfigRules, NamingTokensTravelThroughDefaultsAsDictionaries)
{
    // Elements of other types are dropped in both directions: 3.5 when storing, 9 when reading. A
    // stored value that is not a list at all gives an empty pattern.
    const QVariantList tokens{token("$$Year#yy", "Year"), q("-"), 3.5};
    const QVariantList stored = QLNSessionConfig::tokensForDefaults(tokens);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].typeId(), QMetaType::QVariantMap);
    const QVariantList back = QLNSessionConfig::tokensFromDefaults(QVariantList{stored[0], stored[1], 9});
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].value<QLNToken>().codeName(), q("$$Year#yy"));
    EXPECT_EQ(back[1].toString(), q("-"));
    EXPECT_TRUE(QLNSessionConfig::tokensFromDefaults(q("not a list")).isEmpty());
}

} // namespace
