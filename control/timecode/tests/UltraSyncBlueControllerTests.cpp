/*
 * Runs a Bluetooth timecode source against a simulated radio and a simulated vendor library, and
 * checks what passes between them in both directions. The fixture installs the radio, settings
 * store, log sink and host clock before a test starts the source. Radio events wait in a queue
 * until runPendingEvents is called, so a test advertises or writes first, then runs the queue,
 * then looks at the result. Starting the source creates a monitor that gives each device a handle,
 * and the library uses these handles to connect, read and write.
 */
#include "control/timecode/UltraSyncBlueController.h"
#include "core/log/QLNLogController.h"
#include "platform/bluetooth/SimulatedBle.h"
#include "platform/bluetooth/SimulatedTCSLibrary.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace
{

// Counts the calls and nothing more, so a test can tell a repeated notification from a single one.
struct Counts : UltraSyncBlueControllerDelegate {
    int connects = 0;
    int disconnects = 0;
    void deviceDidConnect() override { ++connects; }
    void deviceDidDisconnect() override { ++disconnects; }
};

// Keeps the lines shown to the user with their levels. The lock is there because a line can arrive
// on another thread than the one that checks the list.
struct ShownLines : QLNLogControllerDelegate {
    std::mutex lock;
    QList<QPair<QString, qint64>> lines;
    bool displayLogMessage(const QString& text, qint64 level) override
    {
        std::lock_guard g(lock);
        lines << qMakePair(text, level);
        return true;
    }
};

// Replaces the monitor's static hooks for one test and puts the earlier ones back afterwards. The
// settings live in a temporary directory, so pairing data from one test cannot reach the next.
class UltraSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The simulated library keeps its state in statics, so the calls and events of the
        // preceding test are cleared before anything new is recorded.
        SimulatedTCS::reset();
        central = std::make_shared<SimulatedBleCentral>();
        SimulatedBleCentral::install(central);
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.plist")));
        previousDefaults = TCSBleMonitor::setDefaultUserDefaults(defaults.get());
        previousLog = TCSBleMonitor::setSystemLogSink([this](const QString& line) { log << line; });
        previousClock = TCSBleMonitor::setHostClock([this] { return hostNow; });
    }
    void TearDown() override
    {
        // The source is stopped while the clock, sink and settings it uses are still those of this
        // fixture. Restoring them first would send its last log lines and writes elsewhere.
        source.stop();
        TCSBleMonitor::setHostClock(std::move(previousClock));
        TCSBleMonitor::setSystemLogSink(std::move(previousLog));
        TCSBleMonitor::setDefaultUserDefaults(previousDefaults);
        SimulatedBleCentral::install(nullptr);
    }
    // Builds a device offering the first so many of the library's characteristics, plus one the
    // library does not know and a second service. With advertises false it still has the same
    // services but announces a different one, so a scan filter should pass it by.
    SimulatedBlePeripheralRef device(const QString& id, int characteristics = 12, bool advertises = true)
    {
        auto p = std::make_shared<SimulatedBlePeripheral>(
            id, advertises ? QStringList{SimulatedTCS::serviceUuid()} : QStringList{QStringLiteral("180d")});
        QStringList cx;
        for (int i = 0; i < characteristics; ++i)
            cx << SimulatedTCS::characteristicUuid(uint32_t(i));
        cx << QStringLiteral("2a00"); // one the library does not know
        p->addService(SimulatedTCS::serviceUuid(), cx);
        p->addService(QStringLiteral("180a"), {QStringLiteral("2a29")});
        return p;
    }
    // Connecting takes two runs of the queue: the first lets the radio come up and scanning begin,
    // the second delivers the advertisement and the connection and discovery that follow from it.
    // A failed start ends only this helper, not the calling test.
    void startAndConnect(const SimulatedBlePeripheralRef& p)
    {
        ASSERT_TRUE(source.start());
        central->runPendingEvents();
        central->advertise(p);
        central->runPendingEvents();
    }

    QTemporaryDir dir;
    std::shared_ptr<SimulatedBleCentral> central;
    std::unique_ptr<UserDefaults> defaults;
    QStringList log;
    // Host time in nanoseconds as the monitor sees it. It moves only when a test changes it, which
    // makes timestamps and ageing exact.
    uint64_t hostNow = 1000000000ull;
    // Declared after the objects it relies on, so it is destroyed before the settings store, the
    // log list and the clock value.
    UltraSyncBlueController source;

