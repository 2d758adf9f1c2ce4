// Live sources and their registry on the test-signal plug-in: the stored forms (read back by
// Python's plistlib), following inputs that appear and go, capture restarts, the connection
// description and its alert, SCTE triggers and removal.
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>

#include "core/log/QLNScriptedAlertPresenter.h"
#include "media/live/QLNLiveSourceController.h"
#include "media/live/tests/LiveTestSupport.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/PeerTools.h"

namespace
{

using namespace livetest;

// Drives live sources and their registry against simulated inputs, checking source state, the
// stored list, and the notifications and alerts that come out. SetUp installs a scripted alert
// presenter and builds the device controller, but the registry waits for makeRegistry, so that a
// test can first write the LiveSources default it is to load. Sources are then moved by setInput,
// setIsEnabled or a direct call of the input callback. Effects that arrive later are awaited with
// spinUntil or drainMainQueue, while those checked straight after a call must have happened inside
// it. TearDown releases the registry before the devices it points to.
class LiveSourceRegistry : public DefaultsFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first because its defaults store is handed to the device
        // controller just below.
        DefaultsFixture::SetUp();
        alerts = QLNScriptedAlertPresenter::install();
        devices = makeTestSignalController(dir, &defaults());
        // Tests use input(0) and input(1). A fatal failure here keeps the test body from running,
        // where a missing input would be a null pointer.
        ASSERT_GE(devices->availableInputs().size(), 2);
    }
    void TearDown() override
    {
        // The registry holds a plain pointer to the device controller, so it has to go while the
        // controller still exists.
        registry.reset();
        devices.reset();
        // Takes the scripted presenter out again, so that alerts raised after this test do not
        // land in its list.
        QLNAlertUtilities::setPresenter({});
        DefaultsFixture::TearDown();
    }
    // The defaults and the device controller are passed as plain pointers and must outlive the
    // registry. Anything a test wants loaded has to be in the defaults before this call.
    QLNLiveSourceController& makeRegistry()
    {
        registry = std::make_unique<QLNLiveSourceController>(
            QLNLiveSourceController::Options{&defaults(), devices.get()});
        return *registry;
    }
    // The index is a position in the current list, so the same number can mean another input after
    // a removal. Out of range gives a null reference.
    QLNVideoInputRef input(int i) const { return devices->availableInputs().value(i); }
    // The stored LiveSources as Python's plistlib reads the defaults file, in JSON.
    QJsonDocument storedByPlistlib()
    {
        // A null document tells the caller that Python is missing, and the caller then skips the
        // rest of its test.
        if (!peer::havePrograms({"python3"}))
            return {};
        // Python reads the file, not this process's memory, so pending values have to be written
        // out first.
        defaults().synchronize();
        const peer::ToolRun r = peer::runTool(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import json,plistlib,sys\nprint(json.dumps(plistlib.load(open(sys.argv[1],'rb'))"
                            ".get('LiveSources')))"),
             defaults().storePath()});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out);
    }

    std::shared_ptr<QLNScriptedAlertPresenter> alerts;
    std::unique_ptr<QLNDeviceController> devices;
    std::unique_ptr<QLNLiveSourceController> registry;
};

