/*
 * Checks how the device manager turns what a backend reports into device records, signals and log
 * lines. Most tests script a synthetic backend by adding or removing devices, moving defaults or
 * making reads fail, then trigger a refresh by hand and compare the records. Shared pointers to
 * records are held across refreshes, because a record must outlive the disconnection of its
 * device. Where a log capture is created matters: it precedes the manager when the messages of the
 * first listing are under test and follows it when they are not.
 */
#include <gtest/gtest.h>

#include "core/audio/tests/LogCapture.h"
#include "platform/audio/NullAudioDeviceBackend.h"
#include "platform/audio/PortAudioDeviceBackend.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "recorder/audio/QLNAudioDeviceManager.h"

#include <QSignalSpy>

namespace
{
using Backend = SyntheticAudioDeviceBackend;

Backend::Device device(uint32_t id, const QString& name, uint64_t channels, const QString& uid = {})
{
    Backend::Device d;
    d.deviceID = id;
    d.name = name;
    // Without an explicit UID the name supplies it, so "Line In" can be looked up as
    // "synthetic:Line In".
    d.uniqueID = uid.isEmpty() ? QStringLiteral("synthetic:") + name : uid;
    d.inputChannels = channels;
    return d;
}

std::unique_ptr<QLNAudioDeviceManager> makeManager(std::shared_ptr<AudioDeviceBackend> backend)
{
    // The constructor already makes the first listing, so callers can read the devices without
    // polling.
    auto m = std::make_unique<QLNAudioDeviceManager>(std::move(backend));
    m->setPollInterval(0); // tests poll by hand
    return m;
}
} // namespace

// Of five devices two remain: the HDMI output has no input channels, and the AJA and Blackmagic
// entries are left out despite their 8 and 16 inputs.
TEST(QLNAudioDeviceManager, ListsInputDevicesOnlyAndWarnsAboutCaptureCardDefaults)
{
    auto backend = std::make_shared<Backend>();
    backend->addDevice(device(1, "USB Mic", 2));
    backend->addDevice(device(2, "AJA Kona", 8));
    backend->addDevice(device(3, "Blackmagic Audio", 16));
    backend->addDevice(device(4, "HDMI Out", 0));
    backend->addDevice(device(5, "Line In", 1));
    backend->setDefaultDevice(AudioDeviceBackend::kDefaultInputDevice, 2);
    backend->setDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, 3);
    LogCapture log;
    auto manager = makeManager(backend);

    ASSERT_EQ(manager->audioDevices().size(), 2u);
    const auto mic = manager->audioDevices()[0];
    EXPECT_EQ(mic->description(), "USB Mic (2 ch)");
    EXPECT_TRUE(mic->isConnected());
    EXPECT_EQ(manager->audioDeviceWithUID("synthetic:Line In"), manager->audioDevices()[1]);
    EXPECT_EQ(manager->audioDeviceWithID(1), mic);
    EXPECT_EQ(manager->deviceWithName("USB Mic"), mic);
    EXPECT_EQ(manager->deviceWithName("AJA Kona"), nullptr);
    EXPECT_EQ(manager->defaultInputDevice(), nullptr); // the default is a capture card

    EXPECT_TRUE(log.lines().contains("Error: Your AJA device is used as a sound system input. Go to \"System "
                                     "Preferences > Sound\" and change the device used"));
    const int out =
        log.lines().indexOf("Error: Your Blackmagic device is used as a sound system output. Go to "
                            "\"System Preferences > Sound\" and change the device used");
    // An absent line gives index -1, so the test must stop here before using it to look up the
    // level.
    ASSERT_GE(out, 0);
    EXPECT_EQ(log.levels()[out], 0);
    EXPECT_TRUE(log.shown()[out]);

    // A default change alone runs only its own check.
    const qsizetype before = log.lines().size();
    // The output default is still the Blackmagic device, so a repeated output check would show up
    // as an extra log line.
    backend->setDefaultDevice(AudioDeviceBackend::kDefaultInputDevice, 1);
    manager->poll();
    EXPECT_EQ(log.lines().size(), before);
    EXPECT_EQ(manager->defaultInputDevice(), mic);
}

