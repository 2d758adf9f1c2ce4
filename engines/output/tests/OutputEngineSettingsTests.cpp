// Names, saved settings and their forms (read back by Python's plistlib and json), REST checks and
// updates, modes, start failures, the direct link and automatic enabling.
#include <QJsonDocument>

#include "engines/output/tests/OutputEngineTestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/TestStrings.h"
#include "playout/directlink/QLNDirectLinkOutput.h"

using namespace outputtest;
using OutputEngine = engines::QLNVantrelOutputEngine;

namespace
{

// The engine here is made by makeEngine and given the session by hand, so it is not one of the
// session's own outputs and the fixture decides when it dies.
class OutputSettingsTest : public OutputEngineTest
{
protected:
    void SetUp() override
    {
        OutputEngineTest::SetUp();
        session = std::make_unique<QLNVantrelSession>();
        // The order matters to the REST test: Camera 1 is added first and so answers to
        // input_index 0.
        camera1 = addInput("cam-1", "Camera 1");
        camera2 = addInput("cam-2", "Camera 2");
        device = std::make_shared<FakeDevice>(q("out-1"));
        engine = makeEngine(device);
        engine->setSession(session.get());
    }
    void TearDown() override
    {
        // The engine goes first because it holds a plain pointer to the session and may be routed
        // to an input that the session owns. The base class then restores the process-wide
        // settings.
        engine.reset();
        session.reset();
        OutputEngineTest::TearDown();
    }
    // Returns a borrowed pointer; the session owns the input until TearDown resets it.
    FakeInput* addInput(const char* id, const char* name)
    {
        auto e = std::make_unique<FakeInput>(q(id), q(name));
        FakeInput* raw = e.get();
        session->addInputEngine(std::move(e));
        return raw;
    }
    // Reads the defaults anew on every call, so a check sees what the engine has written up to
    // that point.
    static QVariantMap savedOutputs()
    {
        return UserDefaults::standardUserDefaults().dictionaryForKey(engines::outputkeys::Outputs);
    }
    // The arguments follow the script, so the script finds the first one in sys.argv[1]. A failing
    // script is reported with its error text, but the call still returns what was printed.
    static QByteArray python(const char* script, const QStringList& args)
    {
        const peer::ToolRun r = peer::runTool(q("/usr/bin/python3"), QStringList{q("-c"), q(script)} + args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out.trimmed();
    }

    std::unique_ptr<QLNVantrelSession> session;
    FakeInput* camera1 = nullptr;
    FakeInput* camera2 = nullptr;
    std::shared_ptr<FakeDevice> device;
    std::unique_ptr<OutputEngine> engine;
};

} // namespace

TEST_F(OutputSettingsTest, TheCustomNameWinsAndAnEmptyOneFallsBackToTheDevicesName)
{
    // FakeDevice uses its id as its name too, so the name without a custom one is "out-1".
    EXPECT_EQ(engine->displayName(), q("out-1"));
    engine->setCustomOutputDisplayName(q("Replay A"));
    EXPECT_EQ(engine->displayName(), q("Replay A"));
    EXPECT_EQ(savedOutputs().value(q("out-1")).toMap().value(q("CustomDisplayName")).toString(),
              q("Replay A"));
    // The empty name must remove the saved key and not store an empty string, or the fallback
    // would not survive a restart.
    engine->setCustomOutputDisplayName(q(""));
    EXPECT_EQ(engine->displayName(), q("out-1"));
    EXPECT_FALSE(savedOutputs().value(q("out-1")).toMap().contains(q("CustomDisplayName")));
    // A renamed device renames the engine (on the main queue).
    device->setName(q("Deck 2"));
    drainMainQueue();
    EXPECT_EQ(engine->displayName(), q("Deck 2"));
    // No input or playlist was routed in this test, so the source id is empty.
    EXPECT_EQ(engine->sourceUniqueID(), q(""));
}

TEST_F(OutputSettingsTest, TheSavedFormsReadBackInPythonsPlistlibAndJson)
{
    engine->setCustomOutputDisplayName(q("Replay A"));
    engine->setEnableDirectLinkOutput(true);
    FakePlayer player;
    player.setUniqueID(q("player-1"));
    player.setDisplayName(q("Player 1"));
    engine->setPlaylistPlaybackController(&player);
    session->engineController().setSelectedOutputEngine(engine.get());

    const QString defaultsFile = dir.filePath(q("outputs.plist"));
    ASSERT_TRUE(PropertyList::writeFile(defaultsFile, savedOutputs()));
    const QString dictFile = dir.filePath(q("dict.plist"));
    ASSERT_TRUE(PropertyList::writeFile(dictFile, engine->dictionaryRepresentation()));
    const QString jsonFile = dir.filePath(q("out.json"));
    {
        // The block closes the file, and so flushes it, before Python reads it.
        QFile f(jsonFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument::fromVariant(engine->JSONDescription()).toJson());
    }
    const QByteArray out = python("import plistlib,json,sys\n"
                                  "d=plistlib.load(open(sys.argv[1],'rb'))['out-1']\n"
                                  "print(sorted(d.items()))\n"
                                  "p=plistlib.load(open(sys.argv[2],'rb'))\n"
                                  "print(sorted(p.items()))\n"
                                  "j=json.load(open(sys.argv[3]))\n"
                                  "print(sorted(j.items()))\n",
                                  {defaultsFile, dictFile, jsonFile});
    const QList<QByteArray> lines = out.split('\n');
    // An assertion and not an expectation, because the checks below index the three lines.
    ASSERT_EQ(lines.size(), 3);
    // The scripts sort the items, so key order cannot upset the comparison. The custom name shows
    // up under both CustomDisplayName and DisplayName, and a playlist route is stored as the
    // player's id and name.
    EXPECT_EQ(lines[0], QByteArray("[('CustomDisplayName', 'Replay A'), ('DisplayName', 'Replay A'), "
                                   "('enableDirectLink', True), ('playerDisplayName', 'Player 1'), "
                                   "('playerUID', 'player-1'), ('uniqueID', 'out-1')]"));
    // The dictionary form differs from the saved one: it adds deviceType and enabled. The 3 is
    // FakeDevice's default type, QLNDeviceTypeVirtualOutput, and enabled is False as the engine
    // was never enabled.
    EXPECT_EQ(lines[1], QByteArray("[('deviceType', 3), ('displayname', 'Replay A'), ('enabled', False), "
                                   "('playerDisplayName', 'Player 1'), ('playerUID', 'player-1'), "
                                   "('uniqueID', 'out-1')]"));
    // Routed to a playlist: its name and no input.
    EXPECT_EQ(lines[2],
              QByteArray("[('device_type', 3), ('enabled', False), ('name', 'Replay A'), "
                         "('playlist_name', 'Player 1'), ('selected', True), ('unique_id', 'out-1')]"));

    // A new engine of the same output reads the settings back.
    engine.reset();
    // Built from the device alone, with no session, player or setter call, so these values can
    // come only from the defaults. The player's id is known although no player is attached.
    auto again = std::make_unique<OutputEngine>(device);
    EXPECT_EQ(again->displayName(), q("Replay A"));
    EXPECT_TRUE(again->enableDirectLinkOutput());
    EXPECT_EQ(again->playerUniqueID(), q("player-1"));
}

TEST_F(OutputSettingsTest, AnArchivedSessionWritesNoDefaults)
{
    // In Archive mode the setters still change the engine, as the name check shows, but nothing is
    // saved. The whole "out-1" entry must be missing, so making the engine in SetUp must not have
    // written one either.
    session->setMode(QLNVantrelSession::Archive);
    engine->setInputEngine(camera1);
    engine->setCustomOutputDisplayName(q("Renamed"));
    engine->setEnableDirectLinkOutput(true);
    EXPECT_FALSE(savedOutputs().contains(q("out-1")));
    EXPECT_EQ(engine->displayName(), q("Renamed"));
    // Back in Live mode the next route change is saved again, with the id of the new input.
    session->setMode(QLNVantrelSession::Live);
    engine->setInputEngine(camera2);
    EXPECT_EQ(savedOutputs().value(q("out-1")).toMap().value(q("InputUniqueID")).toString(), q("cam-2"));
}

TEST_F(OutputSettingsTest, RESTChecksAndUpdates)
{
    // One request, the enabled state it meets and the message it must give.
    struct Case {
        const char* json;
        bool enabled;
        const char* failure; // "" when it passes
    };
    // The rows fix the order of the checks. With both id and name of the wrong type, the id is
    // reported. A known id with the unknown name "nobody" counts as different inputs, not as a
    // missing one. With two inputs the valid indexes are 0 and 1, so 7 and -1 are not found. A
    // disabled output refuses an input change but accepts "selected".
    const Case cases[] = {
        {R"({})", true, ""},
        {R"({"input_index": 0})", true, ""},
        {R"({"input_index": "0"})", true, "input_index is not number value"},
        {R"({"input_index": true})", true, "input_index is not number value"},
        {R"({"input_name": 5})", true, "input_name is not a string value"},
        {R"({"input_unique_id": 5, "input_name": 5})", true, "input_unique_id is not a string value"},
        {R"({"input_unique_id": "cam-2", "input_name": "Camera 2"})", true, ""},
        {R"({"input_unique_id": "cam-1", "input_name": "Camera 2"})", true,
         "Several different inputs are specified"},
        {R"({"input_unique_id": "cam-1", "input_name": "nobody"})", true,
         "Several different inputs are specified"},
        {R"({"input_name": "nobody"})", true, "Specified input is not found"},
        {R"({"input_index": 7})", true, "Specified input is not found"},
        {R"({"input_index": -1})", true, "Specified input is not found"},
        {R"({"input_name": "Camera 1"})", false, "Cannot change the input of a disabled output"},
        {R"({"selected": true})", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const QVariantMap json = QJsonDocument::fromJson(QByteArray(c.json)).toVariant().toMap();
        // Kept so that a refused update can be shown to leave the route as it was.
        QLNVantrelInputEngine* route = engine->inputEngine();
        // Set for each row, since the engine is shared and would otherwise keep the state of the
        // row before.
        engine->setEnabled(c.enabled);
        // Starting from "unset" proves that validation writes the text itself: a passing row must
        // turn it into an empty string.
        QString failure = q("unset");
        EXPECT_EQ(engine->validateJSONDictionary(json, &failure), QString::fromUtf8(c.failure).isEmpty());
        EXPECT_EQ(failure, q(c.failure));
        // Rows that must fail also go through the update, which has to refuse them by itself.
        // Passing rows are only validated, so they do not alter the engine for later rows.
        if (*c.failure) {
            EXPECT_FALSE(engine->updateWithJSONDictionary(json, true, &failure));
            EXPECT_EQ(engine->inputEngine(), route); // unchanged
        }
    }

    // {"input_index": 0} routes the first input engine and removes a playlist route.
    FakePlayer player;
    // A playlist route is set first so that the update has something to remove; the JSON form must
    // then name the input and drop playlist_name.
    engine->setPlaylistPlaybackController(&player);
    engine->setEnabled(true);
    QString failure;
    ASSERT_TRUE(engine->updateWithJSONDictionary({{q("input_index"), 0}}, true, &failure));
    EXPECT_EQ(engine->inputEngine(), camera1);
    EXPECT_EQ(engine->playlistPlaybackController(), nullptr);
    EXPECT_EQ(engine->JSONDescription().value(q("input_unique_id")).toString(), q("cam-1"));
    EXPECT_FALSE(engine->JSONDescription().contains(q("playlist_name")));
    // {"selected": true} on a disabled output passes and selects it; false deselects.
    engine->setEnabled(false);
    ASSERT_TRUE(engine->updateWithJSONDictionary({{q("selected"), true}}, true, &failure));
    EXPECT_TRUE(engine->isSelectedOutputEngine());
    ASSERT_TRUE(engine->updateWithJSONDictionary({{q("selected"), false}}, true, &failure));
    // Deselecting leaves no selected output at all; the selection does not move to another one.
    EXPECT_EQ(session->engineController().selectedOutputEngine(), nullptr);
}

TEST_F(OutputSettingsTest, UnsupportedModesAndStartFailuresBecomeWarnings)
{
    auto odd = std::make_shared<QLNDisplayMode>(q("odd"), q("odd"), 100, 100, 100, 1000, 7000, 3, false);
    // The last argument decides whether a refusal is recorded. With false the mode is refused
    // quietly and the warnings stay empty; with true the same refusal adds one text.
    EXPECT_FALSE(engine->applyDisplayMode(odd, false));
    EXPECT_FALSE(engine->hasWarnings());
    EXPECT_FALSE(engine->applyDisplayMode(odd, true));
    EXPECT_EQ(engine->warnings(),
              QStringList{q("Warning: Output: 'out-1' doesn't support video mode 'odd'")});
    // 1080p50 was applied by makeEngine, and a refused mode must not replace it.
    EXPECT_EQ(engine->displayMode()->name(), q("1080p50")); // the old mode stays

    // The same mode again does not stop a running device.
    ASSERT_TRUE(engine->startOutput(nullptr));
    EXPECT_TRUE(engine->applyDisplayMode(QLNDisplayMode::displayModeWithName(q("1080p50")), true));
    EXPECT_TRUE(device->isRunning());
    engine->stopOutputWithReason(q("test"));

    // Clears the "odd" warning, so that the text checked below holds the start failure alone.
    engine->clearWarnings();
    // From now on FakeDevice::startPlayback reports "no signal". That error must reach the caller
    // unchanged, while the warning and the log line wrap it with the output's name.
    device->failStart = true;
    Error error;
    EXPECT_FALSE(engine->startOutput(&error));
    EXPECT_EQ(error.localizedDescription(), q("no signal"));
    EXPECT_EQ(engine->warningString(), q("Error: Failed to start ouput 'out-1' no signal"));
    EXPECT_TRUE(logged(q("Error: Failed to start ouput 'out-1' no signal"), 0));
    EXPECT_EQ(engine->outputAudioBuffer(), nullptr); // audio released
    engine->addWarning(q("b"));
    // Warnings are joined in the order they were added, with a line break between them.
    EXPECT_EQ(engine->warningString(), q("Error: Failed to start ouput 'out-1' no signal\nb"));
}

TEST_F(OutputSettingsTest, TheDirectLinkGetsFramesOnlyWhileItRuns)
{
    // Set before the start, because the link comes into being when the output starts and is gone
    // once it stops.
    engine->setEnableDirectLinkOutput(true);
    ASSERT_TRUE(engine->startOutput(nullptr));
    ASSERT_NE(engine->directLinkOutput(), nullptr);
    EXPECT_TRUE(engine->directLinkStarted());
    EXPECT_EQ(engine->directLinkOutput()->name(), q("out-1"));
    // The clock reports no ready pass until a test sets one. With 30 in place the device pulls a
    // frame while the link is running.
    clock.last = 30;
    device->pull(0);
    engine->stopOutputWithReason(q("test"));
    EXPECT_EQ(engine->directLinkOutput(), nullptr);
    EXPECT_FALSE(engine->directLinkStarted());
}

TEST_F(OutputSettingsTest, AReadyDeviceEnablesTheEngineOnlyBeforeItsDeadline)
{
    // The same steps run twice and differ only in the deadline, so the deadline alone accounts for
    // the different outcome.
    for (const bool beforeDeadline : {false, true}) {
        SCOPED_TRACE(beforeDeadline ? "deadline ahead" : "no deadline");
        // Separate ids keep the second run from reading settings saved under the first.
        auto d = std::make_shared<FakeDevice>(beforeDeadline ? q("out-late") : q("out-never"));
        // Not ready before the engine is made, so that the later setReady(true) is a real change
        // for the engine to see.
        d->setReady(false);
        auto e = makeEngine(d);
        e->setSession(session.get());
        EXPECT_FALSE(e->readyToBeEnabled());
        if (beforeDeadline)
            e->setAutoEnableTimeOut(dispatch::hostTimeSeconds() + 15);
        // Readiness reaches the engine through the main queue, so the result is checked after
        // draining it. The deadline is 15 seconds ahead, ample for the test; without one the
        // engine becomes ready but stays disabled and its device stopped.
        d->setReady(true);
        drainMainQueue();
        EXPECT_TRUE(e->readyToBeEnabled());
        EXPECT_EQ(e->isEnabled(), beforeDeadline);
        EXPECT_EQ(d->isRunning(), beforeDeadline);
        e->stopOutputWithReason(q("test"));
    }
}

TEST_F(OutputSettingsTest, PerformanceValuesAndTheSmallAccessors)
{
    FakePlayer player;
    // The player supplies the ratios: 0.5 for reading, 0 for decompression and not-a-number for
    // rendering.
    engine->setPlaylistPlaybackController(&player);
    engine->updatePerformanceValues();
    // The new values are looked at only after the main queue has run.
    drainMainQueue();
    // 0 and not-a-number read 0.001.
    EXPECT_DOUBLE_EQ(engine->reading(), 0.5);
    EXPECT_DOUBLE_EQ(engine->decompression(), 0.001);
    EXPECT_DOUBLE_EQ(engine->rendering(), 0.001);
    // This ratio comes from the device, not from the player.
    EXPECT_DOUBLE_EQ(engine->transferPerformanceRatio(), device->transferPerformanceRatio());
    engine->clearPerformancePeakValues();
    // Clearing leaves -1, which a real ratio cannot be mistaken for.
    EXPECT_DOUBLE_EQ(engine->reading(), -1.0);

    EXPECT_EQ(engine->inputOrOutputUniqueIDPrefixedByDirection(), q("OUT-out-1"));
    EXPECT_TRUE(engine->isOutput());
    EXPECT_FALSE(engine->isHFR());
    EXPECT_TRUE(engine->subDevices().isEmpty());
    EXPECT_EQ(engine->writableTypesForPasteboard(), QStringList{q("com.quillonmedia.vantrel.outputType")});
    // The pasteboard carries the same dictionary that the engine gives as its own representation.
    EXPECT_EQ(engine->pasteboardPropertyListForType(q("com.quillonmedia.vantrel.outputType")),
              engine->dictionaryRepresentation());
    // The debug operations: a stopped device becomes ready; a ready one re-anchors the engine.
    device->setStatus(5);
    engine->simulateReadyToStart();
    EXPECT_EQ(device->status(), 6);
    // Read between the two debug calls, which shows that debugAction on the ready device sets the
    // flag and simulateReadyToStart does not.
    EXPECT_FALSE(engine->shouldResetECOffset());
    engine->debugAction();
    EXPECT_TRUE(engine->shouldResetECOffset());
}