// Loads one good entry, one string and one dictionary full of wrong types, then saves and compares
// Python's reading with the sources' own dictionaries.
TEST_F(LiveSourceRegistry, StoredFormsAreReadBackByPlistlibAndBadEntriesAreIgnoredKeyByKey)
{
    const QVariantMap fresh = QLNLiveSource().dictionaryRepresentation();
    EXPECT_EQ(fresh.value(QStringLiteral("DeviceType")).toLongLong(), 3);
    // Compared with QVariant(false) and not through toBool(), because a missing key would also
    // convert to false.
    EXPECT_EQ(fresh.value(QStringLiteral("enabled")), QVariant(false));
    EXPECT_EQ(fresh.value(QStringLiteral("shouldProcessVANCTriggers")), QVariant(false));
    EXPECT_FALSE(fresh.contains(QStringLiteral("connectionDescription")));
    EXPECT_FALSE(fresh.contains(QStringLiteral("inputSettings")));
    // The JSON form is narrower than the stored one: the unique ID given here does not come back,
    // while enabled appears although it was not given.
    const QLNLiveSourceRef remote = QLNLiveSource::sourceWithJSONDictionary(
        {{"display_name", "Studio"}, {"input_description", "Cam (1080p50)"}, {"input_unique_id", "ignored"}});
    EXPECT_EQ(remote->JSONDictionary(),
              (QVariantMap{
                  {"display_name", "Studio"}, {"input_description", "Cam (1080p50)"}, {"enabled", false}}));

    defaults().setValue(LiveSources,
                        QVariantList{
                            QVariantMap{{"displayName", "Cam A"},
                                        {"inputUniqueID", input(0)->uniqueID()},
                                        {"inputDisplayName", "old name"},
                                        {"DeviceType", 7},
                                        {"inputSettings", QVariantMap{{"displayModeName", "1080i50"}}},
                                        {"shouldProcessVANCTriggers", true},
                                        {"connectionDescription", "SDI 1"}},
                            QStringLiteral("not a dictionary"),
                            // Wrong types: each key is ignored, the rest applies.
                            QVariantMap{{"displayName", 12},
                                        {"inputUniqueID", "absent-id"},
                                        {"DeviceType", "seven"},
                                        {"inputSettings", "none"},
                                        {"enabled", "yes"},
                                        {"connectionDescription", QVariantList{1}}},
                        });
    QLNLiveSourceController& r = makeRegistry();
    const QList<QLNLiveSourceRef> sources = r.liveSources();
    // Three entries go in and two sources come out. The string yields none, but the dictionary of
    // wrong types still yields one, so sources[1] is the third stored entry.
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[0]->input(), input(0));
    EXPECT_EQ(sources[0]->inputDisplayName(), input(0)->name()); // taken from the connected input
    EXPECT_EQ(sources[0]->deviceType(), input(0)->deviceType());
    EXPECT_EQ(sources[0]->lastKnownConnectionDescription(), QStringLiteral("SDI 1"));
    EXPECT_EQ(sources[0]->inputDescription(), input(0)->name() + QStringLiteral(" (1080i50)"));
    EXPECT_EQ(sources[1]->displayName(), QString());
    // The text "seven" leaves the type at 3, the value a fresh source has.
    EXPECT_EQ(sources[1]->deviceType(), 3);
    // QVariant would convert the text "yes" to true, so false here shows that the stored type is
    // checked and not converted.
    EXPECT_FALSE(sources[1]->isEnabled());
    EXPECT_TRUE(sources[1]->inputSettings().isEmpty());
    EXPECT_EQ(sources[1]->input(), nullptr);
    EXPECT_EQ(sources[1]->inputDescription(), QString()); // no input name to show

    // Saving tells the rest of the application once, when the stored list is already the new one.
    std::atomic<int> changes{0};
    // Starts at -1 so that "never told" differs from "told while the stored list was empty".
    qsizetype storedWhenTold = -1;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    {
        // The observer lives just for this save, so the count covers what this one call posts.
        ScopedObserver observer(center,
                                center.addObserver(LiveSourcesDidChange, nullptr, [&](const Notification&) {
                                    ++changes;
                                    storedWhenTold = defaults().value(LiveSources).toList().size();
                                }));
        r.saveLiveSourcesToPrefs();
    }
    // Checked without spinning, so the notification must have been delivered before the save
    // returned.
    EXPECT_EQ(changes.load(), 1);
    EXPECT_EQ(storedWhenTold, 2);
    const QJsonDocument stored = storedByPlistlib();
    if (stored.isNull())
        GTEST_SKIP() << "python3 missing";
    // Both sides are compared as JSON, which evens out the integer widths that a property list and
    // a QVariant may hold differently.
    QVariantList ours;
    for (const QLNLiveSourceRef& s : sources)
        ours << s->dictionaryRepresentation();
    EXPECT_EQ(stored, QJsonDocument::fromVariant(ours)) << stored.toJson().toStdString();
    // The wrongly typed description was dropped on loading, and its key is left out on saving, not
    // written as an empty value.
    EXPECT_FALSE(ours[1].toMap().contains(QStringLiteral("connectionDescription")));
}

