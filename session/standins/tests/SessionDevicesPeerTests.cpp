// A live session over the test-signal and virtual-output plug-ins: engines made as devices come
// and go, recordings read back by ffprobe, outputs saved and routed.
#include "session/standins/tests/DevicesTestSupport.h"

#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "session/model/QLNSavedOutputs.h"

using namespace devicestest;

namespace
{

// Stops the engine's recording and input, and waits for its file to be closed.
void stopAndWait(QLNVantrelSession& s, QLNVantrelInputEngine* e)
{
    // Disabling comes first, then two waits: the engine must stop recording, and its recorder must
    // finish the file, which the probes read afterwards.
    s.disableInputEngine(e, false, q("Test over"));
    EXPECT_TRUE(waitFor([&] { return !e->isRecording(); }, 30));
    EXPECT_TRUE(dynamic_cast<QLNStandInInputEngine*>(e)->recorder().waitForFinishedRecordings(
        std::chrono::seconds(60)));
}

// Decodes the video and throws the pictures away. With -v error the tool prints nothing but
// errors, and it can meet bad frames and still exit with 0, so the error text is checked as well
// as the exit code.
bool decodesToTheEnd(const QString& path)
{
    const peer::ToolRun r = peer::runTool(
        q("ffmpeg"), {q("-v"), q("error"), q("-i"), path, q("-map"), q("0:v"), q("-f"), q("null"), q("-")});
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    return r.exitCode == 0;
}

} // namespace

TEST_F(DevicesTest, EnabledInputsRecordTheSessionSettingsIntoFilesNamedAfterTheirDevices)
{
    // A machine without the tool skips the test instead of failing it.
    if (!peer::havePrograms({"ffprobe"}))
        GTEST_SKIP();
    QLNVantrelSession& s = newSession();
    s.devicesCategoryInit(controller.get());
    ASSERT_EQ(s.inputEnginesCount(), 2);
    EXPECT_EQ(s.inputEngineAtIndex(0)->displayName(), q("Test Signal 1"));
    EXPECT_EQ(s.inputEngineAtIndex(1)->displayName(), q("Test Signal 2"));
    for (QLNVantrelInputEngine* e : s.inputEngines())
        s.enableInputEngine(e, true);
    // Both engines have to be recording before the 4 s begin, or the later one would have a
    // shorter file.
    ASSERT_TRUE(waitFor(
        [&] { return s.inputEngineAtIndex(0)->isRecording() && s.inputEngineAtIndex(1)->isRecording(); },
        30));
    // 4 s in place of 10: the same checks on a shorter file.
    spin(4.0);
    for (QLNVantrelInputEngine* e : s.inputEngines())
        stopAndWait(s, e);

    for (QLNVantrelInputEngine* e : s.inputEngines()) {
        SCOPED_TRACE(e->displayName().toStdString());
        // The path is built from the display name and compared with the engine's own, so a file
        // that landed elsewhere or got another name is noticed before it is probed.
        const QString path = QDir(s.path()).filePath(e->displayName() + q(".mov"));
        EXPECT_EQ(standIn(e)->recordingFilePath(), path);
        const QVariantMap settings = standIn(e)->lastRecordingDictionary();
        EXPECT_FALSE(settings.value(writeGlobalTimecode).toBool());
        // 1 for an open-ended recording; the loop test below expects 0 for the same key.
        EXPECT_EQ(settings.value(classicIncreaseDuration).toInt(), 1);
        const Probe p = probe(path);
        ASSERT_EQ(p.exitCode, 0);
        const QJsonObject video = streamOfType(p, q("video"));
        EXPECT_EQ(video.value(q("codec_name")).toString(), q("prores"));
        EXPECT_EQ(video.value(q("profile")).toString(), q("Proxy"));
        EXPECT_EQ(video.value(q("width")).toInt(), 1920);
        EXPECT_EQ(video.value(q("height")).toInt(), 1080);
        // ffprobe gives the rate as a fraction in text, so 50 frames a second reads 50/1.
        EXPECT_EQ(video.value(q("r_frame_rate")).toString(), q("50/1"));
        // 25 hours: 90000 s is a whole number of 50p frames.
        EXPECT_EQ(standIn(e)->recorder().maximalRecordingDuration().seconds(), 90000.0);
        // The engine's own count is held against the packets really in the file; two frames of
        // difference are allowed.
        const int recorded = e->dictionaryRepresentation().value(RecordedFrames).toInt();
        EXPECT_NEAR(framesOf(video), recorded, 2);
        EXPECT_GE(framesOf(video), 150); // 4 s at 50 fps, less what a loaded machine skips
        int audioTracks = 0;
        // The comparison adds 1 or 0. The 16 channels have to share one track, not take a track
        // each.
        for (const QJsonValue& v : p.streams)
            audioTracks += v.toObject().value(q("codec_type")).toString() == q("audio");
        EXPECT_EQ(audioTracks, 1);
        const QJsonObject audio = streamOfType(p, q("audio"));
        EXPECT_EQ(audio.value(q("codec_name")).toString(), q("pcm_s16le"));
        EXPECT_EQ(audio.value(q("channels")).toInt(), 16);
        // The timecode track has no codec type of its own in ffprobe: it is listed as data and
        // known by its tmcd tag.
        EXPECT_EQ(streamOfType(p, q("data")).value(q("codec_tag_string")).toString(), q("tmcd"));
    }
}

