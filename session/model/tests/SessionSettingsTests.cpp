/*
 * Checks how a session's settings take effect once set: rounding and derived values, what is
 * handed on to input devices and the timecode source, which signals go out, and when a save
 * happens. Most tests use a bare session with no package, so only the batch test at the end looks
 * at a file. Stored defaults are shared by all sessions and are therefore set before the session
 * is built. Small subclasses and counters record the calls the session makes.
 */
#include "SessionTestSupport.h"

#include "core/log/QLNLogController.h"
#include "platform/devices/QLNVideoInput.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"

#include <QDir>

using namespace sessiontest;

TEST_F(SessionTest, VideoModeSetsTheTransportFromTheDefaultsFor4KOnly)
{
    // "Quad Link" is transport 2. The transport is put to 0 before each mode change, so the value
    // read afterwards must come from setVideoMode: 2 from the defaults for 2160p50, but 1 for
    // 1080i50 despite them.
    UserDefaults::standardUserDefaults().setValue(DefaultTransport, QStringLiteral("Quad Link"));
    QLNVantrelSession s;
    s.setTransport(0);
    s.setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("2160p50")));
    EXPECT_EQ(s.transport(), 2);
    s.setTransport(0);
    s.setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080i50")));
    EXPECT_EQ(s.transport(), 1);
}

TEST_F(SessionTest, DurationsAudioFormatsAndLoopLengths)
{
    QLNVantrelSession s;
    // Durations are rounded to the nearest whole second, with a half going up.
    s.setPresetDuration(3599.5);
    EXPECT_EQ(s.presetDuration(), 3600.0);
    s.setPresetDuration(3599.4);
    EXPECT_EQ(s.presetDuration(), 3599.0);

    // 16 channels of 2 bytes make a frame of 32 bytes, and a packet is one frame.
    const AudioStreamBasicDescription a = QLNVantrelSession::asbdWithNumberOfChannels(16, 16);
    EXPECT_EQ(a.mBytesPerFrame, 32u);
    EXPECT_EQ(a.mBytesPerPacket, 32u);
    EXPECT_EQ(a.mFormatFlags, 12u);
    EXPECT_EQ(a.mSampleRate, 48000.0);
    // 20 bits need 3 bytes, so a frame is 16 x 3 = 48 bytes. Four bits of each sample stay unused,
    // so the flags change from packed to aligned high.
    const AudioStreamBasicDescription b = QLNVantrelSession::asbdWithNumberOfChannels(16, 20);
    EXPECT_EQ(b.mBytesPerFrame, 48u);
    EXPECT_EQ(b.mFormatFlags, 20u);

    EXPECT_EQ(s.loopDurationInFrames(), 0); // not looping
    s.setLoopRecording(true);
    s.setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p29.97")));
    EXPECT_GT(s.loopDurationInFrames(), 0);
    s.setVideoMode(nullptr); // no mode: no frame duration to divide by
    EXPECT_EQ(s.loopDurationInFrames(), 0);
}

TEST_F(SessionTest, AnUnknownStoredVideoModeFallsBackToTheDefaultMode)
{
    for (bool asDictionary : {true, false}) {
        SCOPED_TRACE(asDictionary);
        // Both keys are cleared in each round, otherwise the entry left by the dictionary round
        // would still be there when the name is tried.
        UserDefaults& d = UserDefaults::standardUserDefaults();
        d.remove(DefaultVideoMode);
        d.remove(DefaultVideoModeName);
        if (asDictionary)
            d.setValue(DefaultVideoMode, QVariantMap{{QLNDisplayModeNameKey, QStringLiteral("1081p51")},
                                                     {QLNDisplayModeWidthKey, 1}});
        else
            d.setValue(DefaultVideoModeName, QStringLiteral("NoSuchMode"));
        QLNVantrelSession s;
        // Must not be null, since the name is read next. The fallback also has to be a complete
        // mode, as the loop length below divides by its frame duration.
        ASSERT_NE(s.videoMode(), nullptr);
        EXPECT_EQ(s.videoMode()->name(), QLNDisplayMode::defaultDisplayMode()->name());
        s.setLoopRecording(true);
        EXPECT_GT(s.loopDurationInFrames(), 0);
    }
}