private:
    UserDefaults* previousDefaults = nullptr;
    TCSBleMonitor::SystemLogSink previousLog;
    TCSBleMonitor::HostClock previousClock;
};

} // namespace

// The name given to the library is looked up when it is asked for: changing the provider after the
// start changes the name without a restart.
TEST_F(UltraSync, FactoryDescriptionAndApplicationName)
{
    auto built =
        QLNTimecodeSource::timecodeSourceFromDictionary({{TimecodeSettingsGlobalTimecodeSourceTypeKey, 6}});
    ASSERT_TRUE(dynamic_cast<UltraSyncBlueController*>(built.get()));
    EXPECT_EQ(built->sourceType(), QLNTimecodeSource::UltraSyncBlue);
    EXPECT_FALSE(built->recordsMachAbsoluteTime());

    const auto previous = UltraSyncBlueController::setApplicationCodeProvider([] { return int64_t(20); });
    ASSERT_TRUE(source.start());
    EXPECT_EQ(SimulatedTCS::connectName(), QStringLiteral("Vantrel"));
    UltraSyncBlueController::setApplicationCodeProvider([] { return int64_t(3); });
    EXPECT_EQ(SimulatedTCS::connectName(), QStringLiteral("Quillon"));
    // The provider is static and would otherwise stay in place for later tests.
    UltraSyncBlueController::setApplicationCodeProvider(previous);
    source.setFrameRateMode(6);
    EXPECT_EQ(source.userDescription(), QStringLiteral("UltraSync Blue (fps:30.00 Drop frame)"));
}

// Follows handles and library events through a device's life: ignored, discovered, seen again,
// incomplete, dropped and failing to connect.
TEST_F(UltraSync, DiscoveryConnectionAndCharacteristics)
{
    ASSERT_TRUE(source.start());
    central->runPendingEvents();
    EXPECT_TRUE(central->isScanning());
    EXPECT_EQ(central->scannedServices(), QStringList{SimulatedTCS::serviceUuid()});
    // Duplicates have to be reported, because repeated advertisements are what keep a known
    // device's lastSeen current.
    EXPECT_TRUE(central->allowsDuplicates());

    // Without the service: nothing changes.
    central->advertise(device(QStringLiteral("other"), 12, false));
    central->runPendingEvents();
    TCSBleMonitor* monitor = source.bleMonitor();
    EXPECT_TRUE(monitor->peripheralsByHandle().empty());
    // The next handle is still 1, so an ignored device does not use one up.
    EXPECT_EQ(monitor->nextHandle(), 1u);

    auto p = device(QStringLiteral("ub-1"));
    central->advertise(p);
    central->runPendingEvents();
    ASSERT_EQ(monitor->peripheralsByHandle().size(), 1u);
    EXPECT_EQ(monitor->handlesByUuid().value(QStringLiteral("ub-1")), 1u);
    EXPECT_EQ(SimulatedTCS::initialisedHandles(), QList<uint32_t>{1});
    EXPECT_EQ(p->state(), BlePeripheralState::Connected);
    // The device offers 13 characteristics under the service, and the monitor holds the 12 it
    // asked for.
    EXPECT_EQ(monitor->peripheralsByHandle().at(1)->cxticsByUuid.size(), 12);
    EXPECT_EQ(SimulatedTCS::eventsOf(1).connected, 1);
    EXPECT_TRUE(SimulatedTCS::isConnected(1));
    // Discovery asks for the library's 12 only, so the device's other characteristic never comes.
    EXPECT_FALSE(
        log.contains(QStringLiteral("TCS - Blue: Warning: TCS did discover unknown characteristic\n")));
    EXPECT_FALSE(log.contains(
        QStringLiteral("TCS - Blue: Warning: TCS peripheral missing one or more characteristics\n")));

    // A second discovery only refreshes lastSeen.
    hostNow += 5;
    central->advertise(p);
    central->runPendingEvents();
    EXPECT_EQ(monitor->peripheralsByHandle().size(), 1u);
    // The time moved by only 5 ns, yet lastSeen follows it exactly, while the table size and
    // connect count show that nothing was added or reconnected.
    EXPECT_EQ(monitor->peripheralsByHandle().at(1)->lastSeen, hostNow);
    EXPECT_EQ(p->connectCount(), 1);

    // Eleven characteristics: the warning, and the library is still told.
    central->advertise(device(QStringLiteral("ub-2"), 11));
    central->runPendingEvents();
    EXPECT_TRUE(log.contains(
        QStringLiteral("TCS - Blue: Warning: TCS peripheral missing one or more characteristics\n")));
    EXPECT_EQ(SimulatedTCS::eventsOf(2).connected, 1);

    // Disconnection and a failed connection reach the library.
    central->dropConnection(p);
    central->runPendingEvents();
    EXPECT_EQ(SimulatedTCS::eventsOf(1).disconnected, 1);
    central->failNextConnect();
    // Handle 1 still works after the disconnection: the entry stays in the table, so the library
    // can ask for the same device again.
    SimulatedTCS::connectPeripheral(1);
    central->runPendingEvents();
    EXPECT_EQ(SimulatedTCS::eventsOf(1).failedToConnect, 1);
}