TEST_F(DevicesTest, LoopRecordingLeavesAFileOfOneLoop)
{
    if (!peer::havePrograms({"ffprobe"}))
        GTEST_SKIP();
    QLNVantrelSession& s = newSession();
    // A loop of 2 s recorded for 5 s (in place of 20 s for 50 s).
    s.setLoopRecording(true);
    // Loop and duration are set before the devices arrive, so the engines are made in a session
    // that already loops.
    s.setPresetDuration(2);
    s.devicesCategoryInit(controller.get());
    QLNVantrelInputEngine* e = s.inputEngineAtIndex(0);
    ASSERT_NE(e, nullptr);
    // 2 s at the 50 frames a second of 1080p50 are 100 frames.
    EXPECT_EQ(standIn(e)->loopDurationInFrames(), 100);
    s.enableInputEngine(e, false);
    ASSERT_TRUE(waitFor([&] { return e->isRecording(); }, 30));
    // Two and a half loops. A recording that didn't loop would leave about 250 frames, far from
    // the 100 expected below.
    spin(5.0);
    stopAndWait(s, e);
    EXPECT_EQ(standIn(e)->lastRecordingDictionary().value(classicIncreaseDuration).toInt(), 0);
    const Probe p = probe(standIn(e)->recordingFilePath());
    ASSERT_EQ(p.exitCode, 0);
    EXPECT_NEAR(framesOf(streamOfType(p, q("video"))), 100, 2);
}

TEST_F(DevicesTest, AnUnpluggedInputEndsItsFileAndRecordsIntoItAgainWhenItComesBack)
{
    if (!peer::havePrograms({"ffprobe", "ffmpeg"}))
        GTEST_SKIP();
    QLNVantrelSession& s = newSession();
    s.devicesCategoryInit(controller.get());
    QLNVantrelInputEngine* e = s.inputEngineAtIndex(0);
    ASSERT_NE(e, nullptr);
    s.enableInputEngine(e, false);
    ASSERT_TRUE(waitFor([&] { return e->isRecording(); }, 30));
    // About 125 frames at 50 a second, comfortably more than the whole second that the checks on
    // the first part need.
    spin(2.5);

    // Keeping this reference holds the device while the controller doesn't list it, so the very
    // same object can be plugged back.
    const QLNVideoInputRef device = controller->inputWithUniqueID(q("testsignal-1"));
    onOwnThread([&] { controller->removeInputs({device}); });
    // The removal is handled later on the main queue, so the lost device and the ended recording
    // are waited for.
    ASSERT_TRUE(waitFor([&] { return !e->selectedInput() && !e->isRecording(); }, 15));
    EXPECT_EQ(standIn(e)->lastStopReason(), q("Input disconnected"));
    // The engine keeps its place and stays enabled with no device. That is what lets it take up
    // recording by itself when the device returns.
    EXPECT_EQ(s.inputEngineAtIndex(0), e);
    EXPECT_TRUE(e->isEnabled());
    // The file must be finished before it is decoded and counted; the count taken here is the base
    // for the append checks below.
    ASSERT_TRUE(standIn(e)->recorder().waitForFinishedRecordings(std::chrono::seconds(60)));
    const QString path = standIn(e)->recordingFilePath();
    EXPECT_TRUE(decodesToTheEnd(path));
    const int first = framesOf(streamOfType(probe(path), q("video")));
    EXPECT_GE(first, 50);

    // Plugged back: the same engine, by unique ID, records again within 15 s into the same file.
    onOwnThread([&] { controller->addInputs({device}); });
    // No enable call comes between: binding the device again is enough to restart the recording.
    ASSERT_TRUE(waitFor([&] { return e->selectedInput() == device.get() && e->isRecording(); }, 15));
    EXPECT_EQ(s.inputEnginesCount(), 2);
    spin(2.0);
    stopAndWait(s, e);
    const QVariantMap settings = standIn(e)->lastRecordingDictionary();
    EXPECT_TRUE(settings.value(shouldAppend).toBool());
    EXPECT_EQ(settings.value(appendFilePath).toString(), path);
    // The division drops the part of a second at the end: a first part of 117 frames gives 117 /
    // 50 * 50 = 100, so the new frames go in from frame 100.
    EXPECT_EQ(settings.value(appendFrameIndex).toInt(), first / 50 * 50);
    EXPECT_EQ(standIn(e)->recordingFilePath(), path);
    // Decoded again, because the join between the two parts is where a bad append would show.
    EXPECT_TRUE(decodesToTheEnd(path));
    // Both parts: the whole seconds of the first and at least 1.5 s of the second.
    EXPECT_GE(framesOf(streamOfType(probe(path), q("video"))), first / 50 * 50 + 75);
}

