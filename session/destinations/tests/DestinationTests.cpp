/*
 * Checks how a Destination is built from stored dictionaries, written back, copied and turned into
 * JSON and recording settings. The suite setup registers the recommended presets and has a Python
 * script write the plist fixtures, which the tests then read by name through PropertyList. One
 * test goes the other way: it hands a plist written here to a second Python script, which reports
 * the stored types as JSON. The user defaults and the credential store are shared by the process,
 * so the secrets test works on a redirected defaults file and a reset store.
 */
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>

#include "core/log/QLNLogController.h"
#include "core/tokens/QLNToken.h"
#include "platform/foundation/CredentialStore.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AssetWriter.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "session/destinations/Destination.h"
#include "session/destinations/tests/DestinationTestSupport.h"
#include "session/presets/AudioVideoPresetController.h"

using namespace destinationtest;

namespace
{

// The fixtures are made once for the suite, as making them starts a Python process; the tests only
// read them, so they do not depend on each other's order.
class DestinationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The preset tests expect names such as Apple ProRes 422 to resolve through the shared
        // controller, so its presets are in place before the first Destination is built.
        AudioVideoPresetController::sharedAudioVideoPresetController().addRecommendedAudioVideoPresets();
        AudioVideoPresetController::sharedAudioVideoPresetController().refreshAudioVideoPresets();
        fixtures = new Fixtures;
        // The pointer is set before this check, so TearDownTestSuite can still free the fixtures
        // when the script has failed.
        ASSERT_TRUE(fixtures->ok());
    }
    static void TearDownTestSuite()
    {
        delete fixtures;
        fixtures = nullptr;
    }
    static inline Fixtures* fixtures = nullptr;
};

// Code and display name of a token element, or the literal text with an empty second part.
std::pair<QString, QString> element(const QVariant& v)
{
    if (v.metaType() == QMetaType::fromType<QLNToken>())
        return {v.value<QLNToken>().codeName(), v.value<QLNToken>().displayName()};
    // The prefix keeps a text apart from a token: a plain $$Year that was not converted gives
    // literal:$$Year, which does not equal the pair {$$Year, Year}.
    return {q("literal:") + v.toString(), QString()};
}

std::vector<std::pair<QString, QString>> elements(const QVariantList& tokens)
{
    std::vector<std::pair<QString, QString>> out;
    for (const QVariant& v : tokens)
        out.push_back(element(v));
    return out;
}

} // namespace

TEST_F(DestinationTest, NewDestinationDefaults)
{
    const Destination a;
    const Destination b;
    EXPECT_NE(a.destinationUniqueID(), b.destinationUniqueID());
    EXPECT_EQ(a.destinationType(), 0);
    EXPECT_EQ(a.fileType(), AVFileTypeQuickTimeMovie);
    EXPECT_EQ(a.editWhileIngestDuration(), 3600.0);
    EXPECT_EQ(a.splitFileInterval(), 3600.0);
    EXPECT_TRUE(a.updateMovieDurationWhenStopping());
    EXPECT_TRUE(a.autoSplitWhenReachingDuration());
    EXPECT_TRUE(a.sameMetadataPathAsMovie());
    EXPECT_EQ(a.sidecarType(), 1);
    EXPECT_EQ(a.sidecarCreation(), 2);
    EXPECT_EQ(a.mxfMuxingMode(), q("XDCAM"));
    EXPECT_EQ(a.destinationPath(), Destination::defaultDestinationPath());
    EXPECT_EQ(a.localStoragePath(), Destination::defaultDestinationPath());
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // writableLocation answers an empty string when no movies folder can be determined; then the
    // literal ~/Movies is expected, with the tilde unexpanded.
    EXPECT_EQ(Destination::defaultDestinationPath(), movies.isEmpty() ? q("~/Movies") : movies);
    EXPECT_FALSE(a.displayName());
    EXPECT_FALSE(a.dictionary().contains(DestinationDisplayName));
    EXPECT_TRUE(a.tokens().isEmpty());
}

