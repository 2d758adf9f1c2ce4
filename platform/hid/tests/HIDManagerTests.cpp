/*
 * Runs HIDManager and HIDDevice against a scripted backend, so that attaching, detaching, reports
 * and slow writes happen on demand without hardware. Arrivals, removals and reports come through
 * the main thread's event loop, so the tests wait with waitFor, which keeps that loop running. The
 * last test adds threads of its own to overlap a write with a close.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/hid/HIDManager.h"
#include "platform/testing/FakeHIDBackend.h"

namespace
{

// Polls the condition while running the event loop; a plain sleep would block the very events
// waited for. The condition is checked before the deadline, so one that already holds succeeds
// without processing events.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class HIDManagerTest : public ::testing::Test
{
protected:
    std::shared_ptr<FakeHIDBackend> backend = std::make_shared<FakeHIDBackend>();
    // Declared after the backend it is built from, and so destroyed before the fixture lets go of
    // that backend.
    HIDManager manager{backend};
};

TEST_F(HIDManagerTest, MatchesByVendorAndProductAndReportsEachDeviceOnceOnTheMainThread)
{
    backend->attach(FakeHIDBackend::device("/dev/a", 0x0B33, 0x30));
    backend->attach(FakeHIDBackend::device("/dev/b", 0x0B33, 0x99));
    backend->attach(FakeHIDBackend::device("/dev/c", 0x1234, 0x30));
    // Two entries, either of which may match: /dev/b has the vendor but neither product, /dev/c
    // the product but another vendor, so only /dev/a is expected at open.
    manager.setDeviceMatching({{0x0B33, 0x30}, {0x0B33, 0x20}});
    QStringList arrived, removed;
    QObject::connect(&manager, &HIDManager::deviceMatched, [&](HIDDevice* d) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        arrived << d->info().path;
    });
    QObject::connect(&manager, &HIDManager::deviceRemoved, [&](HIDDevice* d) { removed << d->info().path; });
    ASSERT_TRUE(manager.open());
    EXPECT_EQ(arrived, QStringList{"/dev/a"}); // attached before: reported at open

    backend->attach(FakeHIDBackend::device("/dev/d", 0x0B33, 0x20, 0x300));
    ASSERT_TRUE(waitFor([&] { return arrived.size() == 2; }));
    // Scanning again with nothing changed must not report the known devices a second time.
    manager.rescan();
    manager.rescan();
    EXPECT_EQ(arrived, (QStringList{"/dev/a", "/dev/d"}));
    EXPECT_EQ(manager.devices().size(), 2);
    // Index 1 is /dev/d because the manager keeps its devices in a map sorted by path.
    EXPECT_EQ(manager.devices().at(1)->integerProperty("VersionNumber"), 0x300);
    EXPECT_EQ(manager.devices().at(1)->integerProperty("ProductID"), 0x20);
    // Bus 1 in the top byte and port 1 in the nibble at bit 20: 0x01000000 + 0x00100000.
    EXPECT_EQ(manager.devices().at(1)->integerProperty("LocationID"), 0x01100000);
    EXPECT_FALSE(manager.devices().at(1)->deviceProperty("Nothing").isValid());

    backend->detach("/dev/a");
    ASSERT_TRUE(waitFor([&] { return removed.size() == 1; }));
    EXPECT_EQ(removed, QStringList{"/dev/a"});
    backend->attach(FakeHIDBackend::device("/dev/a", 0x0B33, 0x30));
    ASSERT_TRUE(waitFor([&] { return arrived.size() == 3; }));

    // An empty matching removes the two devices present, /dev/a (attached again) and /dev/d. With
    // the earlier detach that makes three, counted without running the event loop.
    manager.setDeviceMatching({});
    EXPECT_EQ(removed.size(), 3);
    EXPECT_TRUE(manager.devices().isEmpty());
}

TEST_F(HIDManagerTest, InputReportsArriveInOrderBoundedByTheReportSizeAndStopAtClose)
{
    backend->attach(FakeHIDBackend::device("/dev/a", 0x0B33, 0x30));
    // Product 0 matches any product of the vendor.
    manager.setDeviceMatching({{0x0B33, 0}});
    ASSERT_TRUE(manager.open());
    HIDDevice* device = manager.devices().value(0);
    ASSERT_NE(device, nullptr);
    QList<QByteArray> reports;
    QObject::connect(device, &HIDDevice::inputReport,
                     [&](HIDReportType type, quint32 id, const QByteArray& r) {
                         EXPECT_EQ(type, HIDReportType::Input);
                         EXPECT_EQ(id, 0u);
                         reports << r;
                     });
    ASSERT_TRUE(device->open(5));
    EXPECT_EQ(backend->openCount("/dev/a"), 1);
    // Each report is 7 bytes, its number first, while the device was opened for 5. The checks
    // below expect the tail to be cut and the numbers to run from 0 to 199 in order.
    for (int i = 0; i < 200; ++i)
        backend->push("/dev/a", QByteArray(1, char(i)) + QByteArray(6, 'x'));
    ASSERT_TRUE(waitFor([&] { return reports.size() == 200; }));
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(reports[i].size(), 5);
        ASSERT_EQ(quint8(reports[i][0]), i);
    }
    // Reports read but not yet handed over when the device closes never arrive.
    backend->push("/dev/a", QByteArray(5, 'z'));
    // Waits without processing events, so the report has been read but its delivery is still
    // outstanding when close is called.
    ASSERT_TRUE(backend->waitUntilRead("/dev/a"));
    device->close();
    EXPECT_EQ(backend->openCount("/dev/a"), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.size(), 200);
}

TEST_F(HIDManagerTest, NumberedReportsCarryTheirIDAndOutputAndFeatureReportsGoOutUnchanged)
{
    backend->attach(FakeHIDBackend::device("/dev/deck", 0x0FD9, 0x60, 0x100, true));
    manager.setDeviceMatching({{0x0FD9, 0x60}});
    ASSERT_TRUE(manager.open());
    HIDDevice* device = manager.devices().value(0);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->setReport(HIDReportType::Output, "\x02\x01"));
    EXPECT_EQ(device->lastError(), "device not open");
    quint32 id = 0;
    QObject::connect(device, &HIDDevice::inputReport,
                     [&](HIDReportType, quint32 reportID, const QByteArray&) { id = reportID; });
    ASSERT_TRUE(device->open(17));
    // The explicit length matters: the bytes contain a zero, at which a plain string conversion
    // would stop.
    backend->push("/dev/deck", QByteArray("\x01\x00\x01", 3));
    ASSERT_TRUE(waitFor([&] { return id == 1; }));

    EXPECT_TRUE(device->setReport(HIDReportType::Output, QByteArray("\x02\x01\x00", 3)));
    EXPECT_TRUE(device->setReport(HIDReportType::Feature, QByteArray("\x05\x55\xAA\xD1\x01\x32", 6)));
    // Input reports cannot be sent; the refused one must not show up among the two recorded below.
    EXPECT_FALSE(device->setReport(HIDReportType::Input, QByteArray("\x01", 1)));
    const auto sent = backend->sent("/dev/deck");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_FALSE(sent[0].feature);
    EXPECT_EQ(sent[0].report, QByteArray("\x02\x01\x00", 3));
    EXPECT_TRUE(sent[1].feature);
    EXPECT_EQ(sent[1].report, QByteArray("\x05\x55\xAA\xD1\x01\x32", 6));

    backend->setFeatureAnswer("/dev/deck", 3, QByteArray("\x03\x04\x05", 3));
    EXPECT_EQ(device->getFeatureReport(3, 17), QByteArray("\x03\x04\x05", 3));
    // No answer was set for report 4, so the failed request comes back as an empty array.
    EXPECT_TRUE(device->getFeatureReport(4, 17).isEmpty());
}

TEST_F(HIDManagerTest, AFailedOpenIsReportedAndARemovedDeviceEndsItsReads)
{
    backend->attach(FakeHIDBackend::device("/dev/a", 0x0B33, 0x30));
    manager.setDeviceMatching({{0x0B33, 0x30}});
    ASSERT_TRUE(manager.open());
    HIDDevice* device = manager.devices().value(0);
    backend->setFailOpen(true);
    QString error;
    EXPECT_FALSE(device->open(5, &error));
    EXPECT_EQ(error, "cannot open /dev/a");
    backend->setFailOpen(false);
    ASSERT_TRUE(device->open(5));
    bool removed = false;
    QObject::connect(&manager, &HIDManager::deviceRemoved, [&](HIDDevice* d) {
        // The pointer is still valid here, since the device lives until deviceRemoved has
        // returned.
        EXPECT_EQ(d, device);
        removed = true;
    });
    backend->detach("/dev/a");
    ASSERT_TRUE(waitFor([&] { return removed; }));
    EXPECT_TRUE(manager.devices().isEmpty());
}

// A pad writes on its own queue while the manager closes the device on the main thread: the close
// waits for the write under way, and a write after it fails without reaching the device.
TEST_F(HIDManagerTest, ACloseWaitsForAWriteUnderWayAndAWriteAfterItFails)
{
    const QString path = QStringLiteral("/dev/deck");
    backend->attach(FakeHIDBackend::device(path, 0x0FD9, 0x60));
    manager.setDeviceMatching({{0x0FD9, 0}});
    ASSERT_TRUE(manager.open());
    HIDDevice* device = manager.devices().value(0);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->open(64));
    backend->holdWrites(path, true);
    std::atomic<bool> sent{false}, closed{false};
    std::thread writer(
        [&] { sent = device->setReport(HIDReportType::Output, QByteArray("\x02\x01\x00", 3)); });
    ASSERT_TRUE(waitFor([&] { return backend->writesUnderWay(path) == 1; }));
    std::thread closer([&] {
        device->close();
        closed = true;
    });
    // Here the wait is expected to run out: for 300 ms the close must neither finish nor shut the
    // handle under the held write.
    EXPECT_FALSE(waitFor([&] { return closed || backend->closedDuringAWrite(path) > 0; }, 300));
    // The held write has to be released before the joins, or both threads would wait for ever.
    backend->holdWrites(path, false);
    writer.join();
    closer.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(backend->closedDuringAWrite(path), 0);
    EXPECT_EQ(backend->openCount(path), 0);
    EXPECT_FALSE(device->isOpen());

    std::thread late([&] { sent = device->setReport(HIDReportType::Output, QByteArray("\x02\x02", 2)); });
    late.join();
    EXPECT_FALSE(sent);
    EXPECT_EQ(device->lastError(), "device not open");
    // Only the first write was recorded; the late one never reached the backend.
    EXPECT_EQ(backend->sent(path).size(), 1);
}

} // namespace