TEST_F(DevicesTest, ASecondSessionLeavesUsedInputsAloneAndNoDeviceNamedVirtualOutputGetsAnEngine)
{
    QLNVantrelSession& first = newSession(q("First.rpl"));
    first.devicesCategoryInit(controller.get());
    ASSERT_EQ(first.inputEnginesCount(), 2);

    QLNVantrelSession& second = newSession(q("Second.rpl"));
    second.devicesCategoryInit(controller.get());
    // Both inputs are bound to engines of the first session, which leaves none for this one.
    EXPECT_EQ(second.inputEnginesCount(), 0);
    EXPECT_TRUE(waitFor(
        [&] {
            // The refusal is also told to the operator in the log, with the device's name in it.
            return shown.contains(q("Error: Input \"Test Signal 1\" already used by another session"), 0);
        },
        10));

    const QLNVideoOutputRef virtualOutput =
        controller->createVirtualOutputWithName(q("Virtual Output"), q("Virtual Output"), false);
    ASSERT_TRUE(virtualOutput);
    const QLNVideoOutputRef other = controller->createVirtualOutputWithName(q("Studio"), q("Studio"), false);
    // This output was made after the one named Virtual Output. Once it has its engine, and the
    // short spin has passed, a missing engine for the earlier one means refusal and not a delay.
    ASSERT_TRUE(waitFor([&] { return first.outputEngineWithVideoOutput(other.get()); }, 10));
    spin(0.2);
    EXPECT_EQ(first.outputEngineWithVideoOutput(virtualOutput.get()), nullptr);
    EXPECT_EQ(second.outputEngineWithVideoOutput(virtualOutput.get()), nullptr);
    // The device is observed though it has no engine, so the session did see it and chose not to
    // use it.
    EXPECT_TRUE(first.observedOutputs().contains(virtualOutput));
    // The first session drives the new output: the second leaves it alone too.
    EXPECT_EQ(second.outputEngineWithVideoOutput(other.get()), nullptr);
    EXPECT_TRUE(waitFor(
        [&] { return shown.contains(q("Error: Output \"Studio\" already used by another session"), 0); },
        10));
}

// Follows an output made by the session itself through naming, the pulls from its device and the
// entry in the user defaults file.
TEST_F(DevicesTest, NewVirtualOutputsAreNumberedPulledAndSaved)
{
    QLNVantrelSession& s = newSession();
    s.devicesCategoryInit(controller.get());
    QLNVantrelOutputEngine* one = s.addNewVirtualOutput();
    QLNVantrelOutputEngine* two = s.addNewVirtualOutput();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->displayName(), q("Virtual Output 1"));
    EXPECT_EQ(two->displayName(), q("Virtual Output 2"));
    // This gives the next free name without making an output: 1 and 2 are taken, so 3.
    EXPECT_EQ(s.firstAvailableVirtualOutputName(), q("Virtual Output 3"));
    EXPECT_TRUE(one->isEnabled());
    EXPECT_TRUE(one->isVirtualOutput());
    // The device must run before the pulls are counted, as a stopped one asks for no frames.
    ASSERT_TRUE(waitFor([&] { return one->selectedOutput()->isRunning(); }, 5));
    // 50 frames a second; a loaded machine drops some (the stream time keeps counting).
    spin(0.5);
    // Pulls from the start-up are left out by taking the difference of two counts. Two seconds
    // should give about 100, and the bounds of 70 and 110 allow for dropped frames and for a spin
    // that runs a little long.
    const uint64_t before = standIn(one)->framesPulled();
    spin(2.0);
    const uint64_t pulled = standIn(one)->framesPulled() - before;
    EXPECT_GE(pulled, 70u);
    EXPECT_LE(pulled, 110u);

    // Python reads the file and not this process's memory, so the defaults have to be written out
    // first.
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    bool ok = false;
    // A plist reader outside the program shows that the file itself is well formed. The script
    // turns every saved output into a list in the order name, device type, enabled, unique ID.
    const peer::ToolRun r =
        peer::runTool(q("/usr/bin/python3"), {q("-c"),
                                              q("import plistlib,sys,json\n"
                                                "d = plistlib.load(open(sys.argv[1], 'rb'))['SavedOutputs']\n"
                                                "print(json.dumps({k: [v['displayname'], v['deviceType'], "
                                                "v['enabled'], v['uniqueID']] for k, v in d.items()}))\n"),
                                              defaultsPath()});
    ok = r.exitCode == 0;
    ASSERT_TRUE(ok) << r.err.toStdString();
    const QJsonObject saved = QJsonDocument::fromJson(r.out).object();
    // For an output the session names itself, the unique ID is the same text as the name.
    EXPECT_EQ(saved.value(q("Virtual Output 1")).toArray(),
              (QJsonArray{q("Virtual Output 1"), 3, true, q("Virtual Output 1")}));
    EXPECT_EQ(saved.value(q("Virtual Output 2")).toArray(),
              (QJsonArray{q("Virtual Output 2"), 3, true, q("Virtual Output 2")}));
}