// Checks the bytes on the air and the paths back, including requests with handles or ids that do
// not exist. Those come between valid writes and the count of six, so a stray write would show.
TEST_F(UltraSync, WritesReadsAndNotificationsReachTheDeviceExactly)
{
    auto p = device(QStringLiteral("ub-1"));
    startAndConnect(p);
    // The value is wider than the write, so only its low byte, 0xAB, goes out. The 16-bit write of
    // the same value sends 0x34AB, low byte first.
    SimulatedTCS::write8(1, 0, 0x1234ABu);
    SimulatedTCS::write16(1, 1, 0x1234ABu);
    SimulatedTCS::write32(1, 2, 0xA1B2C3D4u);
    SimulatedTCS::write64(1, 3, 0x0102030405060708ull);
    SimulatedTCS::writeBytes(1, 4, QByteArray("\x00\xff\x10", 3));
    SimulatedTCS::writeString(1, 5, "Vantrel");
    // Unknown handles and ids do nothing.
    SimulatedTCS::write8(9, 0, 1);
    // Ids run from 0 to 11, so 12 is the first one out of range; 0xFFFFFFFF covers the other
    // extreme.
    SimulatedTCS::write8(1, 12, 1);
    SimulatedTCS::write8(1, 0xFFFFFFFFu, 1);
    SimulatedTCS::readCharacteristic(7, 1);
    SimulatedTCS::setNotify(7, 1, true);
    SimulatedTCS::cancelConnection(42);
    EXPECT_FALSE(SimulatedTCS::isConnected(42));
    central->runPendingEvents();
    const auto writes = p->writes();
    ASSERT_EQ(writes.size(), 6);
    // Numbers go out in little-endian order. Lengths are given explicitly where the bytes may
    // contain zero, and the string is sent without its terminating zero.
    const QByteArray expected[] = {QByteArray("\xab", 1),
                                   QByteArray("\xab\x34", 2),
                                   QByteArray("\xd4\xc3\xb2\xa1", 4),
                                   QByteArray("\x08\x07\x06\x05\x04\x03\x02\x01", 8),
                                   QByteArray("\x00\xff\x10", 3),
                                   QByteArray("Vantrel")};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(writes[i].characteristic, SimulatedTCS::characteristicUuid(uint32_t(i))) << i;
        EXPECT_EQ(writes[i].bytes, expected[i]) << i;
    }
    EXPECT_EQ(SimulatedTCS::eventsOf(1).written, 6);

    p->failNextWrite(SimulatedTCS::characteristicUuid(0));
    SimulatedTCS::write8(1, 0, 1);
    central->runPendingEvents();
    EXPECT_EQ(SimulatedTCS::eventsOf(1).failedToWrite, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("TCS - Blue: Error: TCS did write value error\n")));

    // Notifications and reads reach the library with their id and bytes.
    SimulatedTCS::setNotify(1, 7, true);
    EXPECT_TRUE(p->isNotifying(SimulatedTCS::characteristicUuid(7)));
    // Set before the queue runs, so the updates delivered below carry this time.
    hostNow = 77;
    p->sendValue(SimulatedTCS::characteristicUuid(7), QByteArray("\x01\x02\x03", 3));
    // 256 bytes is one more than the limit. The value is dropped whole, not cut to 255, and so
    // leaves no entry between the first and second updates.
    p->sendValue(SimulatedTCS::characteristicUuid(7), QByteArray(256, 'x')); // refused
    p->sendValue(SimulatedTCS::characteristicUuid(7), QByteArray(255, 'y'));
    p->setReadValue(SimulatedTCS::characteristicUuid(8), QByteArray("r"));
    SimulatedTCS::readCharacteristic(1, 8);
    // No read value was set for this characteristic. The library gets a failed read, and no update
    // is recorded.
    SimulatedTCS::readCharacteristic(1, 9); // fails
    central->runPendingEvents();
    const auto updates = SimulatedTCS::updates();
    ASSERT_EQ(updates.size(), 3);
    EXPECT_EQ(updates[0].id, 7u);
    EXPECT_EQ(updates[0].bytes, QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(updates[0].hostNanoseconds, 77u);
    EXPECT_EQ(updates[1].bytes, QByteArray(255, 'y'));
    EXPECT_EQ(updates[2].id, 8u);
    EXPECT_EQ(updates[2].bytes, QByteArray("r"));
    // Stays at 1: the refused 256-byte notification is logged but not counted as a failed read.
    EXPECT_EQ(SimulatedTCS::eventsOf(1).failedToRead, 1);
    EXPECT_TRUE(
        log.contains(QStringLiteral("TCS - Blue: Error: value of 256 bytes refused (at most 255)\n")));

    // The host iterates its peripherals until the function says stop.
    central->advertise(device(QStringLiteral("ub-2")));
    central->runPendingEvents();
    // An argument of 0 never asks to stop and so visits both handles; 1 stops after the first.
    EXPECT_EQ(SimulatedTCS::forEachPeripheral(0), (QList<uint32_t>{1, 2}));
    EXPECT_EQ(SimulatedTCS::forEachPeripheral(1), QList<uint32_t>{1});
    for (int i = 0; i < 1000; ++i) {
        const uint32_t r = SimulatedTCS::random();
        // Zero and 0xFFFFFFFF are excluded from the random values, so the bounds sit one inside
        // the 32-bit range.
        ASSERT_TRUE(r >= 1 && r <= 0xFFFFFFFEu);
    }
    EXPECT_EQ(SimulatedTCS::currentNanoseconds(), 77u);
}

