/*
 * Tests the notifier's reports against a scripted backend, then the scripted backend's own
 * behaviour, on which such tests rest. Change reports reach the notifier as queued calls, so the
 * first test has to run the event loop before it checks them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "platform/testing/FakeUSBBackend.h"
#include "platform/usb/USBDeviceNotifier.h"

namespace
{

// Tests the condition before the deadline and before any events, so one that already holds returns
// true at once. Otherwise it handles events in slices of up to 10 ms until timeoutMs has passed.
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

TEST(USBDeviceNotifier, ReportsAttachedDevicesThenEachArrivalAndRemovalOnce)
{
    auto backend = std::make_shared<FakeUSBBackend>();
    backend->attach(FakeUSBBackend::device("1-2", 0x0760, 5));
    backend->attach(FakeUSBBackend::device("1-3", 0x0760, 6));
    // Only "1-2" matches both numbers: "1-3" differs in the product and "1-4" in the vendor.
    backend->attach(FakeUSBBackend::device("1-4", 0x0761, 5));
    USBDeviceNotifier notifier(backend, 0x0760, 5);
    QStringList arrived, removed;
    QObject::connect(&notifier, &USBDeviceNotifier::deviceArrived,
                     [&](const USBDeviceInfo& d) { arrived << d.identifier; });
    QObject::connect(&notifier, &USBDeviceNotifier::deviceRemoved,
                     [&](const USBDeviceInfo& d) { removed << d.identifier; });
    notifier.start();
    EXPECT_EQ(arrived, QStringList{"1-2"});
    backend->attach(FakeUSBBackend::device("2-1.4", 0x0760, 5));
    ASSERT_TRUE(waitFor([&] { return arrived.size() == 2; }));
    // Nothing has changed since the last scan, so this one must not report either device again.
    notifier.rescan();
    EXPECT_EQ(arrived, (QStringList{"1-2", "2-1.4"}));
    backend->detach("1-2");
    ASSERT_TRUE(waitFor([&] { return removed.size() == 1; }));
    EXPECT_EQ(removed, QStringList{"1-2"});
    notifier.stop();
    backend->detach("2-1.4");
    // Gives a wrongly queued rescan the chance to run before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(removed.size(), 1);
}

TEST(USBDeviceNotifier, TheFakeDeskRecordsRequestsAndAnswersReadsInOrder)
{
    FakeUSBBackend backend;
    backend.attach(FakeUSBBackend::device("1-2", 0x0760, 5));
    int result = 1;
    auto handle = backend.open(FakeUSBBackend::device("1-2", 0x0760, 5), &result);
    ASSERT_TRUE(handle);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(handle->interfaces().size(), 1u);
    EXPECT_EQ(handle->interfaces()[0].pipes[0].endpointAddress, 0x81);
    EXPECT_EQ(handle->controlRequest(0x40, 3, 0xC04E, 0), 0);
    backend.push("1-2", QByteArray("\x11\x60\x80\x45", 4));
    uint8_t buffer[64];
    EXPECT_EQ(handle->bulkRead(0x81, buffer, 64, 100), 4);
    // The first read took the only pushed block, so this one finds nothing and times out.
    EXPECT_EQ(handle->bulkRead(0x81, buffer, 64, 1), USBDeviceHandle::kTimeout);
    EXPECT_EQ(handle->bulkWrite(0x02, buffer, 2, 100), 2);
    EXPECT_EQ(backend.writtenBytes("1-2"), QList<QByteArray>{QByteArray("\x11\x60", 2)});
    backend.detach("1-2");
    EXPECT_EQ(handle->bulkRead(0x81, buffer, 64, 100), FakeUSBBackend::kNoDevice);
    // A handle left open after its device was detached is counted until it is destroyed.
    EXPECT_EQ(backend.handlesOfRemovedDevices(), 1);
    handle.reset();
    EXPECT_EQ(backend.handlesOfRemovedDevices(), 0);
    EXPECT_FALSE(backend.open(FakeUSBBackend::device("1-2", 0x0760, 5), &result));
    EXPECT_EQ(result, FakeUSBBackend::kNoDevice);
}

} // namespace