TEST_F(DevicesTest, MultiDeviceOutputsGetTheFirstFreeGroupsAndTheirMembersLeaveTheSession)
{
    QLNVantrelSession& s = newSession();
    s.devicesCategoryInit(controller.get());
    QList<QLNVideoOutputRef> outs;
    for (int i = 1; i <= 4; ++i)
        outs << controller->createVirtualOutputWithName(QStringLiteral("Out %1").arg(i),
                                                        QStringLiteral("out-%1").arg(i), false);
    // (The plug-in keeps the outputs earlier tests made: only this test's are looked at.)
    ASSERT_TRUE(waitFor(
        [&] {
            // The four outputs need engines of their own first; otherwise the later check that
            // they have none would prove nothing.
            return std::all_of(outs.begin(), outs.end(), [&](const QLNVideoOutputRef& d) {
                return s.outputEngineWithVideoOutput(d.get());
            });
        },
        10));

    std::shared_ptr<QLNMultiDevicesOutput> a, b;
    // Both are made one after the other on the same thread, so the first gets group 1 and the
    // second group 2. The thread is joined before onOwnThread returns, so a and b can be read here
    // without a lock.
    onOwnThread([&] {
        a = controller->addMultiDevicesOutputWithOutputs({outs.at(0), outs.at(1)});
        b = controller->addMultiDevicesOutputWithOutputs({outs.at(2), outs.at(3)});
    });
    ASSERT_TRUE(waitFor(
        [&] {
            // Waits for the whole exchange: both combined outputs have an engine and none of the
            // four members has one any more.
            return s.outputEngineWithVideoOutput(a.get()) && s.outputEngineWithVideoOutput(b.get()) &&
                   std::none_of(outs.begin(), outs.end(), [&](const QLNVideoOutputRef& d) {
                       return s.outputEngineWithVideoOutput(d.get());
                   });
        },
        10));
    EXPECT_EQ(s.outputEngineWithVideoOutput(a.get())->synchronizedPlaybackGroup(), 1);
    EXPECT_EQ(s.outputEngineWithVideoOutput(b.get())->synchronizedPlaybackGroup(), 2);
    EXPECT_EQ(s.outputEngineWithVideoOutput(outs.at(0).get()), nullptr);
}