// Covers a source found by its ID, one found by a display name equal to an input's name, and one
// whose input does not exist; then takes an input away and brings it back.
TEST_F(LiveSourceRegistry, SourcesFollowInputsAppearingAndGoingAndConnectByNameWithoutID)
{
    const QVariantMap settings{{"displayModeName", "1080p50"}};
    defaults().setValue(LiveSources,
                        QVariantList{QVariantMap{{"displayName", "By ID"},
                                                 {"inputUniqueID", input(0)->uniqueID()},
                                                 {"inputSettings", settings}},
                                     QVariantMap{{"displayName", input(1)->name()}, {"inputUniqueID", ""}},
                                     QVariantMap{{"displayName", "Gone"},
                                                 {"inputUniqueID", "no-such-input"},
                                                 {"inputDisplayName", "Card 9"}}});
    QLNLiveSourceController& r = makeRegistry();
    const QLNLiveSourceRef byID = r.sourceWithName(QStringLiteral("By ID"));
    const QLNLiveSourceRef byName = r.sourceWithName(input(1)->name());
    const QLNLiveSourceRef gone = r.sourceWithName(QStringLiteral("Gone"));
    ASSERT_TRUE(byID && byName && gone);
    EXPECT_EQ(byID->input(), input(0));
    EXPECT_EQ(byName->input(), input(1));
    EXPECT_EQ(byName->inputUniqueID(), input(1)->uniqueID()); // learnt from the input
    EXPECT_EQ(gone->input(), nullptr);
    // This entry has no settings, so no mode is shown in brackets. The source that loses its input
    // further down keeps its "(1080p50)" before the same suffix.
    EXPECT_EQ(gone->inputDescription(), QStringLiteral("Card 9 <Missing>"));
    EXPECT_EQ(r.sourcesWithInputUniqueID(input(0)->uniqueID()), QList<QLNLiveSourceRef>{byID});

    // Held by reference because input(0) names a different input once this one is removed, and the
    // same object is added back later.
    const QLNVideoInputRef first = input(0);
    devices->removeInputs({first});
    // Removal is checked at once: the source must have let go of its input by the time
    // removeInputs returns.
    EXPECT_EQ(byID->input(), nullptr);
    EXPECT_EQ(byID->inputDescription(), first->name() + QStringLiteral(" (1080p50) <Missing>"));
    EXPECT_EQ(byName->input(), input(0)); // the list moved up; the other source is untouched

    devices->addInputs({first});
    // Reconnecting may take a turn of the event loop, so it is awaited. The comparison is with the
    // kept object, since its place in the list may have changed.
    ASSERT_TRUE(spinUntil([&] { return byID->input() == first; }));
    EXPECT_EQ(byID->inputDescription(), first->name() + QStringLiteral(" (1080p50)"));
}

