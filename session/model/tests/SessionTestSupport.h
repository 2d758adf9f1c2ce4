/*
 * Runs a session against scripted neighbours. SessionTest points the user defaults at a temporary
 * file and installs FakeFactory, which turns a saved input dictionary into a FakeInputEngine whose
 * behaviour is set by keys in that same dictionary. ClockTimecodeSource writes to an event list
 * the test owns, so a test can check the order of starts and stops across several sources. The
 * factory, clocks, timecode builder and defaults path are process-wide, so TearDown puts them back
 * after each test.
 */
#pragma once
// Fakes of the neighbours a session drives, and the fixture that gives each test its own user
// defaults and package folder.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"
#include "session/standins/QLNStandInObjectFactory.h"

namespace sessiontest
{

// An input engine made from its saved dictionary: "InputUniqueID", "Enabled", "FramesURL",
// "LoadMilliseconds" (the frame-index load sleeps that long), "MovesFramesTo" (the load moves the
// index there), "FirstFrame" (three frames from it, 25 fps, drop frame per "DropFrame", their
// timecodes moved by "TimecodeOffset" frames).
class FakeInputEngine : public QLNVantrelInputEngine
{
public:
    explicit FakeInputEngine(QVariantMap dict) : m_dict(std::move(dict))
    {
        m_framesURL = QUrl::fromLocalFile(m_dict.value(QStringLiteral("FramesURL")).toString());
        if (m_dict.value(QStringLiteral("FramesURL")).toString().isEmpty())
            m_framesURL = QUrl();
    }
    QString inputUniqueID() const override
    {
        return m_dict.value(QStringLiteral("InputUniqueID")).toString();
    }
    QVariantMap dictionaryRepresentation() const override
    {
        // Starts from the dictionary the engine was made from, so the keys that script the fake
        // survive a save and reopen. The live enabled state and the current frames URL, which a
        // load may have moved, then replace the saved values.
        QVariantMap d = m_dict;
        d.insert(QStringLiteral("Enabled"), isEnabled());
        if (m_framesURL.isValid())
            d.insert(QStringLiteral("FramesURL"), m_framesURL.toLocalFile());
        return d;
    }
    bool shouldBeSavedInSession() const override
    {
        // A missing key reads as false, so an engine is saved unless its dictionary marks it as a
        // template.
        return !m_dict.value(QStringLiteral("Template")).toBool();
    }
    void setLoopDurationInFrames(int64_t frames) override { loopFrames = frames; }
    QUrl timeStampedFramesURL() const override
    {
        std::lock_guard g(m_lock);
        return m_framesURL;
    }
    void loadTimeStampedFramesFromFile() override
    {
        // Sleeps before taking the lock, so the getters still answer with the old URL and frames
        // while a slow load is under way.
        QThread::msleep(m_dict.value(QStringLiteral("LoadMilliseconds")).toUInt());
        std::lock_guard g(m_lock);
        const QString moved = m_dict.value(QStringLiteral("MovesFramesTo")).toString();
        if (!moved.isEmpty())
            m_framesURL = QUrl::fromLocalFile(moved);
        if (m_dict.contains(QStringLiteral("FirstFrame"))) {
            const int first = m_dict.value(QStringLiteral("FirstFrame")).toInt();
            const bool drop = m_dict.value(QStringLiteral("DropFrame")).toBool();
            const int offset = m_dict.value(QStringLiteral("TimecodeOffset")).toInt();
            // The offset moves the timecode but not the seconds. With FirstFrame 90 and
            // TimecodeOffset 5 the first entry lies at 90 / 30 = 3.0 s and carries frame 95; the
            // next two carry 96 and 97. Entries are appended, so a second load adds three more.
            for (int i = 0; i < 3; ++i)
                m_frames.push_back({double(first + i) / 30.0, QLNTimeValue(first + i + offset, 29.97, drop)});
        }
        // Counted last and still under the lock: a test that sees the count rise can read the
        // moved URL and the new frames.
        ++loads;
    }
    std::vector<QLNTimeStampedFrame> timeStampeFrames() const override
    {
        std::lock_guard g(m_lock);
        return m_frames;
    }
    std::optional<QLNTimeStampedFrame> lastFrame() const override
    {
        std::lock_guard g(m_lock);
        if (m_frames.empty())
            return std::nullopt;
        return m_frames.back();
    }