TEST_F(DevicesTest, AReturningOutputGetsItsSavedNameStateAndSource)
{
    QLNVantrelSession& s = newSession();
    s.devicesCategoryInit(controller.get());
    const QLNVideoOutputRef device = controller->createVirtualOutputWithName(q("Studio"), q("studio"), false);
    ASSERT_TRUE(waitFor([&] { return s.outputEngineWithVideoOutput(device.get()); }, 10));
    QLNVantrelOutputEngine* e = s.outputEngineWithVideoOutput(device.get());
    // An output with no saved entry starts disabled, so the enabled state found after its return
    // can only come from what was saved.
    EXPECT_FALSE(e->isEnabled());
    s.enableOutputEngine(e);
    e->setCustomOutputDisplayName(q("Program"));
    QLNVantrelInputEngine* source = s.inputEngineWithDeviceUniqueID(q("testsignal-2"));
    // The source is saved by its device's unique ID, so it can be found again when the output gets
    // a new engine.
    e->setInputEngine(source);
    // Read at once, without waiting: the entry is already up to date when the setters return.
    const auto saved = s.savedOutputInfoDictForOutputWithUniqueID(q("studio"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value(SourceUniqueID).toString(), q("testsignal-2"));

    onOwnThread([&] { controller->removeOutputs({device}); });
    ASSERT_TRUE(waitFor([&] { return !s.outputEngineWithVideoOutput(device.get()); }, 10));
    // Removing the device takes the engine away but keeps the saved entry, from which the next
    // engine is filled.
    EXPECT_TRUE(s.savedOutputInfoDictForOutputWithUniqueID(q("studio")));
    onOwnThread([&] { controller->addOutputs({device}); });
    ASSERT_TRUE(waitFor([&] { return s.outputEngineWithVideoOutput(device.get()); }, 10));
    // Looked up afresh, because the earlier engine left the session with its device and its
    // pointer must not be used again.
    QLNVantrelOutputEngine* back = s.outputEngineWithVideoOutput(device.get());
    EXPECT_EQ(back->displayName(), q("Program"));
    EXPECT_TRUE(back->isEnabled());
    // The input engine stayed in the session all along, so the saved ID leads back to the same
    // object.
    EXPECT_EQ(back->inputEngine(), source);
}

TEST_F(DevicesTest, TheOutputsDefaultRoutesByInputUniqueIDElsePlayer)
{
    // Keyed by the output's unique ID, one entry for each case: an input, a player, both, and an
    // input that doesn't exist. With both given, the input wins.
    QVariantMap routes{
        {q("r-input"), QVariantMap{{InputUniqueID, q("testsignal-2")}}},
        {q("r-player"), QVariantMap{{playerUID, q("Player_1")}}},
        {q("r-both"), QVariantMap{{InputUniqueID, q("testsignal-1")}, {playerUID, q("Player_1")}}},
        {q("r-unknown"), QVariantMap{{InputUniqueID, q("nowhere")}}}};
    // Stored before the session is made, so the routes are there whenever it reads them.
    UserDefaults::standardUserDefaults().setValue(Outputs, routes);
    QLNVantrelSession& s = newSession();
    s.devicesCategoryInit(controller.get());
    QList<QLNVideoOutputRef> devices;
    // The key serves as both name and unique ID, so each device meets its own route.
    for (const QString& id : routes.keys())
        devices << std::make_shared<TestOutput>(id, id);
    onOwnThread([&] { controller->addOutputs(devices); });
    // (The plug-in keeps the outputs earlier tests made: only this test's are looked at.)
    const auto allHaveEngines = [&] {
        for (const QLNVideoOutputRef& d : devices)
            if (!s.outputEngineWithVideoOutput(d.get()))
                return false;
        return true;
    };
    ASSERT_TRUE(waitFor(allHaveEngines, 10));
    for (const QLNVideoOutputRef& d : devices)
        s.enableOutputEngine(s.outputEngineWithVideoOutput(d.get()));
    // Called directly on the main thread, so the sources can be checked straight after it with no
    // wait.
    s.assignInputsOrPlaylistsToOutputsBasedOnUserDefaults();
    EXPECT_EQ(s.outputEngineWithVideoOutputUniqueID(q("r-input"))->inputEngine(),
              s.inputEngineWithDeviceUniqueID(q("testsignal-2")));
    EXPECT_EQ(s.outputEngineWithVideoOutputUniqueID(q("r-player"))->playlistPlaybackController(),
              s.playlistPlaybackControllerWithUniqueID(q("Player_1")));
    EXPECT_EQ(s.outputEngineWithVideoOutputUniqueID(q("r-both"))->inputEngine(),
              s.inputEngineWithDeviceUniqueID(q("testsignal-1")));
    // An unknown input leaves the output with no source at all: the route names no player, and
    // none is chosen in its place.
    EXPECT_EQ(s.outputEngineWithVideoOutputUniqueID(q("r-unknown"))->inputEngine(), nullptr);
    EXPECT_EQ(s.outputEngineWithVideoOutputUniqueID(q("r-unknown"))->playlistPlaybackController(), nullptr);
}

// A device can be used alone or as part of a group, not both at once. The engine has to let go of
// it when a group takes it and pick it up when the group goes.
TEST_F(DevicesTest, AnInputJoiningAGroupStopsItsEngineAndLeavingRebindsIt)
{
    QLNVantrelSession& s = newSession();
    s.devicesCategoryInit(controller.get());
    const QLNVideoInputRef device = controller->inputWithUniqueID(q("testsignal-1"));
    QLNVantrelInputEngine* e = s.inputEngineWithDevice(device.get());
    ASSERT_NE(e, nullptr);
    s.enableInputEngine(e, false);
    ASSERT_TRUE(waitFor([&] { return e->isRecording(); }, 30));

    std::shared_ptr<QLNMultiDevicesInput> group;
    // One member is enough to make a group, and it leaves the second test signal out of the
    // matter.
    onOwnThread([&] { group = controller->addMultiDevicesInputWithInputs({device}); });
    // The engine loses its device exactly as when a cable is pulled, but the stop reason below
    // tells the two apart.
    ASSERT_TRUE(waitFor([&] { return !e->selectedInput() && !e->isRecording(); }, 15));
    EXPECT_EQ(standIn(e)->lastStopReason(), q("Input used as sub device"));
    // The group counts as an input in its own right and gets an engine, found by the group's
    // pointer.
    EXPECT_TRUE(waitFor([&] { return s.inputEngineWithDevice(group.get()); }, 10));

    // Removing the group frees its member. The same engine takes it back and records again, as it
    // was still enabled.
    onOwnThread([&] { controller->removeInputs({group}); });
    ASSERT_TRUE(waitFor([&] { return e->selectedInput() == device.get() && e->isRecording(); }, 15));
    stopAndWait(s, e);
}

// Two ways to fail beside one input that works. The refused mode shows at once, the failed start
// later, and neither may disturb the third engine.
TEST_F(DevicesTest, ARefusedModeOrAFailedStartDisablesThatEngineAlone)
{
    const auto refusing = std::make_shared<TestInput>(q("Refusing"), q("refusing-1"), true);
    const QLNVideoInputRef failing = controller->inputWithUniqueID(q("testsignal-2"));
    // Set before the session sees the device, so that the first start already fails.
    failing->setSettingsDictionary({{q("failToStart"), true}});
    onOwnThread([&] { controller->addInputs({refusing}); });
    QLNVantrelSession& s = newSession();
    s.devicesCategoryInit(controller.get());
    // The two test signals and the input added above.
    ASSERT_EQ(s.inputEnginesCount(), 3);
    // It was added after the test signals and still comes first, so an engine's index says nothing
    // about the order of arrival.
    EXPECT_EQ(s.inputEngineAtIndex(0)->displayName(), q("Refusing"));
    for (QLNVantrelInputEngine* e : s.inputEngines())
        s.enableInputEngine(e, false);

    QLNVantrelInputEngine* refused = s.inputEngineWithDevice(refusing.get());
    // Checked without a wait: the refusal has disabled the engine by the time the enable call
    // returns.
    EXPECT_FALSE(refused->isEnabled());
    EXPECT_TRUE(
        standIn(refused)->warnings().contains(q("Refusing Warning: doesn't support video mode '1080p50'")));
    // The mode is applied before the device is started, so a refusal means that no start was even
    // tried.
    EXPECT_EQ(refusing->starts.load(), 0);

    QLNVantrelInputEngine* failed = s.inputEngineWithDevice(failing.get());
    // A failed start is reported after the enable call has returned, so here the main queue has to
    // run first.
    EXPECT_TRUE(waitFor([&] { return !failed->isEnabled(); }, 15));
    EXPECT_TRUE(waitFor([&] { return shown.contains(q("Test Signal 2 failed to start ("), 2); }, 10));

    QLNVantrelInputEngine* working = s.inputEngineWithDeviceUniqueID(q("testsignal-1"));
    EXPECT_TRUE(waitFor([&] { return working->isRecording(); }, 30));
    stopAndWait(s, working);
    // Put back so that the setting doesn't stay on the plug-in's device.
    failing->setSettingsDictionary({{q("failToStart"), false}});
}

TEST_F(DevicesTest, DeviceChangesReachTheSessionLaterOnTheMainQueueWithoutTheAnnouncementWaiting)
{
    QLNVantrelSession& s = newSession();
    s.devicesCategoryInit(controller.get());
    // Taken before the changes so that both later counts are measured against it.
    const qsizetype before = s.inputEnginesCount();
    auto device = std::make_shared<TestInput>(q("Late"), q("late-1"));
    // The main thread waits here without running its queue: an announcement that waited for it
    // would never return.
    std::thread plugin([&] {
        controller->addInputs({device});
        controller->removeInputs({device});
        controller->addInputs({device});
    });
    plugin.join();
    // The three calls have returned, yet the session hasn't changed: they left their news on the
    // main queue, which hasn't run since.
    EXPECT_EQ(s.inputEnginesCount(), before);
    // No engine has bound the device yet, so nobody is set as its delegate.
    EXPECT_EQ(device->delegate(), nullptr);
    // The copies queued for the main thread: added, removed, added again.
    ASSERT_TRUE(waitFor([&] { return s.inputEngineWithDevice(device.get()); }, 10));
    // The engine may appear after the first of the three queued changes. The extra time lets the
    // others run, so that a doubled or lost engine would show in the count.
    spin(0.1);
    // Added, removed and added again comes to one engine more, not two.
    EXPECT_EQ(s.inputEnginesCount(), before + 1);
    EXPECT_EQ(s.inputEngineWithDevice(device.get())->selectedInput(), device.get());
}

TEST_F(DevicesTest, AnEnabledEngineWhoseDeviceReturnsNotReadyEnablesItselfWhenTheDeviceBecomesReady)
{
    QLNVantrelSession& s = newSession();
    s.devicesCategoryInit(controller.get());
    auto device = std::make_shared<TestInput>(q("Slow"), q("slow-1"));
    onOwnThread([&] { controller->addInputs({device}); });
    ASSERT_TRUE(waitFor([&] { return s.inputEngineWithDevice(device.get()); }, 10));
    QLNVantrelInputEngine* e = s.inputEngineWithDevice(device.get());
    s.enableInputEngine(e, false);
    // The device is started within the enable call, so the count is already 1 here.
    EXPECT_EQ(device->starts.load(), 1);

    onOwnThread([&] { controller->removeInputs({device}); });
    ASSERT_TRUE(waitFor([&] { return !e->selectedInput(); }, 10));
    // Changed while the device is away, so that it is not ready from the moment the session sees
    // it again.
    device->setReady(false);
    onOwnThread([&] { controller->addInputs({device}); });
    ASSERT_TRUE(waitFor([&] { return e->selectedInput() == device.get(); }, 10));
    // Not ready: disabled, with a deadline 15 s ahead.
    EXPECT_FALSE(e->isEnabled());
    // The deadline is a time on the session's media clock, so the current time is taken off. One
    // second of tolerance covers the polling since it was set.
    EXPECT_NEAR(e->autoEnableTimeOut() - QLNVantrelSession::mediaClockNow(), 15.0, 1.0);
    // From here nothing enables the engine by hand; the change of readiness has to do it before
    // the deadline.
    device->setReady(true);
    ASSERT_TRUE(waitFor([&] { return e->isEnabled(); }, 10));
    // One start from the first enabling and one from now: the return in the unready state did not
    // start the device.
    EXPECT_EQ(device->starts.load(), 2);
}

// One package is opened twice after its recording: in fake live, where inputs stay unobserved, and
// as an archive that then goes live. The file recorded first has to survive all of it and grow at
// the end.
TEST_F(DevicesTest, AnOpenedSessionObservesTheDevicesAndBindsItsInputsWhenItGoesBackToLive)
{
    if (!peer::havePrograms({"ffprobe"}))
        GTEST_SKIP();
    QLNVantrelSession& first = newSession();
    first.devicesCategoryInit(controller.get());
    QLNVantrelInputEngine* recorded = first.inputEngineWithDeviceUniqueID(q("testsignal-1"));
    ASSERT_NE(recorded, nullptr);
    first.enableInputEngine(recorded, true);
    ASSERT_TRUE(waitFor([&] { return recorded->isRecording(); }, 30));
    const QLNVideoOutputRef studio = controller->createVirtualOutputWithName(q("Studio"), q("studio"), false);
    ASSERT_TRUE(waitFor([&] { return first.outputEngineWithVideoOutput(studio.get()); }, 10));
    // Enabled so that the reopened sessions have a saved state to bring back.
    first.enableOutputEngine(first.outputEngineWithVideoOutput(studio.get()));
    spin(2.0);
    // Closed while it records (as the main window does once the operator agrees): the file is
    // saved with the session and continued, not recorded over, when it is opened again.
    const QUrl package = first.sessionURL();
    const QString path = QDir(first.path()).filePath(q("Test Signal 1.mov"));
    first.closeSession();
    int firstPart = 0;
    // The file is finished some time after closeSession returns. Until ffprobe can read it the
    // count stays 0 and the wait goes on; the last count is kept as the length of the first part.
    ASSERT_TRUE(waitFor(
        [&] {
            const Probe p = probe(path);
            firstPart = p.exitCode == 0 ? framesOf(streamOfType(p, q("video"))) : 0;
            return firstPart >= 50;
        },
        30));
    spin(0.1);

    // Opened in fake live: no input device is even observed; the outputs are bound as usual.
    Error error;
    {
        // The inner block destroys this session before the package is opened again.
        auto fake = QLNVantrelSession::openSession(package, &error, {{FakeLive, true}});
        fake->setDeviceController(controller.get());
        ASSERT_TRUE(
            waitFor([&] { return fake->deviceObservationStarted() && !fake->isReopeningSession(); }, 10));
        EXPECT_TRUE(fake->observedInputs().isEmpty());
        // The engine came back from the package, but with no device observed it has none to bind.
        EXPECT_EQ(fake->inputEngineWithDeviceUniqueID(q("testsignal-1"))->selectedInput(), nullptr);
        ASSERT_NE(fake->outputEngineWithVideoOutput(studio.get()), nullptr);
        EXPECT_TRUE(fake->outputEngineWithVideoOutput(studio.get())->isEnabled());
        // Closed so that the output is free for the next session, which has to bind it as well.
        fake->closeSession();
    }
    spin(0.1);

    // Opened without options: archived. The devices are observed, the outputs bound, no input.
    sessions.push_back(QLNVantrelSession::openSession(package, &error));
    QLNVantrelSession& opened = *sessions.back();
    opened.setDeviceController(controller.get());
    ASSERT_TRUE(
        waitFor([&] { return opened.deviceObservationStarted() && !opened.isReopeningSession(); }, 10));
    // An opened package is an archive until it is told to go live.
    EXPECT_EQ(opened.mode(), uint64_t(QLNVantrelSession::Archive));
    // Both inputs are seen here, unlike in fake live, but seeing them doesn't bind them.
    EXPECT_EQ(opened.observedInputs().size(), 2);
    QLNVantrelInputEngine* again = opened.inputEngineWithDeviceUniqueID(q("testsignal-1"));
    ASSERT_NE(again, nullptr);
    // The enabled state was saved and is kept while no device is bound; going live relies on it.
    EXPECT_TRUE(again->isEnabled());
    EXPECT_EQ(again->selectedInput(), nullptr);
    QLNVantrelOutputEngine* output = opened.outputEngineWithVideoOutput(studio.get());
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->isEnabled());

    // Back to live: the enabled input is bound and records on into its file.
    opened.goBackToLive();
    ASSERT_TRUE(waitFor([&] { return again->selectedInput() && again->isRecording(); }, 15));
    // This input was never enabled, so going live must not start it.
    EXPECT_FALSE(opened.inputEngineWithDeviceUniqueID(q("testsignal-2"))->isRecording());
    // A whole second more reaches the file; on a loaded machine the first frames come up to a
    // second or two after the recording has started.
    spin(3.5);
    stopAndWait(opened, again);
    // The recorder was told to append to the first file and not to begin a new one.
    EXPECT_EQ(standIn(again)->lastRecordingDictionary().value(appendFilePath).toString(), path);
    // The first part counts in whole seconds: with 112 frames it keeps 112 / 50 * 50 = 100, and
    // one more second makes at least 150.
    EXPECT_GE(framesOf(streamOfType(probe(path), q("video"))), firstPart / 50 * 50 + 50);
}