// Follows one source from disabled to capturing, through repeated and changed settings, to its
// removal from the registry.
TEST_F(LiveSourceRegistry, SameSettingsChangeNothingNewSettingsRestartAndRemovalStops)
{
    QLNLiveSourceController& r = makeRegistry();
    auto source = std::make_shared<QLNLiveSource>();
    source->setDisplayName(QStringLiteral("Live"));
    r.insertLiveSources({source}, QLNIndexSet{0});
    const QLNVideoInputRef in = input(0);
    const QVariantMap settings{{"displayModeName", "720p50"}};
    source->setInput(in, settings);
    EXPECT_FALSE(in->isRunning()); // not enabled
    source->setIsEnabled(true);
    ASSERT_TRUE(in->isRunning());
    EXPECT_EQ(in->delegate(), source.get());
    // The input reports running at once, but the source's own flag follows later and needs the
    // event loop.
    ASSERT_TRUE(spinUntil([&] { return source->inputIsRunning(); }));

    // Attached after the start has settled, so the start's own signal is not counted.
    QSignalSpy running(in.get(), &QLNVideoDevice::isRunningChanged);
    source->setInput(in, settings);
    EXPECT_EQ(running.count(), 0);
    source->setInput(in, QVariantMap{{"displayModeName", "1080p50"}});
    EXPECT_EQ(running.count(), 2); // stopped and started again
    EXPECT_TRUE(in->isRunning());
    EXPECT_EQ(in->settingsDictionary().value(QStringLiteral("displayModeName")), QVariant("1080p50"));
    EXPECT_EQ(source->inputDescription(), in->name() + QStringLiteral(" (1080p50)"));
    EXPECT_EQ(r.firstEnabledSourceWithInputUniqueID(in->uniqueID(), nullptr), source);
    // The second argument leaves a source out of the search. Leaving out the sole match gives
    // null.
    EXPECT_EQ(r.firstEnabledSourceWithInputUniqueID(in->uniqueID(), source.get()), nullptr);
    {
        // A second source on the same input goes away without stopping the first one's capture.
        auto other = std::make_shared<QLNLiveSource>();
        // This source is never enabled and asks for 720p50 while the capture runs at 1080p50.
        // Neither its settings nor its destruction may disturb the running input or take its
        // delegate away.
        other->setInput(in, settings);
    }
    EXPECT_TRUE(in->isRunning());
    EXPECT_EQ(in->delegate(), source.get());

    // The test still holds the source, so the checks below show what removal itself does, not what
    // the destructor would clean up.
    r.removeLiveSourcesAtIndexes(QLNIndexSet{0});
    EXPECT_TRUE(r.liveSources().isEmpty());
    EXPECT_FALSE(source->isEnabled());
    EXPECT_FALSE(in->isRunning());
    EXPECT_EQ(in->delegate(), nullptr);
    EXPECT_EQ(source->delegate(), nullptr);
}

// Walks through three cases: no known description, a different one on the same input, and a
// different one on another input. Only the second raises an alert.
TEST_F(LiveSourceRegistry, FirstConnectionDescriptionIsSavedQuietlyALaterOneAlertsOnce)
{
    QLNLiveSourceController& r = makeRegistry();
    auto source = std::make_shared<QLNLiveSource>();
    source->setDisplayName(QStringLiteral("Desk"));
    r.insertLiveSources({source}, QLNIndexSet{0});
    const QLNVideoInputRef in = input(0);
    // Enabled before it has an input, the reverse of the restart test, so here setInput is what
    // starts the capture.
    source->setIsEnabled(true);
    source->setInput(in, {{"connectionDescription", "SDI 1"}});
    ASSERT_TRUE(
        spinUntil([&] { return source->lastKnownConnectionDescription() == QLatin1String("SDI 1"); }));
    // An alert still waiting in the main queue would be missed by the next check, so the queue is
    // emptied first.
    drainMainQueue();
    EXPECT_TRUE(alerts->shown().isEmpty());
    // Nothing in this test calls save, so the stored value shows that learning a description
    // writes the list by itself.
    EXPECT_EQ(defaults().arrayForKey(LiveSources).value(0).toMap().value("connectionDescription"),
              QVariant("SDI 1"));

    source->setInput(in, {{"connectionDescription", "SDI 2"}});
    ASSERT_TRUE(spinUntil([&] { return !alerts->shown().isEmpty(); }));
    // Leaves time for a second alert to turn up, so that the count of one means the change was
    // reported once.
    spinFor(std::chrono::milliseconds(100));
    ASSERT_EQ(alerts->shown().size(), 1);
    const QLNScriptedAlertPresenter::Shown shown = alerts->shown().at(0);
    EXPECT_EQ(shown.style, QLNAlertUtilities::Critical);
    EXPECT_EQ(shown.title, in->name());
    EXPECT_EQ(shown.message,
              QStringLiteral("Input connection changed from last time you use this live source. "
                             "Chaging from: SDI 1 to SDI 2"));
    EXPECT_TRUE(shown.onMainThread);
    EXPECT_EQ(defaults().arrayForKey(LiveSources).value(0).toMap().value("connectionDescription"),
              QVariant("SDI 2"));

    // Another input forgets the description: its first one is confirmed without an alert.
    source->setInput(input(1), {{"connectionDescription", "SDI 3"}});
    ASSERT_TRUE(
        spinUntil([&] { return source->lastKnownConnectionDescription() == QLatin1String("SDI 3"); }));
    drainMainQueue();
    // The presenter's list is cumulative: the one entry is still the alert for SDI 2.
    EXPECT_EQ(alerts->shown().size(), 1);
    // Stops the capture while the devices still exist; the registry keeps its reference to the
    // source until TearDown.
    source->setIsEnabled(false);
}