TEST_F(DestinationTest, TokenFormsAndTheirMigration)
{
    using E = std::vector<std::pair<QString, QString>>;
    const struct {
        const char* fixture;
        E expected;
    } cases[] = {
        // V3 wins over V2 and the oldest form; elements of other kinds are dropped.
        {"v3_over_v2",
         {{q("$$SourceName"), q("SourceName")}, {q("literal:_"), {}}, {q("$$Hour"), q("Hour")}}},
        {"v2_only", {{q("$$Year"), q("Year")}, {q("literal:-"), {}}}},
        // The oldest form loses its blanks; unknown words stay literal text.
        {"oldest",
         {{q("$$SourceName"), q("SourceName")},
          {q("literal:-"), {}},
          {q("$$Timecode"), q("Timecode")},
          {q("$$Week"), q("Week")}}},
        {"dnxhd", {}},
    };
    for (const auto& c : cases) {
        const Destination d((*fixtures)[c.fixture]);
        EXPECT_EQ(elements(d.tokens()), c.expected) << c.fixture;
    }
    // Written back: V3 holds token dictionaries and literals, V2 codes and literals.
    const QVariantMap written = Destination((*fixtures)["v2_only"]).dictionary();
    const QVariantList v3 = written.value(DestinationTokensV3).toList();
    ASSERT_EQ(v3.size(), 2);
    EXPECT_EQ(v3[0].toMap().value(q("codeName")).toString(), q("$$Year"));
    EXPECT_EQ(v3[1], QVariant(q("-")));
    EXPECT_EQ(written.value(Destination::TokensV2Key).toList(), (QVariantList{q("$$Year"), q("-")}));
    // The oldest key is read but not written, so saving a destination once moves it to the newer
    // forms.
    EXPECT_FALSE(written.contains(Destination::TokensKey));
}

TEST_F(DestinationTest, PresetIdentifiersFileTypesAndBadInput)
{
    EXPECT_EQ(Destination((*fixtures)["dnxhd"]).audioVideoPresetUniqueIDs(),
              (QStringList{q("DNxHD 145"), q("DNxHD 145"), q("DNxHD 1450")}));

    EXPECT_EQ(Destination((*fixtures)["mp4_flag"]).fileType(), AVFileTypeMPEG4);
    EXPECT_EQ(Destination((*fixtures)["m4v"]).fileType(), AVFileTypeAppleM4V);
    EXPECT_EQ(Destination((*fixtures)["unknown_file_type"]).fileType(), AVFileTypeQuickTimeMovie);

    // Wrong-typed values leave the current ones.
    Destination d;
    // Name and preset are set away from what a new destination has, so a load that reset them to
    // defaults instead of leaving them alone would be noticed.
    d.setDisplayName(q("Kept"));
    d.addAudioVideoPresetUniqueID(q("Apple ProRes 422"));
    const QString id = d.destinationUniqueID();
    d.loadFromDict((*fixtures)["wrong_types"]);
    EXPECT_EQ(d.displayName(), q("Kept"));
    EXPECT_EQ(d.editWhileIngestDuration(), 3600.0);
    EXPECT_EQ(d.fileType(), AVFileTypeQuickTimeMovie);
    EXPECT_FALSE(d.editWhileIngestLoop());
    EXPECT_EQ(d.audioVideoPresetUniqueIDs(), QStringList{q("Apple ProRes 422")});
    EXPECT_EQ(d.sidecarType(), 1);
    EXPECT_EQ(d.destinationPath(), Destination::defaultDestinationPath());
    EXPECT_TRUE(d.tokens().isEmpty());
    EXPECT_NE(d.destinationUniqueID(), id); // a non-string identifier counts as absent: a new one
    EXPECT_EQ(d.destinationUniqueID().size(), 36);

    // An unknown preset is kept and the display name falls back to the stored text.
    Destination unknown((*fixtures)["unknown_preset"]);
    EXPECT_EQ(unknown.audioVideoPresetUniqueIDs(), QStringList{q("Gone Preset")});
    EXPECT_EQ(unknown.audioVideoPresetDisplayName(), q("Old Preset Name"));
    EXPECT_FALSE(unknown.firstPresetVideoEncoderClass());
    unknown.addAudioVideoPresetUniqueID(q("H.264 1080"));
    // The stored text serves only while no identifier in the list is known; with H.264 1080 added,
    // that preset's name takes over although Gone Preset still comes first.
    EXPECT_EQ(unknown.audioVideoPresetDisplayName(), q("H.264 1080"));
    EXPECT_FALSE(unknown.firstPresetVideoEncoderClass()); // the first identifier is still unknown
    // The list goes from {Gone Preset, H.264 1080} to {Apple ProRes 4444, H.264 1080}, so the
    // first identifier can be resolved and the encoder class follows from it.
    unknown.replaceAudioVideoPresetUniqueIDAtIndex(0, q("Apple ProRes 4444"));
    EXPECT_EQ(unknown.firstPresetVideoEncoderClass()->name, q("QLNProResEncoder"));
    // The first in the controller's order, not the list's.
    EXPECT_EQ(unknown.audioVideoPresetDisplayName(), q("Apple ProRes 4444"));
}