TEST_F(DevicesTest, AVirtualOutputSavedBeforeARestartGetsItsEngineInTheReopenedSession)
{
    QLNVantrelSession& s = newSession();
    s.devicesCategoryInit(controller.get());
    QLNVantrelOutputEngine* made = s.addNewVirtualOutput();
    ASSERT_TRUE(made);
    // Copied out as text, because the engine belongs to the session that is closed next.
    const QString uniqueID = made->outputUniqueID();
    const QUrl package = s.sessionURL();
    // Closed before the controller is replaced, since the assignment below destroys the one this
    // session was given.
    s.closeSession();

    // The restart: a new controller (made before the old one goes, as a replaced pointer is),
    // which makes the saved virtual outputs again, listed, before the session reopens.
    controller = std::make_unique<QLNDeviceController>(
        QLNDeviceController::Options{plugins->path(), nullptr, nullptr, std::nullopt});
    // Read from this test's own user defaults, which started empty, so the one output made above
    // is the one entry expected.
    const QList<QVariantMap> saved = QLNSavedOutputs::savedVirtualOutputs();
    ASSERT_EQ(saved.size(), 1);
    for (const QVariantMap& entry : saved)
        ASSERT_TRUE(controller->createVirtualOutputWithName(
            entry.value(QLNOutputEngineDisplayNameKey).toString(),
            entry.value(QLNOutputEngineUniqueIDKey).toString(), false));
    // Found directly after it was made, with no wait: a created output is listed by the time the
    // call returns. The same unique ID ties it to its saved entry.
    const QLNVideoOutputRef device = controller->outputWithUniqueID(uniqueID);
    ASSERT_TRUE(device) << "the saved virtual output is not listed";

    Error error;
    sessions.push_back(QLNVantrelSession::openSession(package, &error));
    // Checked before the pointer is followed, with the reason for a failed opening in the message.
    ASSERT_TRUE(sessions.back()) << error.localizedDescription().toStdString();
    QLNVantrelSession& opened = *sessions.back();
    opened.setDeviceController(controller.get());
    // The device was listed before the session was given the controller, so the session has to
    // pick up outputs that are already there and not just new arrivals.
    ASSERT_TRUE(waitFor([&] { return opened.outputEngineWithVideoOutput(device.get()); }, 10));
    QLNVantrelOutputEngine* engine = opened.outputEngineWithVideoOutput(device.get());
    EXPECT_EQ(engine->outputUniqueID(), uniqueID);
    EXPECT_TRUE(engine->isVirtualOutput());
    EXPECT_TRUE(waitFor([&] { return engine->isEnabled(); }, 10)); // it was saved enabled
}
