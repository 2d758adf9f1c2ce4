/*
 * Runs the template workflow against real packages in a temporary folder: a session writes a
 * template, a Python script adds property lists to it, and QLNSessionConfig reads it and restores
 * its parts into a second session. The factory installed by SetUp supplies managers and inputs
 * that leave their traces in file-level globals, which the tests then check. Restoring is steered
 * by switches in the shared user defaults, so each restore test sets them first. Work queued on
 * the main queue has to be drained before results are examined. The last tests cover the list of
 * remembered templates and the defaults written on confirmation.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <limits>

#include "core/tokens/QLNToken.h"
#include "platform/testing/TestStrings.h"
#include "session/config/QLNSessionConfig.h"
#include "session/model/Playlist.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/tests/SessionTestSupport.h"

namespace
{
using namespace sessiontest;

// The counters are globals because the factory hands its managers over as unique_ptr and the tests
// keep no pointer to them.
int g_exportLoads = 0;
int g_rulesLoads = 0;

class CountingExportLocations : public ExportLocationsManager
{
public:
    // Counts the call and does not run the base class version, so the test sees that a reload was
    // asked for without depending on how the file is parsed.
    void loadExportLocations() override { ++g_exportLoads; }
};

class CountingRules : public RulesManager
{
public:
    void loadRules() override { ++g_rulesLoads; }
};

// Answers the base class's flag, which restored template inputs clear.
class RestoredInput : public FakeInputEngine
{
public:
    using FakeInputEngine::FakeInputEngine;
    // The qualified call goes straight to the QLNVantrelInputEngine version and bypasses any
    // override in FakeInputEngine.
    bool shouldBeSavedInSession() const override { return QLNVantrelInputEngine::shouldBeSavedInSession(); }
};

QVariantMap g_lastEngineDictionary;

class CountingFactory : public FakeFactory
{
public:
    std::unique_ptr<QLNVantrelInputEngine> createInputEngine(const QVariantMap& dict, QLNVantrelSession*,
                                                             QLNEngineController*) override
    {
        // Recorded before the ID check, so even a dictionary that is then refused with a null
        // engine can be inspected.
        g_lastEngineDictionary = dict;
        if (!dict.contains(QStringLiteral("InputUniqueID")))
            return nullptr;
        return std::make_unique<RestoredInput>(dict);
    }
    std::unique_ptr<ExportLocationsManager> createExportLocationsManager() override
    {
        return std::make_unique<CountingExportLocations>();
    }
    std::unique_ptr<RulesManager> createRulesManager() override { return std::make_unique<CountingRules>(); }
};

// Writes property lists with plistlib: argv pairs of path and JSON value.
const char* kWriteScript = R"(
import json, plistlib, sys
args = sys.argv[1:]
for path, value in zip(args[0::2], args[1::2]):
    with open(path, 'wb') as f:
        plistlib.dump(json.loads(value), f)
)";

// Prints the named keys of a property list as JSON (bytes as their length).
const char* kReadScript = R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
print(json.dumps({k: d[k] for k in sys.argv[2:] if k in d}, default=str))
)";

class TemplateTest : public SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // Installed after the base class's SetUp, so nothing done there can replace it. The
        // globals are then reset because they outlive each test, and leftover counts would spoil
        // the exact comparisons.
        QLNSessionObjectFactory::install(std::make_unique<CountingFactory>());
        g_exportLoads = g_rulesLoads = 0;
        g_lastEngineDictionary.clear();
    }

    // A template package made by a session, with plistlib-made export locations, rules and playlists.
    QString makeTemplate()
    {
        // The file name matters: the prefill test expects the template name "Final" from it.
        const QString path = dir.filePath(q("Final.rpl"));
        QLNVantrelSession t;
        // "Enabled" is included as a key that must not reach the restored input; the restore test
        // compares the whole dictionary and expects only the ID and the display name.
        t.addInputEngine(std::make_unique<FakeInputEngine>(QVariantMap{
            {q("InputUniqueID"), q("cam-1")}, {q("DisplayName"), q("Camera 1")}, {q("Enabled"), true}}));
        t.appendEnabledOutputInfoDictionary({{OutputUniqueID, q("out-1")}});
        t.setPodsConfigurationSelectedPodLayoutUniqueID(q("layout-4"));
        // The empty second ID stands for a position without an engine and must survive the round
        // trip, since the position of an ID in the list carries meaning.
        t.setPodsConfigurationEnginesUniqueIDs({q("cam-1"), q("")});
        t.setLoopRecording(false);
        t.setPresetDuration(1200);
        Error e;
        EXPECT_TRUE(t.createPackageAtURL(QUrl::fromLocalFile(path), &e)) << e.description().toStdString();
        // Lets work queued by the package creation finish before files are added to the package by
        // hand.
        drainMainQueue();
        const QDir pkg(path);
        pkg.mkpath(q("Playlists"));
        bool ok = false;
        // The arguments alternate between path and JSON text, as the script expects. The first
        // playlist has an ID that is a relative path, plus one item, to show that neither is
        // carried over; the second has a harmless ID that should be kept.
        python(kWriteScript,
               {pkg.filePath(q("Export Locations.plist")), q(R"([{"name": "NAS", "path": "/mnt/nas"}])"),
                pkg.filePath(q("Rules.plist")), q(R"([{"rule": "all"}])"),
                pkg.filePath(q("Playlists/a.playlist")),
                q(R"({"uniqueID": "../evil", "displayName": "Replays", "chain": true, "loop": true,
                      "items": [{"clip": 1}]})"),
                pkg.filePath(q("Playlists/b.playlist")),
                q(R"({"uniqueID": "p-2", "displayName": "Highlights", "chain": false, "loop": true})")},
               &ok);
        EXPECT_TRUE(ok);
        // A file in the playlist folder that is no property list. It must be passed over without
        // being changed or removed. Its text reaches the disk at the latest when the QFile is
        // destroyed on return.
        QFile junk(pkg.filePath(q("Playlists/notes.txt")));
        EXPECT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not a property list");
        return path;
    }

    // Creates the session in a subfolder, apart from the template, and drains the main queue so
    // that later counts start from a settled state.
    std::unique_ptr<QLNVantrelSession> newSession(const QString& name)
    {
        auto s = std::make_unique<QLNVantrelSession>();
        QDir(dir.path()).mkpath(q("new"));
        Error e;
        EXPECT_TRUE(s->createPackageAtURL(QUrl::fromLocalFile(dir.filePath(q("new/") + name)), &e));
        drainMainQueue();
        return s;
    }

    // Sets all six restore switches to the same value in the shared defaults, which
    // restoreAttributesFromSessionTemplate is then given.
    static void restoreAll(bool on)
    {
        using namespace QLNSessionConfig;
        for (const QString& key : {restoreInputs, restoreOutputs, restorePlaylists, restoreExportLocations,
                                   restoreRules, restoreViewersLayout})
            UserDefaults::standardUserDefaults().setValue(key, on);
    }
};

TEST_F(TemplateTest, TemplateSettingsPrefillTheSheet)
{
    const QString path = makeTemplate();
    const auto config = QLNSessionConfig::readTemplateConfig(path);
    ASSERT_TRUE(config);
    const QLNSessionConfig::TemplateValues v = QLNSessionConfig::templateValues(*config);
    EXPECT_EQ(v.loopRecording, false);
    EXPECT_EQ(v.presetDuration, 1200.0);
    ASSERT_TRUE(v.mode);
    EXPECT_TRUE(v.transport.has_value());
    EXPECT_TRUE(v.numberOfAudioChannels.has_value());
    EXPECT_EQ(QLNSessionConfig::templateName(path), q("Final"));

    // Wrong types are ignored; a missing codec gives the default one.
    const QLNSessionConfig::TemplateValues w = QLNSessionConfig::templateValues(
        {{q("Codec"), 3}, {q("LoopRecording"), q("yes")}, {q("DisplayMode"), q("1080p50")}});
    // The number 3 is no codec name, so the default is used, and the string "yes" must not be read
    // as true. The valid display mode beside them is still taken.
    EXPECT_EQ(w.codec, q("Apple ProRes 422"));
    EXPECT_FALSE(w.loopRecording);
    ASSERT_TRUE(w.mode);
    EXPECT_EQ(w.mode->name(), QLNDisplayMode::displayModeWithName(q("1080p50"))->name());

    // Numbers no session can hold are ignored too.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each key is tried with two bad values, among them negative, too large, fractional and NaN.
    // Converting NaN or 1e300 to an integer type is undefined in C++, so the range has to be
    // checked before the conversion.
    for (const QVariantMap& bad : {QVariantMap{{q("numberOfAudioChannels"), -3},
                                               {q("PresetDuration"), nan},
                                               {q("bitsPerAudioChannel"), 4096},
                                               {q("TimecodeSourceType"), 1e300},
                                               {q("OverridenColorSpace"), -1}},
                                   QVariantMap{{q("numberOfAudioChannels"), 100000},
                                               {q("PresetDuration"), 1e300},
                                               {q("bitsPerAudioChannel"), 16.5},
                                               {q("TimecodeSourceType"), nan},
                                               {q("OverridenColorSpace"), nan}}}) {
        const QLNSessionConfig::TemplateValues b = QLNSessionConfig::templateValues(bad);
        EXPECT_FALSE(b.numberOfAudioChannels.has_value());
        EXPECT_FALSE(b.presetDuration.has_value());
        EXPECT_FALSE(b.bitsPerAudioChannel.has_value());
        EXPECT_FALSE(b.timecodeSourceType.has_value());
        EXPECT_FALSE(b.overridenColorSpace.has_value());
    }

    // A damaged settings file gives no configuration.
    QFile f(QDir(path).filePath(QLNVantrelSession::kConfigFileName));
    // Truncating and writing a fragment that stops inside an element leaves a file that exists but
    // cannot be parsed. It must give the same empty result as the absent package below.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<plist><dict><key>Codec");
    f.close();
    EXPECT_FALSE(QLNSessionConfig::readTemplateConfig(path));
    EXPECT_FALSE(QLNSessionConfig::readTemplateConfig(dir.filePath(q("absent.rpl"))));
}

TEST_F(TemplateTest, EachRestoreCopiesItsPartIntoTheNewSession)
{
    const QString path = makeTemplate();
    const QVariantMap config = *QLNSessionConfig::readTemplateConfig(path);
    auto s = newSession(q("Show.rpl"));
    // The new session may already have inputs and playlists of its own, so the checks compare
    // against these counts and not against fixed numbers.
    const qsizetype inputsBefore = s->inputEngines().size();
    const qsizetype playlistsBefore = s->playlists().size();
    restoreAll(true);
    QLNSessionConfig::restoreAttributesFromSessionTemplate(*s, path, config,
                                                           UserDefaults::standardUserDefaults());
    drainMainQueue();

    // Inputs: only the restorable keys, not saved in the session.
    ASSERT_EQ(s->inputEngines().size(), inputsBefore + 1);
    QLNVantrelInputEngine* input = s->inputEngines().last();
    EXPECT_FALSE(input->shouldBeSavedInSession());
    // The template input also had "Enabled", so an exact comparison shows that this key was
    // filtered out before the factory was called.
    EXPECT_EQ(g_lastEngineDictionary,
              (QVariantMap{{q("InputUniqueID"), q("cam-1")}, {q("DisplayName"), q("Camera 1")}}));

    // Outputs.
    bool hasOutput = false;
    for (const QVariantMap& o : s->enabledOutputsInfoDictionaries())
        hasOutput |= o.value(OutputUniqueID).toString() == q("out-1");
    EXPECT_TRUE(hasOutput);

    // Playlists: names, flags and safe IDs, no items; the non-plist file gives none and is kept.
    ASSERT_EQ(s->playlists().size(), playlistsBefore + 2);
    // Playlists are found by display name, so their order does not matter. The checks for a safe
    // ID and for no items cover every playlist in the session, including those it had before.
    int replays = 0, highlights = 0;
    for (Playlist* p : s->playlists()) {
        EXPECT_TRUE(Playlist::isSafeUniqueID(p->uniqueID())) << p->uniqueID().toStdString();
        EXPECT_TRUE(p->playlistItems().isEmpty());
        if (p->playlistDisplayName() == q("Replays")) {
            ++replays;
            EXPECT_TRUE(p->chain());
            EXPECT_TRUE(p->loop());
            // The unsafe ID costs the playlist only its ID: name and flags are kept and another ID
            // takes its place. The safe "p-2" below is carried over unchanged.
            EXPECT_NE(p->uniqueID(), q("../evil"));
        } else if (p->playlistDisplayName() == q("Highlights")) {
            ++highlights;
            EXPECT_EQ(p->uniqueID(), q("p-2"));
            EXPECT_FALSE(p->chain());
        }
    }
    EXPECT_EQ(replays, 1);
    EXPECT_EQ(highlights, 1);
    EXPECT_EQ(readAll(QDir(path).filePath(q("Playlists/notes.txt"))), QByteArray("not a property list"));
    // One file per playlist in the session's own folder: each was saved, and notes.txt was not
    // copied along.
    EXPECT_EQ(QDir(QDir(s->path()).filePath(q("Playlists"))).entryList(QDir::Files).size(),
              s->playlists().size());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(q("new/evil"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(q("new/evil.playlist"))));

    // Export locations and rules: byte-identical copies (cmp), each manager reloaded once.
    for (const QString& name :
         {QLNSessionConfig::kExportLocationsFileName, QLNSessionConfig::kRulesFileName}) {
        // cmp exits with 0 only when both files have the same bytes, so a copy that was parsed and
        // written again with other formatting would fail.
        const peer::ToolRun cmp =
            peer::runTool(q("/usr/bin/cmp"), {QDir(path).filePath(name), QDir(s->path()).filePath(name)});
        EXPECT_EQ(cmp.exitCode, 0) << name.toStdString() << cmp.out.toStdString();
    }
    EXPECT_EQ(g_exportLoads, 1);
    EXPECT_EQ(g_rulesLoads, 1);
    // No hidden ".*.copying" file may be left in the package once the copies are done.
    EXPECT_TRUE(QDir(s->path()).entryList({q(".*.copying")}, QDir::Hidden | QDir::Files).isEmpty());

    // Viewer layout.
    EXPECT_EQ(s->podsConfigurationSelectedPodLayoutUniqueID(), q("layout-4"));
    EXPECT_EQ(s->podsConfigurationEnginesUniqueIDs(), (QStringList{q("cam-1"), q("")}));
}

TEST_F(TemplateTest, RestoresOffDoNothingAndABadEnginesEntryStillSaves)
{
    const QString path = makeTemplate();
    QVariantMap config = *QLNSessionConfig::readTemplateConfig(path);
    auto s = newSession(q("Off.rpl"));
    const qsizetype inputs = s->inputEngines().size();
    const uint64_t saves = s->saveCount();
    restoreAll(false);
    QLNSessionConfig::restoreAttributesFromSessionTemplate(*s, path, config,
                                                           UserDefaults::standardUserDefaults());
    drainMainQueue();
    EXPECT_EQ(s->inputEngines().size(), inputs);
    // With all switches off the session must not even be saved, so the save count has to stay
    // exactly the same.
    EXPECT_EQ(s->saveCount(), saves);
    EXPECT_FALSE(QFileInfo::exists(QDir(s->path()).filePath(QLNSessionConfig::kRulesFileName)));
    EXPECT_EQ(g_rulesLoads, 0);

    // Only the input switch is turned back on, with an engines entry of the wrong type. No input
    // is added, but the restore still ends in a save; how many saves that takes is left open.
    config.insert(Engines, q("not an array"));
    UserDefaults::standardUserDefaults().setValue(QLNSessionConfig::restoreInputs, true);
    QLNSessionConfig::restoreAttributesFromSessionTemplate(*s, path, config,
                                                           UserDefaults::standardUserDefaults());
    drainMainQueue();
    EXPECT_EQ(s->inputEngines().size(), inputs);
    EXPECT_GT(s->saveCount(), saves);
}

TEST_F(TemplateTest, RemembersTemplatesAndListsMissingOnesDisabled)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString path = makeTemplate();
    const QString gone = dir.filePath(q("Gone.rpl"));
    // This package is never created. Its path is remembered all the same and shows up later as a
    // disabled "<Missing>" item.
    QLNSessionConfig::templateBookkeeping(defaults, gone);
    QLNSessionConfig::templateBookkeeping(defaults, path);
    // The same path is recorded twice to show that it is listed once: two items are expected after
    // three calls.
    QLNSessionConfig::templateBookkeeping(defaults, path);
    EXPECT_EQ(defaults.stringForKey(QLNSessionConfig::lastUsedTemplateSessionPath), path);
    const auto items = QLNSessionConfig::recentTemplateItems(defaults);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].title, q("Gone <Missing>"));
    EXPECT_FALSE(items[0].enabled);
    EXPECT_EQ(items[1].title, q("Final"));
    EXPECT_TRUE(items[1].enabled);
    // Passing no template forgets the last used path but leaves the recent list alone; only
    // clearAllTemplates empties that.
    QLNSessionConfig::templateBookkeeping(defaults, std::nullopt);
    EXPECT_FALSE(defaults.contains(QLNSessionConfig::lastUsedTemplateSessionPath));
    EXPECT_EQ(QLNSessionConfig::recentTemplateItems(defaults).size(), 2);
    QLNSessionConfig::clearAllTemplates(defaults);
    EXPECT_TRUE(QLNSessionConfig::recentTemplateItems(defaults).isEmpty());
}

TEST_F(TemplateTest, ConfirmationDefaultsReadInPlistlib)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // An older entry is already present, so the checks can show that the new path goes in front of
    // it and does not replace it.
    defaults.setValue(SessionsPaths, QVariantList{q("/old/One.rpl")});
    auto s = newSession(q("Session 3.rpl"));
    s->setVideoMode(QLNDisplayMode::displayModeWithName(q("1080p50")));
    s->setNumberOfAudioChannels(16, 24);
    s->setPresetDuration(3600);
    QLNSessionConfig::ConfirmedChoices choices;
    choices.packagePath = s->path();
    choices.transportTitle = q("Single Link");
    choices.namingTokens = {
        QVariant::fromValue(QLNToken::tokenWithCode(q("$$SessionName"), q("SessionName"))), q("-take")};
    QLNSessionConfig::writeConfirmationDefaults(defaults, *s, choices);
    // The script reads the store file from another process, so the values must be on disk before
    // it runs.
    ASSERT_TRUE(defaults.synchronize());

    const char* keys[] = {"DefaultCodec",
                          "DefaultVideoModeName",
                          "DefaultVideoMode",
                          "DefaultTransport",
                          "DefaultIsLevelA",
                          "DefaultLoopRecording",
                          "DefaultOverridenColorSpace",
                          "DefaultNumberOfAudioChannels",
                          "DefaultBitsPerAudioChannel",
                          "DefaultDuration",
                          "DefaultIncomingTCIsHalfSourceFrameRate",
                          "DefaultTimecodeSourceType",
                          "DefaultSyncSourcesWithTimecode",
                          "SessionsPaths",
                          "SessionNamingTokens"};
    // The store path comes first, then the wanted keys. The script prints only keys it finds, so a
    // default that was not written shows up as missing below.
    QStringList args{defaults.storePath()};
    for (const char* k : keys)
        args << q(k);
    bool ok = false;
    const QJsonObject o = QJsonDocument::fromJson(python(kReadScript, args, &ok)).object();
    ASSERT_TRUE(ok);
    for (const char* k : keys)
        EXPECT_TRUE(o.contains(q(k))) << k;
    EXPECT_EQ(o.value(q("SessionsPaths")).toArray().first().toString(), s->path());
    EXPECT_EQ(o.value(q("SessionsPaths")).toArray().size(), 2);
    EXPECT_EQ(o.value(q("DefaultNumberOfAudioChannels")).toInt(), 16);
    EXPECT_EQ(o.value(q("DefaultBitsPerAudioChannel")).toInt(), 24);
    EXPECT_EQ(o.value(q("DefaultDuration")).toDouble(), 3600.0);
    EXPECT_EQ(o.value(q("DefaultTransport")).toString(), q("Single Link"));
    EXPECT_TRUE(o.value(q("DefaultVideoMode")).isObject());
    const QJsonArray tokens = o.value(q("SessionNamingTokens")).toArray();
    ASSERT_EQ(tokens.size(), 2);
    // A token is stored as a dictionary with its code under "codeName", while plain text is stored
    // as a bare string.
    EXPECT_EQ(tokens[0].toObject().value(q("codeName")).toString(), q("$$SessionName"));
    EXPECT_EQ(tokens[1].toString(), q("-take"));
}

} // namespace