TEST_F(SessionTest, TimecodeSourceTypesAndReplacement)
{
    // Declared before the session, so it is destroyed after it; the sources hold its address and
    // may still add a "stop" entry while the session goes away.
    std::vector<std::string> events;
    int built = 0;
    QLNTimecodeSource::setBuilder([&](int32_t, const QVariantMap&) {
        return std::make_shared<ClockTimecodeSource>(&events, "clock" + std::to_string(++built));
    });
    QLNVantrelSession s;
    // Both are set before there is a source: the offset has to be passed on to the new source, and
    // the sync flag has to be cleared by the type change.
    s.setCATimeOffset(42.5);
    s.engineController().setSyncInputsUsingTimecode(true);
    s.setInputsTimecodeSourceType(7); // unknown: logged, then the application's source
    EXPECT_EQ(s.inputsTimecodeSourceType(), 1);
    ASSERT_NE(s.inputsTimecodeSource(), nullptr);
    EXPECT_DOUBLE_EQ(s.inputsTimecodeSource()->CATimeOffset(), 42.5);
    EXPECT_DOUBLE_EQ(s.inputsTimecodeSource()->framesPerSecond(), 50.0); // from the 1080p50 mode
    EXPECT_TRUE(s.inputsTimecodeSource()->keepTrackOfTimestamps());
    EXPECT_FALSE(s.engineController().syncInputsUsingTimecode());

    // Changed preferences rebuild it only while the type is 1; the old one stops first.
    NotificationCenter::defaultCenter().post(UserDefaultTimecodeSettingsChanged);
    EXPECT_EQ(events, (std::vector<std::string>{"start clock1", "stop clock1", "start clock2"}));
    s.setInputsTimecodeSourceType(0);
    EXPECT_EQ(s.inputsTimecodeSource(), nullptr);
    // With type 0 there is nothing to rebuild, so the last event is still the stop caused by the
    // type change and the count stays at 2.
    NotificationCenter::defaultCenter().post(UserDefaultTimecodeSettingsChanged);
    EXPECT_EQ(events.back(), "stop clock2");
    EXPECT_EQ(built, 2);
}

TEST_F(SessionTest, EnabledInputsGetTheSourceAndTheSettingsOnlyWhenChanged)
{
    // Counts the calls and passes them on to the base class, so the number of calls and the
    // resulting values can both be checked.
    class Device : public QLNVideoInput
    {
    public:
        Device() : QLNVideoInput(QStringLiteral("dev"), QStringLiteral("dev-1"), 1) {}
        bool startCapture(Error*) override { return true; }
        void stopCaptureWithReason(const QString&) override {}
        void setLevelA(bool on) override
        {
            ++levelASets;
            QLNVideoInput::setLevelA(on);
        }
        void setTransport(int t) override
        {
            ++transportSets;
            QLNVideoInput::setTransport(t);
        }
        int levelASets = 0, transportSets = 0;
    };
    class Engine : public FakeInputEngine
    {
    public:
        Engine() : FakeInputEngine({{QStringLiteral("InputUniqueID"), QStringLiteral("e")}}) {}
        QLNVideoInput* selectedInput() const override { return const_cast<Device*>(&device); }
        Device device;
    };
    QLNVantrelSession s;
    auto engine = std::make_unique<Engine>();
    // The session takes ownership in the next line; this pointer stays usable for as long as the
    // session keeps the engine.
    Engine* e = engine.get();
    s.addInputEngine(std::move(engine)); // set up once from the session's settings
    EXPECT_EQ(e->device.levelASets, 1);
    // The default colour space, the same number a newly created package stores.
    EXPECT_EQ(e->device.overridenVideoFrameColorSpace(), 1635087471);
    // Neither this call nor setting the unchanged level A may raise the count above the one from
    // addInputEngine.
    s.enableInputEngine(e, false);
    s.setLevelA(s.levelA());
    s.setTransport(s.transport());
    EXPECT_EQ(e->device.levelASets, 1);    // the same level A: not handed again
    EXPECT_EQ(e->device.transportSets, 2); // the same transport: handed again
    s.setOverridenColorSpace(0x72373039);
    EXPECT_EQ(e->device.overridenVideoFrameColorSpace(), 0x72373039);
    s.setIncomingTCIsHalfSourceFrameRate(false);
    EXPECT_FALSE(e->device.incomingTCIsHalfSourceFrameRate());
    s.setInputsTimecodeSourceType(1);
    EXPECT_EQ(e->device.timecodeSource(), s.inputsTimecodeSource());
    EXPECT_EQ(e->device.timecodeSourceType(), 1);
}

