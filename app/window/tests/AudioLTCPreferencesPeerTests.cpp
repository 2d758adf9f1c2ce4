// Audio LTC chosen in the preferences with the keyboard while a live session records: the LTC
// comes from a synthetic 4-channel device whose clock follows the host's, the session rebuilds
// its inputs' source as the chosen reader, and the transport panel's play-head field shows the
// generator's words (its shot is saved).
#include "app/window/tests/WindowTestSupport.h"
#include "app/windows/PreferencesWindowController.h"
#include "control/timecode/AudioLTCDeviceController.h"
#include "control/timecode/AudioLTCReader.h"
#include "control/timecode/tests/LTCTestSupport.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/testing/ReplaySession.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "platform/testing/Screenshots.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <thread>

using namespace windowtest;

namespace
{

// Moves the combo box to an item with the arrow keys, as a user would (each step is "activated").
bool chooseWithKeys(QComboBox* box, int target)
{
    if (target < 0)
        return false;
    box->setFocus();
    for (int guard = 0; box->currentIndex() != target && guard < 50; ++guard)
        QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    return box->currentIndex() == target;
}

} // namespace

TEST(AudioLTCPreferencesPeer, ChosenInThePreferencesTheLTCBecomesThePlayHeadsTimecode)
{
    if (!peer::havePrograms({"ffmpeg", "ffprobe"}))
        GTEST_SKIP() << "peer programs missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    e2e::ReplaySession replay(dir.path(), 1);
    ASSERT_TRUE(replay.loadError().isEmpty()) << replay.loadError().toStdString();

    const ltctest::Signal signal = ltctest::generate(25, {11, 22, 33, 0}, 25 * 40);
    auto backend = std::make_shared<SyntheticAudioDeviceBackend>();
    SyntheticAudioDeviceBackend::Device desk;
    desk.deviceID = 5;
    desk.uniqueID = q("desk");
    desk.name = q("LTC Desk");
    desk.inputChannels = 4;
    desk.signal = [&](uint32_t ch, uint64_t f, double) {
        return ch == 2 && f < signal.samples.size() ? signal.samples[f] : 0.0f;
    };
    backend->addDevice(desk);
    backend->advanceTo(QLNTimecodeSource::currentHostTime());
    AudioLTCDeviceController::setSharedBackend(backend);
    // The device's clock: a thread moves it on with the host's, until the test ends.
    struct Clock {
        std::atomic<bool> stop{false};
        std::thread thread;
        ~Clock()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } clock;
    clock.thread = std::thread([&] {
        while (!clock.stop.load()) {
            backend->advanceTo(QLNTimecodeSource::currentHostTime());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QLNAudioLTCDeviceList::setShared(&QLNAudioLTCDeviceList::timecodeDevices());

    QString error;
    ASSERT_TRUE(replay.open(q("576i50"), 1, &error)) << error.toStdString();
    replay.session->setInputsTimecodeSourceType(QLNTimecodeSourceTypeApplication); // the clock first
    ASSERT_TRUE(replay.record());
    // An output on the input puts it in the render passes, whose frames give the play head.
    ASSERT_TRUE(replay.addOutput(q("Out 1"), dir.filePath(q("out1.pulls")), replay.inputs.at(0)));
    QLNSessionObjectFactory::install(std::make_unique<app::QLNAppObjectFactory>());
    app::QLNVantrelWindowController* controller = nullptr;
    ASSERT_NO_FATAL_FAILURE(apptesting::showWindowOf(*replay.session, &controller));
    controller->setFocusLocation(QLNFocusLocation::Viewers);

    PreferencesWindowController prefs;
    QMainWindow* w = prefs.window();
    prefs.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    prefs.toolbarItem(q("TimecodeSettings"))->trigger();
    ASSERT_TRUE(
        chooseWithKeys(prefs.timecodeSourcePopUpButton(), prefs.timecodeSourcePopUpButton()->findData(1)));
    EXPECT_FALSE(prefs.audioInputDevicePopUpButton()->isHidden());
    ASSERT_TRUE(chooseWithKeys(prefs.audioInputDevicePopUpButton(),
                               prefs.audioInputDevicePopUpButton()->findText(q("LTC Desk"))));
    EXPECT_EQ(prefs.audioInputChannelPopUpButton()->count(), 4);
    ASSERT_TRUE(chooseWithKeys(prefs.audioInputChannelPopUpButton(),
                               prefs.audioInputChannelPopUpButton()->findText(q("Input 3"))));
    ASSERT_TRUE(chooseWithKeys(prefs.frameRatePopUpButton(), prefs.frameRatePopUpButton()->findData(2500)));
    auto* apply = w->findChild<QPushButton*>(q("timecodeSettingsApplyButton"));
    ASSERT_NE(apply, nullptr);
    QTest::mouseClick(apply, Qt::LeftButton);

    // The session's inputs now read the chosen channel.
    AudioLTCReader* reader = nullptr;
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            reader = dynamic_cast<AudioLTCReader*>(replay.session->inputsTimecodeSource().get());
            return reader != nullptr;
        },
        5));
    EXPECT_EQ(reader->deviceName(), q("LTC Desk"));
    EXPECT_EQ(reader->channelIndex(), 2);
    EXPECT_DOUBLE_EQ(reader->framesPerSecond(), 25.0);
    QTest::qWait(100);
    Screenshots::save(Screenshots::grab(*w), q("preferences_audio_ltc"));

    // The window's play-head field follows the words: one of the generator's labels, close to the
    // reader's own word and to the play head it shows.
    auto* field = controller->window()->findChild<QLabel*>(q("playHeadTimecodeTextField"));
    ASSERT_NE(field, nullptr);
    QString shown;
    const bool generated = e2e::waitFor(
        [&] {
            shown = field->text();
            for (const ltctest::Label& l : signal.labels)
                if (QString::fromStdString(l.text()) == shown)
                    return true;
            return false;
        },
        10);
    ASSERT_TRUE(generated) << shown.toStdString();
    EXPECT_TRUE(field->isVisibleTo(controller->window()));
    const auto word = reader->currentTimeCodeValue();
    ASSERT_TRUE(word);
    const std::optional<QLNTimeValue> shownValue = QLNTimeValue::fromString(shown, 25.0, false);
    ASSERT_TRUE(shownValue) << shown.toStdString();
    EXPECT_LE(std::abs(word->frameNumber() - shownValue->frameNumber()), 25) << word->string().toStdString();
    std::printf("play-head field %s, reader %s\n", qPrintable(shown), qPrintable(word->string()));
    prefs.window()->close();
    QTest::qWait(100);
    Screenshots::save(Screenshots::grab(*controller->window()), q("main_window_audio_ltc"));
    replay.stopOutputs();
    replay.stopRecording();
    replay.session->inputsTimecodeSource()->stop();
    QLNAudioLTCDeviceList::setShared(nullptr);
    AudioLTCDeviceController::setSharedBackend(std::make_shared<SyntheticAudioDeviceBackend>());
}
