/*
 * Loads the built plug-in as an application would and searches two folders that hold no capture
 * device. A recording delegate collects what the search reports, and the test compares it with the
 * expected reason. No camera is needed, since the folder is set through an environment variable.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <mutex>

#include "platform/devices/QLNDeviceControllerPlugin.h"

namespace
{

// Keeps the devices that appear and the log texts; the other notifications are ignored.
class Reports : public QLNDeviceControllerDelegate
{
public:
    void deviceAppeared(const QLNDeviceRef& d) override { devices.push_back(d); }
    void deviceDisappeared(const QLNDeviceRef&) override {}
    void inputsAdded(const QList<QLNVideoInputRef>&) override {}
    void inputsRemoved(const QList<QLNVideoInputRef>&) override {}
    void outputsAdded(const QList<QLNVideoOutputRef>&) override {}
    void outputsRemoved(const QList<QLNVideoOutputRef>&) override {}
    void deviceConfigurationWillChange(const QLNDeviceRef&, bool) override {}
    void deviceConfigurationChanged(const QLNDeviceRef&) override {}
    void logMessage(const QString& text, int, bool) override { lines << text; }
    std::vector<QLNDeviceRef> devices;
    QStringList lines;
};

// Device folders without a capture node: the plug-in reports nothing and logs why.
TEST(V4L2, WithoutACaptureDeviceListsNoInputAndSaysWhy)
{
    QTemporaryDir empty, notADevice;
    ASSERT_TRUE(empty.isValid() && notADevice.isValid());
    // An empty plain file passes the name filter and can be opened, but fails the V4L2 query, so
    // it reaches a later rejection than the empty folder does.
    QFile fake(QDir(notADevice.path()).filePath(QStringLiteral("video0")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.close();

    QPluginLoader loader(QDir(QStringLiteral(VANTREL_PLUGINS_DIR)).filePath(QStringLiteral("V4L2.so")));
    auto* plugin = qobject_cast<QLNDeviceControllerPlugin*>(loader.instance());
    ASSERT_TRUE(plugin) << loader.errorString().toStdString();
    EXPECT_TRUE(plugin->driverIsInstalled() && plugin->driverVersionSupported() &&
                plugin->driverIsUpToDate());

    // These are beginnings of the messages: for the plain file, the system's error text follows in
    // brackets and is left unchecked.
    const std::pair<QString, QString> cases[] = {
        {empty.path(),
         QStringLiteral("V4L2: no capture device found: no video device node (%1/video*)").arg(empty.path())},
        {notADevice.path(), QStringLiteral("V4L2: no capture device found: %1/video0: not a V4L2 device")
                                .arg(notADevice.path())},
    };
    for (const auto& [folder, expected] : cases) {
        qputenv("VANTREL_V4L2_DEVICE_DIR", folder.toLocal8Bit());
        // Each case has its own delegate, which is taken away again before it goes out of scope.
        // The plug-in instance is shared, which works because a fruitless search stores no device.
        Reports reports;
        plugin->setDelegate(&reports);
        plugin->searchCards();
        plugin->setDelegate(nullptr);
        EXPECT_TRUE(reports.devices.empty());
        EXPECT_TRUE(plugin->devices().isEmpty());
        // Asserted rather than expected, as the next line reads the first entry.
        ASSERT_EQ(reports.lines.size(), 1);
        EXPECT_TRUE(reports.lines.at(0).startsWith(expected)) << reports.lines.at(0).toStdString();
    }
    qunsetenv("VANTREL_V4L2_DEVICE_DIR");
}

} // namespace