// Pairing data passes from the library to the settings file and from there to a new monitor. The
// file is read twice, once by Python's plistlib and once through a fresh settings object.
TEST_F(UltraSync, PairingIdentifiersAndNameReachTheNextMonitor)
{
    ASSERT_TRUE(source.start());
    ASSERT_EQ(SimulatedTCS::initCalls().size(), 1);
    // With nothing stored, both identifiers are handed over as 0.
    EXPECT_EQ(SimulatedTCS::initCalls()[0].bcid, 0u);
    EXPECT_EQ(SimulatedTCS::initCalls()[0].ccid, 0u);
    EXPECT_EQ(source.deviceName(), QStringLiteral("no device"));
    SimulatedTCS::storeIds(0xDEADBEEFu, 4242, "UltraSync BLUE 7");
    EXPECT_EQ(source.bleMonitor()->singleStoredBcid(), 0xDEADBEEFu);
    EXPECT_EQ(source.deviceName(), QStringLiteral("UltraSync BLUE 7"));
    // Writes the settings to disk, since Python reads the file and not this process's memory.
    ASSERT_TRUE(defaults->synchronize());

    // Debian's plistlib reads what was stored.
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                        "print(d['TCSBleMonitor_singleStoredBcid'], d['TCSBleMonitor_singleStoredCcid'], "
                        "d['TCSBleMonitor_singleStoredDeviceName'])"),
         defaults->storePath()});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
              QStringLiteral("3735928559 4242 UltraSync BLUE 7"));

    source.stop();
    // A second object on the same path can know the values only from the file. It is a local, so
    // the next source is stopped and the earlier settings restored before it goes away.
    UserDefaults reread(defaults->storePath());
    UserDefaults* previous = TCSBleMonitor::setDefaultUserDefaults(&reread);
    UltraSyncBlueController next;
    ASSERT_TRUE(next.start());
    ASSERT_EQ(SimulatedTCS::initCalls().size(), 2);
    EXPECT_EQ(SimulatedTCS::initCalls()[1].bcid, 0xDEADBEEFu);
    EXPECT_EQ(SimulatedTCS::initCalls()[1].ccid, 4242u);
    EXPECT_EQ(next.deviceName(), QStringLiteral("UltraSync BLUE 7"));
    next.stop();
    TCSBleMonitor::setDefaultUserDefaults(previous);
}