// Reading with plistlib shows the types really stored in the file: a boolean written as 1 or a
// whole number written as a real could pass unnoticed in a round trip through our own reader, but
// not here.
TEST_F(DestinationTest, WrittenDictionaryHasTheStoredTypesInPlistlib)
{
    QTemporaryDir dir;
    const Destination d((*fixtures)["full"]);
    const QString path = dir.filePath(q("destination.plist"));
    ASSERT_TRUE(PropertyList::writeFile(path, d.dictionary()));
    bool ok = false;
    const QJsonObject o = QJsonDocument::fromJson(runPeer(q("destination_types.py"), {path}, &ok)).object();
    // When the script fails, its output may be no JSON, which parses to an empty object; stopping
    // here avoids a failure for each key below.
    ASSERT_TRUE(ok);
    const QJsonObject types = o.value(q("types")).toObject();

    const QStringList booleans = {DestinationQTEditWhileIngestLoop,
                                  DestinationQTEditWhileIngestUpdate,
                                  DestinationQTEditWhileIngestAutoSplit,
                                  DestinationQTIsSwitchFileEnabled,
                                  DestinationHasCustomSplitInterval,
                                  DestinationEraseExistingFiles,
                                  DestinationIgnoreClosedCaptions,
                                  DestinationEmbeddedMetadata,
                                  DestinationSidecarMetadata,
                                  DestinationSameMetadataPathAsMovie};
    const QStringList integers = {DestinationFormatType, DestinationSidecarType, DestinationSidecarCreation,
                                  DestinationQTEditWhileIngestType};
    const QStringList reals = {DestinationQTEditWhileIngestDuration, DestinationQTSwitchFileInterval};
    const QStringList strings = {DestinationUniqueID,
                                 DestinationDisplayName,
                                 DestinationPresetDisplayName,
                                 DestinationQTPath,
                                 DestinationQTFileType,
                                 DestinationMXFMuxingMode,
                                 DestinationMetadataLocationPath,
                                 DestinationAmazonS3BucketName,
                                 DestinationAmazonS3AccessKeyID,
                                 DestinationAmazonS3RemotePath,
                                 DestinationFTPHost,
                                 DestinationFTPPort,
                                 DestinationFTPUser,
                                 DestinationFTPRemotePath};
    const QStringList lists = {DestinationPresetUniqueIDs, DestinationTokensV3, Destination::TokensV2Key};
    QStringList expectedKeys = booleans + integers + reals + strings + lists;
    for (const QString& k : booleans)
        EXPECT_EQ(types.value(k).toString(), q("bool")) << k.toStdString();
    for (const QString& k : integers)
        EXPECT_EQ(types.value(k).toString(), q("int")) << k.toStdString();
    for (const QString& k : reals)
        EXPECT_EQ(types.value(k).toString(), q("float")) << k.toStdString();
    for (const QString& k : strings)
        EXPECT_EQ(types.value(k).toString(), q("str")) << k.toStdString();
    for (const QString& k : lists)
        EXPECT_EQ(types.value(k).toString(), q("list")) << k.toStdString();
    QStringList keys = types.keys();
    // Names ending in [] describe the element types of a list and are not keys of the destination,
    // so they go before the key sets are compared.
    keys.removeIf([](const QString& k) { return k.endsWith(q("[]")); });
    keys.sort();
    expectedKeys.sort();
    EXPECT_EQ(keys, expectedKeys); // no secret, no DestinationLocalStoragePath
    // The same two elements in both forms: the token is a dictionary in V3 and a bare code in V2,
    // the literal is a string in each.
    EXPECT_EQ(types.value(q("DestinationTokensV3[]")).toArray(), (QJsonArray{q("dict"), q("str")}));
    EXPECT_EQ(types.value(q("DestinationTokensV2[]")).toArray(), (QJsonArray{q("str"), q("str")}));
    // V2 holds the code only, so a token's formatter, here yy, survives in V3 alone.
    EXPECT_EQ(o.value(q("tokensV3")).toArray().at(0).toObject().value(q("formatter")).toString(), q("yy"));
    // The blanks around take are part of the literal and are kept, unlike those of the oldest
    // token form.
    EXPECT_EQ(o.value(q("tokensV2")).toArray(), (QJsonArray{q("$$Year"), q(" take ")}));

    // Read back, the destination is the same but for the local storage folder.
    const Destination back(PropertyList::readFile(path).toMap());
    EXPECT_EQ(back.dictionary(), d.dictionary());
    // The folder is not among the written keys, so the dictionaries compare equal although the two
    // objects differ in it.
    EXPECT_EQ(d.localStoragePath(), q("/srv/local"));
    EXPECT_EQ(back.localStoragePath(), Destination::defaultDestinationPath());
    EXPECT_EQ(back.tokens(), d.tokens());
    EXPECT_EQ(back.sidecarType(), 3);
    // This -1 and the 600.5 below would not survive being stored as an unsigned or a whole number.
    EXPECT_EQ(back.editWhileIngestType(), -1);
    EXPECT_EQ(back.editWhileIngestDuration(), 600.5);
    EXPECT_EQ(back.audioVideoPresetDisplayName(), q("Apple ProRes 422"));

    // The archive carries the same dictionary.
    QByteArray archive;
    {
        QDataStream out(&archive, QIODevice::WriteOnly);
        d.encodeWithCoder(out);
    }
    QDataStream in(archive);
    const DestinationRef unarchived = Destination::initWithCoder(in);
    ASSERT_TRUE(unarchived);
    // The dictionary includes the unique identifier, so unarchiving keeps the identity, whereas
    // copy() gives a new one.
    EXPECT_EQ(unarchived->dictionary(), d.dictionary());
}