TEST_F(SessionTest, PodsAreShownOnceAndPaddedWithEmptyEntries)
{
    QLNVantrelSession s;
    s.setPodsConfigurationEngineUniqueID(QStringLiteral("IN-a"), 0);
    // Moving the engine from pod 0 to pod 3 empties pod 0 and fills 1 and 2, so the list has four
    // entries with the ID in the last one alone. Reading past the end, as with 9 below, gives an
    // empty string.
    s.setPodsConfigurationEngineUniqueID(QStringLiteral("IN-a"), 3);
    EXPECT_EQ(s.podsConfigurationEnginesUniqueIDs(),
              (QStringList{QString(), QString(), QString(), QStringLiteral("IN-a")}));
    EXPECT_EQ(s.podsConfigurationEngineUniqueIDForPodIndex(9), QString());
    EXPECT_EQ(s.podsConfigurationPodIndexForEngineWithUniqueID(QStringLiteral("IN-a")), 3);
    EXPECT_EQ(s.podsConfigurationPodIndexForEngineWithUniqueID(QStringLiteral("OUT-b")),
              QLNVantrelSession::kNotFound);
    s.setPodsConfigurationEngineUniqueID(QStringLiteral("OUT-b"), QLNVantrelSession::kNotFound); // ignored
    EXPECT_EQ(s.podsConfigurationEnginesUniqueIDs().size(), 4);
    const QVariantMap pods = s.podsConfigurationDictionary();
    // Must be a string even with no layout chosen; an unset QVariant would have another type.
    EXPECT_EQ(pods.value(SelectedPodLayoutUniqueID).typeId(), QMetaType::QString);
}

// The title changes twice, once with the name and once when Archive adds its suffix. The empty
// name and the video mode leave it alone.
TEST_F(SessionTest, ChangeSignalsReachObservers)
{
    QLNVantrelSession s;
    int titles = 0, modes = 0, videoModes = 0;
    QObject::connect(&s, &QLNVantrelSession::windowTitleChanged, [&] { ++titles; });
    QObject::connect(&s, &QLNVantrelSession::modeChanged, [&] { ++modes; });
    QObject::connect(&s, &QLNVantrelSession::videoModeChanged, [&] { ++videoModes; });
    s.setSessionDisplayName(QStringLiteral("Final"));
    s.setSessionDisplayName(QString()); // ignored
    s.setMode(QLNVantrelSession::Archive);
    s.setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("720p50")));
    EXPECT_EQ(s.windowTitle(), QStringLiteral("Final (Archived)"));
    EXPECT_EQ(titles, 2);
    EXPECT_EQ(modes, 1);
    EXPECT_EQ(videoModes, 1);
}

TEST_F(SessionTest, ResumeIsOfferedForRecentRecordingsOfANonLiveSession)
{
    class Engine : public FakeInputEngine
    {
    public:
        explicit Engine(qint64 ageSeconds)
            : FakeInputEngine({{QStringLiteral("InputUniqueID"), QStringLiteral("e")}}), age(ageSeconds)
        {
        }
        // Worked out from the current time on each call, so the age stays the same however long
        // the test takes.
        QDateTime recordedFileLastModificationDate() const override
        {
            return QDateTime::currentDateTimeUtc().addSecs(-age);
        }
        qint64 age;
    };
    struct Case {
        uint64_t mode;
        qint64 age;
        bool offered;
    };
    // The limit lies at one day, 86400 s: 86300 is offered and 86500 is not. Mode 0 is never
    // offered it here, even for a recording one minute old.
    for (const Case& c :
         {Case{0, 60, false}, Case{1, 60, true}, Case{2, 86300, true}, Case{1, 86500, false}}) {
        SCOPED_TRACE(c.age);
        QLNVantrelSession s;
        s.addInputEngine(std::make_unique<Engine>(c.age));
        s.setMode(c.mode);
        EXPECT_EQ(s.shouldShowResumeDialog(), c.offered);
    }
}

TEST_F(SessionTest, SettingsChangedInASaveBatchAreSavedOnceWhenItCloses)
{
    QLNVantrelSession s;
    Error e;
    ASSERT_TRUE(s.createPackageAtURL(QUrl::fromLocalFile(packagePath()), &e));
    // Creating the package may save by itself, so later counts are compared with this one and not
    // with zero.
    const uint64_t before = s.saveCount();
    {
        // A batch lasts as long as its object, so it needs a name; an unnamed one would close at
        // once. Saving waits for the outermost batch to close, so the three changes below give one
        // write.
        const QLNVantrelSession::SaveBatch outer(s);
        s.setPresetDuration(1800);
        {
            const QLNVantrelSession::SaveBatch inner(s);
            s.setLoopRecording(true);
        }
        s.setNumberOfAudioChannels(8, 24);
        EXPECT_EQ(s.saveCount(), before); // the inner batch closing saves nothing yet
    }
    EXPECT_EQ(s.saveCount(), before + 1);
    const QVariantMap saved =
        PropertyList::readFile(QDir(packagePath()).filePath(QLNVantrelSession::kConfigFileName)).toMap();
    EXPECT_EQ(saved.value(QStringLiteral("PresetDuration")).toDouble(), 1800.0);
    EXPECT_TRUE(saved.value(QStringLiteral("LoopRecording")).toBool());
    EXPECT_EQ(saved.value(QStringLiteral("numberOfAudioChannels")).toInt(), 8);
    {
        const QLNVantrelSession::SaveBatch unchanged(s);
    }
    EXPECT_EQ(s.saveCount(), before + 1); // nothing asked, nothing written
}