// Calls the input callback directly, so neither a registry nor a running input is involved.
TEST_F(LiveSourceRegistry, SCTEPacketsPostOnlyWhenTriggersAreProcessed)
{
    // Both packets share one element, so a single buffer carries one packet to be reported and a
    // caption packet to be passed over.
    const QByteArray element = QLNVANCPacket::MXFDataPacketWithVANCPackets(
        {std::make_shared<QLNVANCPacket>(12, 0x41, 0x07, QByteArray("\x01\x02\x03", 3)),
         std::make_shared<QLNVANCPacket>(9, 0x61, 0x01, QByteArray("\x96\x69", 2))});
    // One sample covers the whole element, lasting 1/50 s from time zero. The invalid third time
    // means there is no separate decode time.
    const SampleBufferRef vanc = SampleBuffer::createReadyWithOneSample(
        BlockBuffer::createWithData(element),
        FormatDescription::create(kCMMediaType_Metadata, fourCC("VANC")),
        SampleTimingInfo{MediaTime::make(1, 50), kCMTimeZero, MediaTime::invalid()}, size_t(element.size()));
    ASSERT_TRUE(vanc);
    std::atomic<int> posted{0};
    // Only compared with null afterwards, never dereferenced, since the posted object need not
    // outlive its notification.
    const void* packet = nullptr;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    ScopedObserver observer(
        center, center.addObserver(LiveSourceDidReceiveSCTEPacket, nullptr, [&](const Notification& n) {
            ++posted;
            packet = n.object;
            EXPECT_TRUE(n.userInfo.isEmpty());
        }));
    auto source = std::make_shared<QLNLiveSource>();
    source->videoInputDidProduceVideoBuffer(nullptr, nullptr, nullptr, vanc, nullptr, 0, 0, 0);
    // Processing is off in a fresh source, so the same buffer that posts below posts nothing here.
    EXPECT_EQ(posted.load(), 0);
    source->setShouldProcessVANCTriggers(true);
    source->videoInputDidProduceVideoBuffer(nullptr, nullptr, nullptr, vanc, nullptr, 0, 0, 0);
    EXPECT_EQ(posted.load(), 1); // the caption packet posts nothing
    EXPECT_NE(packet, nullptr);
    // The receive time is set although the VANC buffer was all that the calls delivered.
    EXPECT_GT(source->lastReceivedFrameTime(), 0);
}

// The failure is not returned by setIsEnabled; it shows as an input that is not running and,
// later, as a warning on the source.
TEST_F(LiveSourceRegistry, AFailedStartIsLoggedAndBecomesTheWarning)
{
    auto source = std::make_shared<QLNLiveSource>();
    source->setDisplayName(QStringLiteral("Broken"));
    source->setInput(input(0), {{"failToStart", true}});
    source->setIsEnabled(true);
    EXPECT_FALSE(input(0)->isRunning());
    // The warning arrives after the failed start, so it is awaited before its text is read.
    ASSERT_TRUE(spinUntil([&] { return source->hasWarning(); }));
    EXPECT_TRUE(source->warningToolTip().contains(QStringLiteral("failed to start")))
        << source->warningToolTip().toStdString();
    // Reason 13 has a text and reason 16 has none, which gives an empty string and not a
    // placeholder.
    EXPECT_EQ(QLNLiveSource::stringFromValidationErrorReason(13), QStringLiteral("Live source disabled"));
    EXPECT_EQ(QLNLiveSource::stringFromValidationErrorReason(16), QString());
    source->setIsEnabled(false);
}

} // namespace