TEST_F(DestinationTest, CopyPathJSONAndRecordingSettings)
{
    // This fixture differs from a new destination in many fields, for example OP1a against XDCAM
    // and a split interval of 900 against 3600, so a field that was not copied shows.
    const Destination d((*fixtures)["full"]);
    const DestinationRef c = d.copy();
    EXPECT_NE(c->destinationUniqueID(), d.destinationUniqueID());
    EXPECT_EQ(c->displayName(), d.displayName());
    EXPECT_EQ(c->audioVideoPresetUniqueIDs(), d.audioVideoPresetUniqueIDs());
    EXPECT_EQ(c->tokens(), d.tokens());
    EXPECT_EQ(c->fileType(), AVFileTypeMPEG4);
    EXPECT_EQ(c->editWhileIngestType(), -1);
    EXPECT_EQ(c->splitFileInterval(), 900.0);
    EXPECT_EQ(c->FTPHost(), q("ftp.example.org"));
    EXPECT_EQ(c->mxfMuxingMode(), q("OP1a"));
    // Metadata, sidecar, captions and local storage keep a new destination's defaults.
    EXPECT_EQ(c->sidecarType(), 1);
    // The source has sidecar type 3 and creation 1, as other checks on this fixture show, so the 1
    // and 2 expected here are defaults and no copies.
    EXPECT_EQ(c->sidecarCreation(), 2);
    EXPECT_FALSE(c->sidecarMetadata());
    EXPECT_TRUE(c->sameMetadataPathAsMovie());
    EXPECT_FALSE(c->ignoreCC());
    EXPECT_FALSE(c->hasCustomSplitInterval());
    EXPECT_EQ(c->localStoragePath(), Destination::defaultDestinationPath());

    // Type 2 records into its local storage and has no JSON path; unknown types have no path.
    EXPECT_EQ(d.path(), q("/srv/local"));
    const QVariantMap json = d.JSONDescription();
    // Comparing the whole map, and not single entries, also shows that no path entry is present.
    EXPECT_EQ(json, (QVariantMap{{q("unique_id"), q("FIXTURE-FULL")},
                                 {q("name"), q("Studio A")},
                                 {q("preset_display_name"), q("Apple ProRes 422")}}));
    Destination typed;
    typed.updateWithDictionary(
        {{q("name"), q("Renamed")}, {q("path"), q("/mnt/x")}, {q("preset_display_name"), 4}});
    EXPECT_EQ(typed.displayName(), q("Renamed"));
    EXPECT_EQ(typed.JSONDescription().value(q("path")).toString(), q("/mnt/x"));
    typed.setDestinationType(5);
    EXPECT_FALSE(typed.path());
    const QVariantMap none = typed.recordingSettingsWithAudioVideoPresetsDictionaries({});
    // Without a path or tokens the entries are left out, so a reader has to test for the key and
    // not for an empty value.
    EXPECT_FALSE(none.contains(localPath));
    EXPECT_FALSE(none.contains(DestinationTokensV3));

    // The recording settings carry the live tokens and the presets in the controller's order.
    const QVariantMap s = d.recordingSetting();
    EXPECT_EQ(s.value(localPath).toString(), q("/srv/local"));
    EXPECT_EQ(s.value(DestinationTokensV3).toList().value(0).metaType(), QMetaType::fromType<QLNToken>());
    const QVariantList presets = s.value(audioVideoEncoderArray).toList();
    ASSERT_EQ(presets.size(), 2);
    EXPECT_EQ(presets[0].toMap().value(AudioVideoPresetName).toString(), q("Apple ProRes 422"));
    EXPECT_EQ(s.value(DestinationFormatType).typeId(), QMetaType::UInt);
    EXPECT_EQ(s.value(DestinationSidecarCreation).toUInt(), 1u);
    EXPECT_EQ(s.value(DestinationQTEditWhileIngestType).toInt(), -1);
    EXPECT_EQ(s.value(DestinationIgnoreClosedCaptions).toBool(), true);
    EXPECT_EQ(s.value(DestinationQTFileType).toString(), AVFileTypeMPEG4);
}