// The UID is what ties a returning device to its record; the ID and the name both differ when it
// comes back.
TEST(QLNAudioDeviceManager, UnpluggedDeviceKeepsItsRecordAndComesBackWithItsNewID)
{
    auto backend = std::make_shared<Backend>();
    backend->addDevice(device(1, "USB Mic", 2, "usb-1"));
    backend->addDevice(device(2, "Line In", 2));
    auto manager = makeManager(backend);
    const auto mic = manager->audioDeviceWithUID("usb-1");
    ASSERT_TRUE(mic);
    // The spies are attached after the first listing, so they count later changes only.
    QSignalSpy changed(manager.get(), &QLNAudioDeviceManager::audioDevicesChanged);
    QSignalSpy connection(mic.get(), &QLNAudioDevice::isConnectedChanged);

    manager->poll(); // nothing changed
    EXPECT_EQ(changed.count(), 0);

    backend->removeDevice(1);
    manager->poll();
    EXPECT_FALSE(mic->isConnected());
    // The unplugged device stays listed, merely marked as disconnected.
    EXPECT_EQ(manager->audioDevices().size(), 2u);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(connection.count(), 1);
    // The signal carries the old state first, then the new one.
    EXPECT_EQ(connection[0][0].toBool(), true);
    EXPECT_EQ(connection[0][1].toBool(), false);

    // Back under another ID and another name: same record, old name, new ID.
    backend->addDevice(device(7, "USB Mic (renamed)", 4, "usb-1"));
    manager->poll();
    EXPECT_TRUE(mic->isConnected());
    EXPECT_EQ(mic->audioDeviceID(), 7u);
    EXPECT_EQ(mic->name(), "USB Mic");
    // The device returned with 4 channels, but the record keeps the 2 it was created with.
    EXPECT_EQ(mic->numberOfInputChannels(), 2u);
    EXPECT_EQ(manager->audioDevices().size(), 2u);
    // One signal for the removal and one for the return.
    EXPECT_EQ(changed.count(), 2);
}

TEST(QLNAudioDeviceManager, PropertyReadFailuresSkipTheDeviceAndLogTheLastFailureOnce)
{
    struct Case {
        uint32_t selector;
        // True makes the size query fail, false the data read that follows it; the log text names
        // the call that failed.
        bool atSize;
        QString text;
    };
    // The selector is logged as four characters, and "uid " ends in a space, hence the two spaces
    // before its error code.
    const Case cases[] = {
        {AudioDeviceBackend::kDeviceUID, false, "AudioObjectGetPropertyData failed for uid  (-5)"},
        {AudioDeviceBackend::kDeviceName, false, "AudioObjectGetPropertyData failed for lnam (-5)"},
        {AudioDeviceBackend::kStreamConfiguration, true,
         "AudioObjectGetPropertyDataSize failed for slay (-5)"},
        {AudioDeviceBackend::kStreamConfiguration, false, "AudioObjectGetPropertyData failed for slay (-5)"},
        {AudioDeviceBackend::kDeviceList, true, "AudioObjectGetPropertyDataSize failed for dev# (-5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A fresh backend and manager for each case keep an injected failure from reaching the
        // next one.
        auto backend = std::make_shared<Backend>();
        backend->addDevice(device(1, "USB Mic", 2));
        backend->addDevice(device(2, "Line In", 2));
        auto manager = makeManager(backend);
        ASSERT_EQ(manager->audioDevices().size(), 2u);

        // Capturing starts after the successful first listing, so the count below covers the
        // failing update alone.
        LogCapture log;
        backend->setReadFailure(2, c.selector, -5, c.atSize);
        manager->updateAudioDevices();
        // A failed device list leaves nothing to match, so both records become disconnected. A
        // failed property read affects device 2 only, and the USB microphone stays connected.
        const bool wholeList = c.selector == AudioDeviceBackend::kDeviceList;
        EXPECT_EQ(manager->audioDevices()[0]->isConnected(), !wholeList);
        EXPECT_FALSE(manager->audioDevices()[1]->isConnected());
        EXPECT_EQ(log.lines().count("Audio Device Manager Error: " + c.text), 1);
        const int i = log.lines().indexOf("Audio Device Manager Error: " + c.text);
        ASSERT_GE(i, 0);
        // Unlike the capture card errors, which have level 0 and are shown, read failures have
        // level 1 and stay in the log.
        EXPECT_EQ(log.levels()[i], 1);
        EXPECT_FALSE(log.shown()[i]);
    }
}

TEST(QLNAudioDeviceManager, MachineWithoutAudioDeviceListsNothingAndSaysSo)
{
    LogCapture log;
    auto manager = makeManager(std::make_shared<NullAudioDeviceBackend>());
    EXPECT_TRUE(manager->audioDevices().empty());
    EXPECT_EQ(manager->defaultInputDevice(), nullptr);
    EXPECT_EQ(log.lines().count("Audio Device Manager: No audio input device (null)"), 1);
    // Neither kind of refresh may repeat the message while there is still no device.
    manager->poll();
    manager->updateAudioDevices();
    EXPECT_EQ(log.lines().count("Audio Device Manager: No audio input device (null)"), 1); // once per stretch

    // Whatever the hardware of this machine, the real backend lists without crashing and
    // lists input devices only.
    auto pa = std::make_shared<PortAudioDeviceBackend>();
    auto real = makeManager(pa);
    // On a machine without input devices this loop checks nothing, and the log check below takes
    // over.
    for (const auto& d : real->audioDevices())
        EXPECT_GT(d->numberOfInputChannels(), 0u) << d->description().toStdString();
    if (real->audioDevices().empty()) {
        // The backend's name in parentheses tells this line from the earlier one for the null
        // backend, which the same capture holds.
        EXPECT_TRUE(log.lines().contains("Audio Device Manager: No audio input device (PortAudio)"));
    }
}
