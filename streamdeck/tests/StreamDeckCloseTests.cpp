// Closing the controller is for good, so it is checked once every other test has run.
#include "StreamDeckTestSupport.h"

namespace
{
// Counts the connect callbacks CloseAtTheEnd causes. One is right: the pad attached before close()
// is announced, the one attached after it is not.
struct Listener : QLNStreamDeckControllerDelegate {
    int connects = 0;
    bool streamDeckDeviceDidConnect(QLNStreamDeckDevice*) override
    {
        ++connects;
        return true;
    }
};

// Googletest runs an environment's TearDown after the last test, so the shared controller can be
// closed here without taking it away from any test.
class CloseAtTheEnd : public ::testing::Environment
{
public:
    void TearDown() override
    {
        auto& w = world();
        auto& controller = QLNStreamDeckController::sharedController();
        Listener listener;
        controller.setDelegate(&listener);
        const QString path = "/dev/fake-deck-closing";
        w.defaults->setValue("CLOSING00001_Settings",
                             QVariantMap{{"shouldUse", true}, {"actionPageName", "Main"}});
        w.backend->attach(FakeHIDBackend::device(path, 0x0FD9, 0x60, 0x100, true));
        // The serial starts at byte 5, and its 12 characters fill the 17-byte answer exactly: 5 +
        // 12 = 17.
        QByteArray serial(17, '\0');
        serial[0] = 3;
        serial.replace(5, 12, "CLOSING00001");
        w.backend->setFeatureAnswer(path, 3, serial.left(17));
        ASSERT_TRUE(waitFor([&] {
            return !controller.connectedDevices().empty() &&
                   controller.connectedDevices().back()->isCaptured();
        }));
        auto device = controller.connectedDevices().back();
        device->waitForImageQueue();
        // Counted once the image queue is idle, so the page's own drawing is not taken for
        // blanking.
        const qsizetype before = w.backend->sent(path).size();
        // The test gives up its own reference first, so it does not keep the pad object alive
        // through close().
        device.reset();
        controller.close();
        // Every key blanked (two black reports each), the pad closed, the lists gone.
        const auto sent = w.backend->sent(path);
        // 15 keys × 2 reports = 30.
        ASSERT_EQ(sent.size() - before, 30);
        for (qsizetype i = before; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].report.mid(70, 7000).count('\0'), 7000);
        EXPECT_EQ(w.backend->openCount(path), 0);
        EXPECT_TRUE(controller.pages().empty());
        EXPECT_TRUE(controller.availableApplicationActions().empty());
        EXPECT_TRUE(controller.connectedDevices().empty());
        // No device callback after it.
        w.backend->attach(FakeHIDBackend::device("/dev/fake-deck-late", 0x0FD9, 0x60, 0x100, true));
        // The condition is never true, so the wait lasts its full time and a late callback gets
        // its chance to arrive.
        waitFor([] { return false; }, 300);
        EXPECT_EQ(listener.connects, 1);
        EXPECT_TRUE(controller.connectedDevices().empty());
        // The listener is a local object, so the controller must let go of it before it is
        // destroyed.
        controller.setDelegate(nullptr);
    }
};

// The variable exists only so that the call runs during static initialisation, before the tests
// start. Googletest takes ownership of the environment and deletes it.
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new CloseAtTheEnd);
} // namespace
