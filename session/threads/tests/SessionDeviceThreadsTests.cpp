// Devices coming and going on plug-in threads while a render thread asks for the engines in use
// and a timer enumerates them: run under ThreadSanitizer (scripts/test's thread pass), with a
// watchdog for deadlocks.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestStrings.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"
#include "session/standins/QLNStandInObjectFactory.h"

namespace
{

// An input without hardware: starting and stopping only set the running flag, and a start succeeds
// at once. Whatever contention the tests produce therefore comes from the device lists and the
// session, not from capture code.
class ThreadInput : public QLNVideoInput
{
public:
    ThreadInput(const QString& name, const QString& id) : QLNVideoInput(name, id, QLNDeviceTypeTestSignal) {}
    bool startCapture(Error*) override
    {
        setRunning(true);
        return true;
    }
    void stopCaptureWithReason(const QString&) override { setRunning(false); }
};

class ThreadOutput : public QLNVideoOutput
{
public:
    ThreadOutput(const QString& name, const QString& id) : QLNVideoOutput(name, id, 2) {}
    bool startPlayback(Error*) override
    {
        setRunning(true);
        return true;
    }
    void stopPlaybackWithReason(const QString&) override { setRunning(false); }
};

// An engine without a recorder: what the session's lists and locks see of one.
class ThreadInputEngine : public QLNVantrelInputEngine
{
public:
    // Members are initialised in the order they are declared, so m_id is read from the input
    // before the pointer is moved into m_input. With m_input declared first, input would already
    // be empty when uniqueID() is called on it.
    explicit ThreadInputEngine(QLNVideoInputRef input) : m_id(input->uniqueID()), m_input(std::move(input)) {}
    QString inputUniqueID() const override { return m_id; }
    QString displayName() const override { return m_id; }
    QVariantMap dictionaryRepresentation() const override { return {{InputUniqueID, m_id}}; }
    // The lock covers only the reading of the pointer. The result does not keep the input alive,
    // so a caller that needs it for longer takes selectedInputRef(), whose copy is made under the
    // same lock and shares ownership.
    QLNVideoInput* selectedInput() const override
    {
        std::lock_guard g(m_lock);
        return m_input.get();
    }
    QLNVideoInputRef selectedInputRef() const override
    {
        std::lock_guard g(m_lock);
        return m_input;
    }
    void setSelectedInput(const QLNVideoInputRef& input) override
    {
        std::lock_guard g(m_lock);
        m_input = input;
    }
    bool readyToBeEnabled() const override { return true; }
    // The handler is called before this method returns, on the caller's thread, with success and
    // an empty message. The engine thus has no start in progress that could outlast a test.
    void startInputWithCompletionHandler(QLNVideoInput::CompletionHandler handler) override
    {
        handler(true, QString());
    }
    bool startRecording(const QVariantList&) override
    {
        m_status = 1;
        return true;
    }
    void stopRecording() override { m_status = 0; }
    int32_t status() const override { return m_status.load(); }
    // Taken from the ID's hash so that the engines differ among themselves while one engine keeps
    // giving the same answer: an odd hash means used, an even one unused.
    bool usedByAnOutput() const override { return (qHash(m_id) & 1) != 0; }
    // The remainder spreads the engines over 0 to 999: a hash of 123456 gives 456.0.
    double oldestWrittenTimeStamp() const override { return double(qHash(m_id) % 1000); }

private:
    // Constant after construction, so the ID is read on any thread without m_lock. Only m_input
    // needs the lock, and m_status is atomic.
    const QString m_id;
    mutable std::mutex m_lock;
    QLNVideoInputRef m_input;
    std::atomic<int32_t> m_status{0};
};

class ThreadOutputEngine : public QLNVantrelOutputEngine
{
public:
    explicit ThreadOutputEngine(QString id) : m_id(std::move(id)) {}
    QString outputUniqueID() const override { return m_id; }

private:
    const QString m_id;
};

class ThreadFactory : public QLNStandInObjectFactory
{
public:
    std::unique_ptr<QLNVantrelInputEngine> createInputEngineWithInput(const QLNVideoInputRef& input,
                                                                      QLNVantrelSession*,
                                                                      QLNEngineController*) override
    {
        return std::make_unique<ThreadInputEngine>(input);
    }
};

// Aborts the process (a deadlock) unless disarmed within the time.
class Watchdog
{
public:
    // The thread starts inside the initialiser list and uses the mutex, the condition and the flag
    // at once. They must stay declared above m_thread, so that they exist before it runs.
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock g(m_lock);
              // With a predicate, wait_for returns false only if the flag is still unset when the
              // limit is reached. A spurious wake-up goes back to waiting for the time left, and a
              // flag set before the wait began ends it immediately.
              if (!m_done.wait_for(g, limit, [this] { return m_disarmed; })) {
                  std::fprintf(stderr, "watchdog: no progress for %lld s, deadlock?\n",
                               static_cast<long long>(limit.count()));
                  // A failed expectation would not help here: the test body is itself stuck and
                  // would never return to report it.
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            // Setting the flag under the lock keeps the change from falling between the thread's
            // check and its sleep, where the notification would be lost. The lock is released
            // before the join, because the waiting thread must take it again to leave wait_for.
            std::lock_guard g(m_lock);
            m_disarmed = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::thread m_thread;
};

} // namespace

TEST(SessionDeviceThreads, PluginThreadsChangeDevicesWhileTheRenderLoopAndATimerReadTheEngines)
{
    // Declared first and so destroyed last: the limit also covers the teardown of the session, the
    // controller and the directories.
    Watchdog watchdog(std::chrono::seconds(90));
    QTemporaryDir dir, noPlugins;
    UserDefaults::standardUserDefaults().setStorePath(dir.filePath(q("defaults.plist")));
    QLNSessionObjectFactory::install(std::make_unique<ThreadFactory>());
    {
        // The inner scope ends the session first and the controller after it, both while the
        // test's factory is still installed and the temporary directories still exist.
        QLNDeviceController controller(
            QLNDeviceController::Options{noPlugins.path(), nullptr, nullptr, std::nullopt});
        QLNVantrelSession session;
        // Every engine enabled as it comes, on the main thread, which starts its "recording".
        QObject::connect(&session, &QLNVantrelSession::engineListsChanged, &session, [&] {
            // The list can change many times, so engines already enabled are passed over, as are
            // input engines that have no selected input at the moment.
            for (QLNVantrelInputEngine* e : session.inputEngines())
                if (!e->isEnabled() && e->selectedInput())
                    session.enableInputEngine(e, false);
            for (QLNVantrelOutputEngine* e : session.outputEngines())
                if (!e->isEnabled())
                    session.enableOutputEngine(e);
        });
        // Connected first, initialised second: engines made during the initialisation are then
        // announced to the slot above.
        session.devicesCategoryInit(&controller);

        std::atomic<bool> stop{false};
        std::atomic<uint64_t> renders{0}, ticks{0};
        std::vector<std::thread> plugins;
        for (int p = 0; p < 3; ++p)
            plugins.emplace_back([&, p] {
                // Each thread makes its devices once and reuses them, so a device comes back as
                // the same object with the same ID. Three threads with four inputs each, from
                // "in-0-0" to "in-2-3", give the 12 engines expected at the end.
                QList<QLNVideoInputRef> inputs;
                QList<QLNVideoOutputRef> outputs;
                for (int i = 0; i < 4; ++i) {
                    inputs << std::make_shared<ThreadInput>(QStringLiteral("In %1.%2").arg(p).arg(i),
                                                            QStringLiteral("in-%1-%2").arg(p).arg(i));
                    outputs << std::make_shared<ThreadOutput>(QStringLiteral("Out %1.%2").arg(p).arg(i),
                                                              QStringLiteral("out-%1-%2").arg(p).arg(i));
                }
                for (int round = 0; !stop.load(); ++round) {
                    const qsizetype i = round % inputs.size();
                    controller.addInputs({inputs.at(i)});
                    controller.addOutputs({outputs.at(i)});
                    // Sleeps of 3, 4 and 5 ms make the three threads drift against each other, so
                    // that their additions and removals meet in changing orders.
                    std::this_thread::sleep_for(std::chrono::milliseconds(3 + p));
                    controller.removeInputs({inputs.at(i)});
                    // With four devices the index has the same parity as the round. Outputs 1 and
                    // 3 are taken away again, while 0 and 2 stay listed and are added a second
                    // time four rounds later, which exercises duplicate additions too.
                    if (round % 2)
                        controller.removeOutputs({outputs.at(i)});
                }
            });
        std::thread render([&] {
            std::vector<QLNVantrelInputEngineRef> inUse;
            // Room for more than the 12 engines of this test; the same vector is handed in on each
            // pass.
            inUse.reserve(64);
            while (!stop.load()) {
                session.inUseInputEngines(inUse);
                for (const QLNVantrelInputEngineRef& e : inUse)
                    (void)e->isRecording();
                session.updateOldestEnginesTimestamp();
                renders.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // The performance timer's enumeration (every second in the application; 100 ms here).
        std::thread timer([&] {
            while (!stop.load()) {
                // The lookup goes back into the session from inside the enumeration, so the test
                // would hang here if the enumeration held a lock that the lookup could not take on
                // the same thread.
                session.enumerateInputEnginesUsingBlock([&](QLNVantrelInputEngine* e, bool&) {
                    (void)e->displayName();
                    (void)session.inputEngineWithDevice(e->selectedInput());
                });
                session.enumerateOutputEnginesUsingBlock(
                    [](QLNVantrelOutputEngine* e, bool&) { (void)e->isEnabled(); });
                session.performanceIndicatorTick();
                ticks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });

        const double end = dispatch::hostTimeSeconds() + 3.0;
        // The main thread has to keep its event loop turning, because work queued to it by the
        // other threads is delivered only here.
        while (dispatch::hostTimeSeconds() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The flag comes before the joins, since the five loops end only by seeing it. No events
        // are processed during the joins, so a thread that waited for the main thread would be
        // caught by the watchdog.
        stop = true;
        for (std::thread& t : plugins)
            t.join();
        render.join();
        timer.join();
        // Delivers what the threads had still queued for the main thread when they ended, so that
        // the checks below see the final lists.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        // Three seconds allow up to about 3000 render passes and 30 timer ticks. The limits of 100
        // and 10 leave room for a slow sanitizer run and still prove that both loops kept going.
        EXPECT_GT(renders.load(), 100u);
        EXPECT_GE(ticks.load(), 10u);
        // Every input that was listed got one engine (by unique ID), kept when it left.
        EXPECT_EQ(session.inputEnginesCount(), 12);
        session.devicesCategoryDealloc();
    }
    // The factory and the store path belong to the whole process, and the temporary directory is
    // deleted on return, so neither may be left set for the next test.
    QLNSessionObjectFactory::install(nullptr);
    UserDefaults::standardUserDefaults().setStorePath(QString());
}

// Adding an output writes its saved output information into the configuration file, which lists
// the input engines under their lock; a thread that holds that lock and then reads the outputs
// (the documented order) must not meet an addition that still holds the outputs lock.
TEST(SessionDeviceThreads, AddingOutputsSavesTheirInformationWhileAnotherThreadReadsInputsThenOutputs)
{
    Watchdog watchdog(std::chrono::seconds(90));
    QTemporaryDir dir;
    UserDefaults::standardUserDefaults().setStorePath(dir.filePath(q("defaults.plist")));
    QLNSessionObjectFactory::install(std::make_unique<ThreadFactory>());
    {
        QLNVantrelSession session;
        Error error;
        // A failed assertion returns from the test at once, which is possible here because no
        // thread has been started that would need joining.
        ASSERT_TRUE(session.createPackageAtURL(QUrl::fromLocalFile(dir.filePath(q("Day.rpl"))), &error));
        // The enumeration block runs once per input engine. With an empty list the reader would
        // never ask for the outputs from inside it.
        session.addInputEngine(
            std::make_unique<ThreadInputEngine>(std::make_shared<ThreadInput>(q("In"), q("in-1"))));

        std::atomic<bool> stop{false};
        std::atomic<uint64_t> reads{0};
        std::thread reader([&] {
            while (!stop.load()) {
                session.enumerateInputEnginesUsingBlock([&](QLNVantrelInputEngine*, bool&) {
                    // Stretches the time spent inside the enumeration, so that the additions on
                    // the main thread are likely to fall into it.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    (void)session.outputEngines();
                });
                reads.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        // Creating the package and adding the input may have saved already, so only the difference
        // is checked.
        const uint64_t savesBefore = session.saveCount();
        for (int i = 0; i < 150; ++i) {
            session.addOutputEngine(std::make_unique<ThreadOutputEngine>(QStringLiteral("out-%1").arg(i)));
            // True for i = 2, 5, up to 149, which makes 50 removals: 150 additions leave 100
            // engines, while the information of all 150 outputs stays listed.
            if (i % 3 == 2)
                session.removeOutputEngines({session.outputEngineAtIndex(0)});
        }
        stop = true;
        reader.join();
        EXPECT_GT(reads.load(), 0u);
        // A lower limit, as removals may save as well; each addition must account for at least one
        // save.
        EXPECT_GE(session.saveCount() - savesBefore, 150u);
        EXPECT_EQ(session.enabledOutputsInfoDictionaries().size(), 150);
        EXPECT_EQ(session.outputEngines().size(), 100);
    }
    QLNSessionObjectFactory::install(nullptr);
    UserDefaults::standardUserDefaults().setStorePath(QString());
}

// The REST threads read the disk-space text while the main thread writes each new one: every
// text read is one that was written, and the thread sanitizer sees each release of the old
// texts' characters ordered after the readers' copies.
TEST(SessionDeviceThreads, TheDiskSpaceTextIsReadOnOtherThreadsWhileTheMainThreadReplacesIt)
{
    Watchdog watchdog(std::chrono::seconds(90));
    QLNVantrelSession session;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0}, strangers{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const QString text = session.remainingSpaceDescription().string;
                // An empty text is accepted because a reader may come before the first write. The
                // result is counted rather than asserted here, and checked on the main thread
                // after the joins.
                if (!text.isEmpty() && !text.endsWith(QStringLiteral(" GB")))
                    strangers.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    // The free space runs from 2 to 501 GB and starts over every 500 steps. The last step, 19999,
    // has remainder 499, which gives the 501 GB expected below.
    for (int i = 0; i < 20000; ++i)
        session.displayStorageRemainingInfosWithDict(
            {{NSFileSystemFreeSize, double(i % 500 + 2) * 1e9}, {NSFileSystemSize, 1e12}});
    stop.store(true);
    for (std::thread& t : readers)
        t.join();
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(strangers.load(), 0u);
    EXPECT_EQ(session.remainingSpaceDescription().string, QStringLiteral("501 GB"));
}

// An input's work queue marks the engine as one the settings list when its writer starts a file,
// while the main thread builds the session's dictionary for a save: the flag is read and written
// on both threads.
TEST(SessionDeviceThreads, AWriterMarksItsEngineSavedWhileTheMainThreadBuildsTheSettings)
{
    Watchdog watchdog(std::chrono::seconds(90));
    QLNVantrelSession session;
    session.addInputEngine(
        std::make_unique<ThreadInputEngine>(std::make_shared<ThreadInput>(q("In"), q("in-1"))));
    QLNVantrelInputEngine* engine = session.inputEngineAtIndex(0);
    ASSERT_NE(engine, nullptr);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Even steps set the flag and odd ones clear it, so the main thread may meet either state
        // in any build.
        for (int i = 0; !stop.load(); ++i)
            engine->setShouldBeSavedInSession(i % 2 == 0);
    });
    qsizetype listed = 0;
    // Each build lists the one engine or none, depending on when the flag was read. Only the upper
    // limit of 2000 can therefore be checked.
    for (int i = 0; i < 2000; ++i)
        listed += session.dictionaryRepresentation().value(Engines).toList().size();
    stop.store(true);
    writer.join();
    EXPECT_LE(listed, 2000);
    // The writer has been joined, so the flag now keeps its value and the count is exact again.
    engine->setShouldBeSavedInSession(true);
    EXPECT_EQ(session.dictionaryRepresentation().value(Engines).toList().size(), 1);
}