// Without a Secret Service (this process has no session bus) secrets stay in memory, one
// warning is logged, and the clear values reach no file.
TEST_F(DestinationTest, SecretsWithoutACredentialStoreStayInMemory)
{
    if (qEnvironmentVariableIsSet("VANTREL_SECRET_SERVICE_TEST"))
        GTEST_SKIP() << "runs without a session bus";
    QTemporaryDir dir;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString oldStore = defaults.storePath();
    const QString defaultsPath = dir.filePath(q("defaults.plist"));
    // The defaults are shared by the process; a file in the temporary folder keeps the test out of
    // the usual store and can be searched afterwards.
    defaults.setStorePath(defaultsPath);
    // The marker proves later that the defaults file was written: fileContains also answers false
    // for a file it cannot open, so the searches for secrets alone would pass without any file.
    defaults.setValue(q("VantrelTestMarker"), true);

    Destination warmUp; // installs the technical-log warning route once
    (void)warmUp.FTPPassword();
    CredentialStore& store = CredentialStore::sharedCredentialStore();
    store.reset();
    QStringList warnings;
    // Set after the warm-up, so the route installed there does not take this handler's place, and
    // before the first secret is loaded, so no warning is missed.
    store.setWarningHandler([&](const QString& t) { warnings.append(t); });

    const Destination d((*fixtures)["secrets"]);
    EXPECT_FALSE(store.isAvailable());
    EXPECT_EQ(d.FTPPassword(), q("ftp-clear-value-4711"));
    EXPECT_EQ(d.amazonS3SecretKey(), q("s3-clear-value-0815"));
    const DestinationRef c = d.copy();
    // The copy has a new identifier of its own, yet it must carry the secrets over.
    EXPECT_EQ(c->FTPPassword(), q("ftp-clear-value-4711"));
    const Destination again((*fixtures)["secrets"]);
    // Three destinations with secrets have been made by now, two loaded and one copied, yet the
    // store warns once and not per object or secret.
    EXPECT_EQ(warnings.size(), 1) << warnings.join(q("\n")).toStdString();

    const QVariantMap written = d.dictionary();
    EXPECT_FALSE(written.contains(DestinationFTPPassword));
    EXPECT_FALSE(written.contains(DestinationAmazonS3SecretKey));
    const QString plist = dir.filePath(q("destination.plist"));
    ASSERT_TRUE(PropertyList::writeFile(plist, written));
    ASSERT_TRUE(PropertyList::writeFile(dir.filePath(q("copy.plist")), c->dictionary()));
    ASSERT_TRUE(defaults.synchronize());
    for (const QString& file : {plist, dir.filePath(q("copy.plist")), defaultsPath}) {
        EXPECT_FALSE(fileContains(file, "ftp-clear-value-4711")) << file.toStdString();
        EXPECT_FALSE(fileContains(file, "s3-clear-value-0815")) << file.toStdString();
    }
    EXPECT_TRUE(fileContains(defaultsPath, "VantrelTestMarker"));

    // Clearing a secret removes it.
    Destination cleared((*fixtures)["secrets"]);
    cleared.setFTPPassword(QString());
    EXPECT_TRUE(cleared.FTPPassword().isEmpty());

    store.setWarningHandler(nullptr);
    store.reset();
    // The earlier path is restored while dir still exists, so the shared defaults no longer point
    // into the folder when it is deleted.
    defaults.setStorePath(oldStore);
}