    // Stays -1 until the session sets a loop duration, which tells "never set" from a duration of
    // 0.
    int64_t loopFrames = -1;
    std::atomic<int> loads{0};

private:
    QVariantMap m_dict;
    // Guards the URL and the frames, which a load may change on one thread while another reads
    // them. It is mutable because the getters are const.
    mutable std::mutex m_lock;
    QUrl m_framesURL;
    std::vector<QLNTimeStampedFrame> m_frames;
};

class FakeFactory : public QLNStandInObjectFactory
{
public:
    std::unique_ptr<QLNVantrelInputEngine> createInputEngine(const QVariantMap& dict, QLNVantrelSession*,
                                                             QLNEngineController*) override
    {
        // A dictionary without this key gives no engine, so a test can play an input that cannot
        // be restored.
        if (!dict.contains(QStringLiteral("InputUniqueID")))
            return nullptr;
        return std::make_unique<FakeInputEngine>(dict);
    }
    // Opened sessions observe a registry without plug-ins, whatever the build folder holds.
    QLNDeviceController& deviceController() override
    {
        // Declared before the controller so that it is destroyed after it and the folder outlasts
        // its user. Both are function statics, shared by all factories installed in the process,
        // so registered devices carry over from one test to the next.
        static QTemporaryDir noPlugins;
        static QLNDeviceController devices(
            QLNDeviceController::Options{noPlugins.path(), nullptr, nullptr, std::nullopt});
        return devices;
    }
};

// A computer-clock source that notes its starts, stops and the offset it was given, in order.
class ClockTimecodeSource : public QLNTimecodeSource
{
public:
    // The event list is borrowed and must outlive the source, since stop() writes to it as well.
    ClockTimecodeSource(std::vector<std::string>* events, std::string name)
        : m_events(events), m_name(std::move(name))
    {
        setSourceType(MacClock);
    }
    bool start() override
    {
        m_events->push_back("start " + m_name);
        return true;
    }
    void stop() override
    {
        m_events->push_back("stop " + m_name);
        QLNTimecodeSource::stop();
    }
    QString userDescription() const override { return QString::fromStdString(m_name); }

private:
    std::vector<std::string>* m_events;
    std::string m_name;
};

// Runs what the session queued on the main queue.
inline void drainMainQueue()
{
    // A pass ends when the queue is empty or after about 20 ms. Work that another thread has not
    // posted yet is not waited for.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// python3's plistlib over files or bytes: runs the script with the arguments, answers stdout.
inline QByteArray python(const char* script, const QStringList& args, bool* ok)
{
    // A failed run is reported as a non-fatal test failure and its stdout is still returned, so
    // callers check ok, which must not be null, before using the bytes.
    const peer::ToolRun r =
        peer::runTool(QStringLiteral("/usr/bin/python3"),
                      QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
    *ok = r.exitCode == 0;
    if (!*ok)
        ADD_FAILURE() << "python3: " << r.err.toStdString();
    return r.out;
}

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
        QLNSessionObjectFactory::install(std::make_unique<FakeFactory>());
    }
    void TearDown() override
    {
        // The queue is drained while the defaults still point into the temporary folder, so late
        // work that touches them does not reach another store. The folder itself goes later, with
        // the fixture.
        QLNSessionObjectFactory::install(nullptr);
        QLNVantrelSession::setClocks({});
        QLNTimecodeSource::setBuilder({});
        drainMainQueue();
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }
    QString packagePath(const QString& name = QStringLiteral("Day.rpl")) const { return dir.filePath(name); }
    QString configPath(const QString& name = QStringLiteral("Day.rpl")) const
    {
        return QDir(packagePath(name)).filePath(QLNVantrelSession::kConfigFileName);
    }
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened reads as empty, just like a file with no bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

} // namespace sessiontest