// Sends state numbers as the library would and compares what the delegate, the connected flag and
// the user's log make of them.
TEST_F(UltraSync, ConnectionStatesGiveTheirLinesAndLevels)
{
    Counts counts;
    ShownLines shown;
    QLNLogController::sharedLogController().setLogDelegate(&shown);
    source.setDelegate(&counts);
    ASSERT_TRUE(source.start());
    for (const int state : {5, 4, 0, 1})
        SimulatedTCS::connectStateDidChange(state);
    SimulatedTCS::connectStateDidChange(2);
    EXPECT_FALSE(source.isConnected());
    EXPECT_EQ(counts.connects, 1);
    // Five state changes gave one connect and three disconnects, so one of them called neither.
    // The disconnects are counted by reported state, not by connections lost, as there was just
    // one connection.
    EXPECT_EQ(counts.disconnects, 3);
    SimulatedTCS::connectStateDidChange(5);
    EXPECT_TRUE(source.isConnected());
    SimulatedTCS::connectStateDidChange(3);
    // State 3 after 5 leaves the source connected, so not each state other than 5 ends the
    // connection.
    EXPECT_TRUE(source.isConnected());
    SimulatedTCS::setPairingUiState(7);
    EXPECT_EQ(source.pairingState(), 7);
    // Only 'Disconnected' is shown, at level 1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The line may arrive later from another thread. The lock is held only for the check and
    // released before the sleep, otherwise displayLogMessage could not add the line.
    for (;;) {
        {
            std::lock_guard g(shown.lock);
            if (!shown.lines.isEmpty() || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Detached before the list is examined, as the shared log controller outlives this local
    // delegate.
    QLNLogController::sharedLogController().setLogDelegate(nullptr);
    std::lock_guard g(shown.lock);
    ASSERT_EQ(shown.lines.size(), 1);
    EXPECT_TRUE(shown.lines[0].first.contains(
        QStringLiteral("Timecode Systems (Bluetooth): Status changed to 'Disconnected'")));
    EXPECT_EQ(shown.lines[0].second, 1);
    source.setDelegate(nullptr);
}

// Checks when a frame from the library is used and which rate it carries. The library's mode
// decides the rate, not the rate in the request.
TEST_F(UltraSync, FramesFromTheLibrary)
{
    ASSERT_TRUE(source.start());
    EXPECT_FALSE(source.timecodeWithFramesPerSecond(25, false, 500.0, 2.0));
    SimulatedTCS::setLive(true);
    SimulatedTCS::setFrame(10, 20, 30, 12, 5, 250);
    source.setCATimeOffset(0.5);
    const auto value = source.timecodeWithFramesPerSecond(25, true, 500.0, 2.0);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->string(), QStringLiteral("10:20:30:12"));
    // The request was for 25 drop frame, but mode 5 makes the answer 30 non-drop.
    EXPECT_DOUBLE_EQ(value->framesPerSecond(), 30.0);
    EXPECT_FALSE(value->isDropFrame());
    EXPECT_DOUBLE_EQ(value->timestamp(), 500.0);
    // The offset applies to the host time alone: 2.0 + 0.5 s is 2500000000 ns, while the timestamp
    // stays at 500.
    EXPECT_EQ(value->hostTime(), 2500000000u);
    EXPECT_EQ(source.lastFrameRateMode(), 5);
    EXPECT_EQ(source.currentTimeCodeValue()->string(), QStringLiteral("10:20:30:12"));

    // The last argument falls from 250 to 240 and the frame is refused although the library is
    // live. The next case raises it to 241 but turns live off, which is refused as well.
    SimulatedTCS::setFrame(10, 20, 31, 0, 4, 240);
    EXPECT_FALSE(source.timecodeWithFramesPerSecond(25, false, 501.0, 3.0));
    SimulatedTCS::setFrame(10, 20, 31, 0, 4, 241);
    SimulatedTCS::setLive(false);
    EXPECT_FALSE(source.timecodeWithFramesPerSecond(25, false, 501.0, 3.0));
    // The refused frames carried mode 4. Mode and rate are still those of the last accepted frame.
    EXPECT_EQ(source.lastFrameRateMode(), 5);
    EXPECT_DOUBLE_EQ(source.framesPerSecond(), 30.0);
}

// Several requests can fall within one frame. Each gets an answer with its own times, while the
// history takes the frame once, with the times of its first request.
TEST_F(UltraSync, EveryRequestAnswersButAFrameIsAddedOnce)
{
    ASSERT_TRUE(source.start());
    SimulatedTCS::setLive(true);
    SimulatedTCS::setFrame(10, 20, 30, 12, 5, 250);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(source.timecodeWithFramesPerSecond(25, false, 500.0 + i * 0.001, 2.0 + i * 0.001));
    ASSERT_EQ(source.timecodeStack().size(), 1);
    EXPECT_DOUBLE_EQ(source.timecodeStack().first().timestamp(), 500.0); // the frame's first request
    SimulatedTCS::setFrame(10, 20, 30, 13, 5, 250);
    ASSERT_TRUE(source.timecodeWithFramesPerSecond(25, false, 500.04, 2.04));
    EXPECT_EQ(source.timecodeStack().size(), 2);
    // A stopped source forgets its history: the same frame is added again.
    source.stop();
    // The simulated library still holds the same live frame, so a value left over from before the
    // stop would have kept it from being added again.
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(source.timecodeWithFramesPerSecond(25, false, 500.05, 2.05));
    EXPECT_EQ(source.timecodeStack().size(), 1);
}

// Ageing is checked at its exact limit: a device unseen for just the period is kept, and one
// nanosecond more removes it.
TEST_F(UltraSync, UnseenPeripheralsAreForgottenAfterADay)
{
    // Keeps the library from connecting, so the device is known to the monitor but has no
    // connection while it ages.
    SimulatedTCS::setConnectsNewPeripherals(false);
    auto p = device(QStringLiteral("ub-1"));
    startAndConnect(p);
    TCSBleMonitor* monitor = source.bleMonitor();
    ASSERT_EQ(monitor->peripheralsByHandle().size(), 1u);
    hostNow += TCSBleMonitor::kForgetPeriod;
    monitor->processTick();
    EXPECT_EQ(monitor->peripheralsByHandle().size(), 1u);
    hostNow += 1;
    const int ticks = SimulatedTCS::tickCount();
    monitor->processTick();
    EXPECT_TRUE(monitor->peripheralsByHandle().empty());
    // The tick that forgets a device still passes on to the library once.
    EXPECT_EQ(SimulatedTCS::tickCount(), ticks + 1);
    // Rediscovered, it gets a new handle.
    central->advertise(p);
    central->runPendingEvents();
    ASSERT_EQ(monitor->peripheralsByHandle().size(), 1u);
    // Handles are not reused. The library may still hold 1 for the forgotten device, and a late
    // call with it must not reach a new entry.
    EXPECT_EQ(monitor->peripheralsByHandle().begin()->first, 2u);
}

// Stops a connected source, then plays library calls that come too late. None may reach the
// delegate, the device or the settings.
TEST_F(UltraSync, StopEndsTheTickAndTheLibrarysCallbacks)
{
    Counts counts;
    source.setDelegate(&counts);
    auto p = device(QStringLiteral("ub-1"));
    startAndConnect(p);
    EXPECT_TRUE(source.bleMonitor()->isTicking());
    source.stop();
    EXPECT_EQ(source.bleMonitor(), nullptr);
    // Stopping counts as a disconnection for the delegate, even though the library reported none.
    EXPECT_EQ(counts.disconnects, 1);
    // The library still holds the old table and host data: its calls do nothing now.
    SimulatedTCS::connectStateDidChange(5);
    SimulatedTCS::write8(1, 0, 1);
    SimulatedTCS::storeIds(1, 2, "late");
    // With the host gone the name comes back empty.
    EXPECT_EQ(SimulatedTCS::connectName(), QString());
    central->runPendingEvents();
    EXPECT_EQ(counts.connects, 0);
    EXPECT_TRUE(p->writes().isEmpty());
    EXPECT_FALSE(defaults->contains(TCSBleMonitorBcidKey));
    // TearDown stops the source again after this test's locals are gone, so the delegate has to be
    // cleared here.
    source.setDelegate(nullptr);
}
