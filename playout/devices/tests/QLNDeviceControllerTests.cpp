/*
 * Runs the device controller against plug-ins copied into a temporary folder, and checks the logo
 * lookup and the value transformers without a controller. A test installs its plug-ins first and
 * then makes the controller, because loading happens in the constructor. "Appeared" notifications
 * arrive through the main queue, so a test spins that queue before it counts them, while
 * "disappeared" and configuration notifications are checked right after the call. Tests of saved
 * groups end one controller and make a second over the same user defaults.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "core/engine/QLNIOLibSystemUtilities.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/devices/QLNDeviceController.h"
#include "playout/devices/QLNDeviceTypeIsVirtualValueTransformer.h"
#include "playout/devices/QLNDeviceTypeToLogoImageValueTransformer.h"

namespace
{

struct LogLine {
    QString text;
    qint64 level;
    bool show;
};

// Collects log lines, from whichever thread logs them, for later checks. The searches go through
// lines() and must not hold m_lock themselves, as it is not recursive and lines() takes it.
class RecordingLog : public QLNLogDelegate
{
public:
    void logMessage(const QString& text, qint64 level, bool show) override
    {
        std::lock_guard g(m_lock);
        m_lines.append({text, level, show});
    }
    QList<LogLine> lines()
    {
        std::lock_guard g(m_lock);
        // Returns a copy, so that a caller can walk the lines while others are still being logged.
        return m_lines;
    }
    std::optional<LogLine> find(const QString& text)
    {
        // Matches the whole text and returns the first hit; countContaining() is the one that
        // accepts a part of a line.
        for (const LogLine& l : lines())
            if (l.text == text)
                return l;
        return std::nullopt;
    }
    int countContaining(const QString& part)
    {
        int n = 0;
        for (const LogLine& l : lines())
            n += l.text.contains(part) ? 1 : 0;
        return n;
    }
    // Everything logged so far, for the message of a failed expectation.
    QString all()
    {
        QStringList t;
        for (const LogLine& l : lines())
            t << l.text;
        return t.join(QLatin1Char('\n'));
    }

private:
    std::mutex m_lock;
    QList<LogLine> m_lines;
};

class StubInput : public QLNVideoInput
{
public:
    // Without an id the input gets one derived from its name: "A" becomes "stub-A". Two stubs of
    // the same name are therefore separate objects with equal identifiers.
    StubInput(const QString& name, const QString& id = {})
        : QLNVideoInput(name, id.isEmpty() ? QStringLiteral("stub-") + name : id, 7)
    {
    }
    // Reports that capture did not start and leaves the error untouched; the list tests never need
    // a picture.
    bool startCapture(Error*) override { return false; }
    void stopCaptureWithReason(const QString&) override {}
};

QLNVideoInputRef stub(const QString& name)
{
    return std::make_shared<StubInput>(name);
}

// Keeps the order of the list, so comparing the result also checks the sorting.
QStringList names(const QList<QLNVideoInputRef>& inputs)
{
    QStringList n;
    for (const auto& i : inputs)
        n << i->name();
    return n;
}

// Runs the main queue until the condition holds (bounded so that a failure does not hang).
template <typename F> bool spinUntil(F condition)
{
    // With a sleep of 1 ms in each of 5000 rounds, a condition that stays false costs at least
    // five seconds.
    for (int i = 0; i < 5000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asks once more, so that a condition met in the last round still counts. The condition is
    // evaluated repeatedly and should have no side effects.
    return condition();
}

// Runs the main queue until the blocks queued so far have run (it keeps their order).
void drainMainQueue()
{
    // Shared with the block, because the block may still run after spinUntil() has given up and
    // this function has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    dispatch::main()->async([done] { *done = true; });
    spinUntil([&] { return done->load(); });
}

// Records the notifications of one name together with the thread each arrived on. The callback
// keeps a pointer to this object, so it has to stay where it was built; the mutex member already
// rules out copies and moves.
struct Observed {
    // The null object means no filter: notifications from the controller and those without an
    // object are both recorded.
    Observed(const QString& name)
        : observer(NotificationCenter::defaultCenter(), NotificationCenter::defaultCenter().addObserver(
                                                            name, nullptr, [this](const Notification& n) {
                                                                std::lock_guard g(lock);
                                                                notifications.push_back(n);
                                                                threads.push_back(std::this_thread::get_id());
                                                            }))
    {
    }
    size_t count()
    {
        std::lock_guard g(lock);
        return notifications.size();
    }
    // Returns a copy taken under the lock, as a later notification may reallocate the vector. An
    // index out of range throws.
    Notification at(size_t i)
    {
        std::lock_guard g(lock);
        return notifications.at(i);
    }
    std::mutex lock;
    std::vector<Notification> notifications;
    std::vector<std::thread::id> threads;
    // Declared last on purpose: the lock and the vectors exist before the callback is registered,
    // and the observer is destroyed before them.
    ScopedObserver observer;
};

// Gives each test its own plug-ins folder, user defaults and log. Controllers are locals of the
// test bodies and so are gone before the defaults and the log, which they use without owning.
class DeviceController : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<UserDefaults>(QString());
        drainMainQueue(); // notifications left by an earlier test
    }
    // Copies a built plug-in into the test's plug-ins folder, under another name when given.
    void install(const QString& from, const QString& as = {})
    {
        const QString target = QDir(folder.path()).filePath(as.isEmpty() ? QFileInfo(from).fileName() : as);
        // QFile::copy never overwrites, so installing two plug-ins under one name fails here. The
        // assertion leaves only this helper, and the calling test continues.
        ASSERT_TRUE(QFile::copy(from, target)) << from.toStdString();
    }
    // Takes the name without ".so", whereas installBuilt() wants the full file name.
    void installFixture(const QString& name, const QString& as = {})
    {
        install(QDir(QStringLiteral(VANTREL_FIXTURE_PLUGINS_DIR)).filePath(name + QStringLiteral(".so")), as);
    }
    void installBuilt(const QString& fileName)
    {
        install(QDir(QStringLiteral(VANTREL_PLUGINS_DIR)).filePath(fileName));
    }
    // Without an argument the controller decides for itself whether ARM64 code is required; true
    // or false forces the answer on any machine.
    std::unique_ptr<QLNDeviceController> make(std::optional<bool> fat = std::nullopt)
    {
        return std::make_unique<QLNDeviceController>(
            QLNDeviceController::Options{folder.path(), defaults.get(), &log, fat});
    }
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    // The label expected in the "Trying to load plugin" line for a plug-in built on this machine.
    // It does not apply to Broken.so, which is expected as "Intel" everywhere.
    static QString arch()
    {
        return QLNIOLibSystemUtilities::machineNameIsARM(QLNIOLibSystemUtilities::machineName())
                   ? QStringLiteral("Universal")
                   : QStringLiteral("Intel");
    }

    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    RecordingLog log;
};

TEST_F(DeviceController, LoadsPluginsListsTestSignalSortedAndAnnouncesOnTheMainQueue)
{
    installBuilt(QStringLiteral("TestSignal.so"));
    // Bad entries on either side of the good plug-in: loading goes on past them.
    QFile garbage(path(QStringLiteral("Broken.so")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E of "ELF" is one. The bytes begin with the ELF signature, so the file looks like a
    // library until its header is read.
    garbage.write(QByteArray("\x7f"
                             "ELF this is not a shared library",
                             32));
    garbage.close();
    QFile text(path(QStringLiteral("ZNotes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();

    // Has to be registered before the controller is made, since the plug-in's inputs are already
    // listed when the constructor returns.
    Observed appeared(deviceInputAppeared);
    auto controller = make();
    // Posted asynchronously: nothing before the main queue runs.
    EXPECT_EQ(appeared.count(), 0u);

    ASSERT_EQ(controller->deviceControllers().size(), 1);
    EXPECT_EQ(controller->deviceControllers().at(0)->pluginName(), QStringLiteral("Test Signal"));
    const QList<QLNVideoInputRef> inputs = controller->availableInputs();
    EXPECT_EQ(names(inputs), (QStringList{QStringLiteral("Test Signal 1"), QStringLiteral("Test Signal 2"),
                                          QStringLiteral("Test Signal 3"), QStringLiteral("Test Signal 4")}));
    EXPECT_EQ(controller->devices().size(), 1);
    EXPECT_EQ(controller->inputWithName(QStringLiteral("Test Signal 3")), inputs.at(2));
    EXPECT_EQ(controller->inputWithUniqueID(inputs.at(1)->uniqueID()), inputs.at(1));
    EXPECT_EQ(controller->inputWithName(QStringLiteral("nope")), nullptr);

    ASSERT_TRUE(spinUntil([&] { return appeared.count() >= 1; }));
    const Notification n = appeared.at(0);
    // This notification carries the controller as its object, unlike the configuration
    // notifications, whose object is null.
    EXPECT_EQ(n.object, controller.get());
    EXPECT_EQ(n.userInfo.value(QLNDeviceControllerInputsKey).value<QList<QLNVideoInputRef>>(), inputs);
    // The test thread runs the main queue inside spinUntil(), so delivery through that queue shows
    // up as this thread's id.
    EXPECT_EQ(appeared.threads.at(0), std::this_thread::get_id());

    const std::optional<LogLine> failed =
        log.find(QStringLiteral("Failed to load plugin: ") + path(QStringLiteral("Broken.so")));
    ASSERT_TRUE(failed) << log.all().toStdString();
    EXPECT_EQ(failed->level, 1);
    EXPECT_TRUE(failed->show);
    EXPECT_TRUE(log.find(QStringLiteral("Trying to load plugin: Broken.so (Intel)")));
    // An entry that is no plug-in at all is logged too, with a different text from a library that
    // fails to load.
    EXPECT_TRUE(log.find(QStringLiteral("Error: No plugin at path: ") + path(QStringLiteral("ZNotes.txt"))));
    EXPECT_TRUE(log.find(QStringLiteral("Trying to load plugin: TestSignal.so (%1)").arg(arch())));
    EXPECT_TRUE(
        log.find(QStringLiteral("Test Signal (v.1.0 using SDK 1.0) - Loaded with drivers version 1.0")));
    EXPECT_EQ(controller->pluginsDescription(),
              QStringLiteral("Test Signal v1.0 using SDK 1.0 driver v1.0 (supported)\n"));
}

// Five plug-ins go in and two stay: UpToDate, and TooOld Legacy in place of TooOld. The other
// three are refused, each for a different driver state, yet still appear in pluginInfos().
TEST_F(DeviceController, DriverChecksAndTheLegacyFallback)
{
    for (const char* f : {"UpToDate", "TooOld", "Unsupported", "NotInstalled"})
        installFixture(QString::fromLatin1(f));
    // The file name matters: the fallback for TooOld is found as "TooOld Legacy", with a space, so
    // the fixture is copied under that name.
    installFixture(QStringLiteral("TooOldLegacy"), QStringLiteral("TooOld Legacy.so"));

    auto controller = make();
    QStringList kept;
    for (QLNDeviceControllerPlugin* p : controller->deviceControllers())
        kept << p->pluginName();
    // Loading order, not sorted afterwards: the Legacy plug-in is loaded when TooOld is reached,
    // which comes before UpToDate.
    EXPECT_EQ(kept, (QStringList{QStringLiteral("TooOld Legacy"), QStringLiteral("UpToDate")}));
    EXPECT_EQ(names(controller->availableInputs()),
              (QStringList{QStringLiteral("TooOld Legacy In"), QStringLiteral("UpToDate In")}));

    // The Legacy entry is tried once: as the fallback, not from the listing.
    EXPECT_EQ(log.countContaining(QStringLiteral("Trying to load plugin: TooOld Legacy.so")), 1)
        << log.all().toStdString();
    EXPECT_TRUE(
        log.find(QStringLiteral("TooOld Legacy (v.2.0 using SDK ) - Loaded with drivers version 9.1")));
    // A fallback that loads replaces the complaint about the old drivers, so the user is not told
    // to update.
    EXPECT_EQ(log.countContaining(QStringLiteral("are too old")), 0);

    const std::optional<LogLine> unsupported = log.find(QStringLiteral(
        "Error: Unsupported - Drivers (version 1.2) are not supported. Please update to a supported "
        "version. Check our website for more information."));
    ASSERT_TRUE(unsupported) << log.all().toStdString();
    EXPECT_EQ(unsupported->level, 0);
    // An unsupported driver is brought to the user's attention, while a driver that is not
    // installed, checked next, is only written to the log. Both use level 0, so the show flag is
    // what tells them apart.
    EXPECT_TRUE(unsupported->show);
    const std::optional<LogLine> missing =
        log.find(QStringLiteral("Warning: NotInstalled - Drivers are not installed"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->level, 0);
    EXPECT_FALSE(missing->show);

    // One entry for each plug-in examined, refused ones included: 5 infos against 2 loaded
    // plug-ins. TooOld is at index 1, after NotInstalled.
    EXPECT_EQ(controller->pluginInfos().size(), 5);
    const QVariantMap tooOld = controller->pluginInfos().at(1).toMap();
    EXPECT_EQ(tooOld.value(QLNPluginInfoNameKey).toString(), QStringLiteral("TooOld"));
    EXPECT_EQ(tooOld.value(QLNPluginInfoSDKVersionKey).toString(), QString());
    EXPECT_EQ(tooOld.value(QLNPluginInfoDriverUpToDateKey).toBool(), false);
    // An empty SDK version leaves its place blank, hence the two spaces before "driver" here and
    // "SDK )" in the log line above. "Supported" and "up to date" are separate answers: TooOld
    // with driver 1.2 is listed as supported although it was refused as too old.
    EXPECT_EQ(controller->pluginsDescription(),
              QStringLiteral("NotInstalled not installed\n"
                             "TooOld v2.0 using SDK  driver v1.2 (supported)\n"
                             "TooOld Legacy v2.0 using SDK  driver v9.1 (supported)\n"
                             "Unsupported v2.0 using SDK  driver v1.2 (NOT supported)\n"
                             "UpToDate v2.0 using SDK  driver v9.1 (supported)\n"));
}

TEST_F(DeviceController, TooOldWithoutLegacyIsRefusedAndShown)
{
    // The same fixture as in the previous test but with no Legacy file beside it, so the refusal
    // itself becomes visible.
    installFixture(QStringLiteral("TooOld"));
    auto controller = make();
    EXPECT_TRUE(controller->deviceControllers().isEmpty());
    const std::optional<LogLine> line = log.find(QStringLiteral(
        "Error: TooOld - Drivers (version 1.2) are too old. Please update to a newer version."));
    ASSERT_TRUE(line) << log.all().toStdString();
    EXPECT_EQ(line->level, 0);
    EXPECT_TRUE(line->show);
}

TEST_F(DeviceController, PluginWithoutARM64CodeIsRefusedOnlyWhenFatPluginsAreRequired)
{
    // On an ARM machine the fixtures would pass the check, and the refusal expected below could
    // not happen.
    if (arch() == QStringLiteral("Universal"))
        GTEST_SKIP() << "the fixtures carry ARM64 code on this machine";
    installFixture(QStringLiteral("UpToDate"));
    {
        auto controller = make(true);
        EXPECT_TRUE(controller->deviceControllers().isEmpty());
        // A plug-in without the required code is treated as if there were none at that path, with
        // the same text as for a plain text file.
        EXPECT_TRUE(
            log.find(QStringLiteral("Error: No plugin at path: ") + path(QStringLiteral("UpToDate.so"))));
    }
    // Same file and folder, only the requirement differs, so the refusal above cannot come from
    // the plug-in itself.
    auto controller = make(false);
    EXPECT_EQ(controller->deviceControllers().size(), 1);
}

TEST_F(DeviceController, MissingFolderLoadsNothingAndSaysWhy)
{
    // The parent folder exists but "absent" does not. The constructor still has to finish and
    // leave a usable, empty controller.
    auto controller = std::make_unique<QLNDeviceController>(QLNDeviceController::Options{
        folder.path() + QStringLiteral("/absent"), defaults.get(), &log, std::nullopt});
    EXPECT_TRUE(controller->deviceControllers().isEmpty());
    EXPECT_TRUE(controller->availableInputs().isEmpty());
    EXPECT_EQ(log.countContaining(QStringLiteral("Cannot list the plug-ins folder")), 1)
        << log.all().toStdString();
}

TEST_F(DeviceController, AddingInputsKeepsNameOrderAndAnnouncesInsertionIndexes)
{
    auto controller = make();
    const QLNVideoInputRef c = stub(QStringLiteral("C")), b = stub(QStringLiteral("B")),
                           a = stub(QStringLiteral("A"));
    // Listed before the signals are connected, so that the recorded indexes and sizes belong to
    // the later calls alone.
    controller->addInputs({c});

    QList<QLNIndexSet> will, did;
    // Starts at -1 so that a signal that never fires cannot be mistaken for an empty list.
    qsizetype sizeAtWill = -1;
    QObject::connect(controller.get(), &QLNDeviceController::availableInputsWillInsert,
                     [&](const QLNIndexSet& s) {
                         will << s;
                         // Reading the list from inside an announcement works because m_listLock
                         // is not held while signals are emitted; it is not recursive, so
                         // otherwise this call would block forever.
                         sizeAtWill = controller->availableInputs().size();
                     });
    QObject::connect(controller.get(), &QLNDeviceController::availableInputsInserted,
                     [&](const QLNIndexSet& s) { did << s; });
    // The notification for C is still queued here. It must be delivered before the observer
    // exists, or the counts below would be one too high.
    drainMainQueue();
    Observed appeared(deviceInputAppeared);
    controller->addInputs({b, a});

    EXPECT_EQ(names(controller->availableInputs()), (QStringList{"A", "B", "C"}));
    ASSERT_EQ(will.size(), 1);
    // Indexes refer to the list after the insertion: A lands at 0 and B at 1, which moves C from 0
    // to 2.
    EXPECT_EQ(will.at(0), (QLNIndexSet{0, 1}));
    EXPECT_EQ(did, will);
    EXPECT_EQ(sizeAtWill, 1); // announced before the change

    // Only listed inputs: unchanged, no announcement, but an empty "inputs" array is posted.
    controller->addInputs({a, c});
    EXPECT_EQ(names(controller->availableInputs()), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(will.size(), 1);
    ASSERT_TRUE(spinUntil([&] { return appeared.count() >= 2; }));
    // The notification keeps the order in which the caller passed the inputs, B then A, although
    // the list itself is sorted.
    EXPECT_EQ(appeared.at(0).userInfo.value(QLNDeviceControllerInputsKey).value<QList<QLNVideoInputRef>>(),
              (QList<QLNVideoInputRef>{b, a}));
    EXPECT_TRUE(appeared.at(1)
                    .userInfo.value(QLNDeviceControllerInputsKey)
                    .value<QList<QLNVideoInputRef>>()
                    .isEmpty());
}

TEST_F(DeviceController, RemovingInputsAnnouncesIndexesAndPostsAtOnce)
{
    auto controller = make();
    const QLNVideoInputRef a = stub(QStringLiteral("A")), b = stub(QStringLiteral("B")),
                           c = stub(QStringLiteral("C"));
    const QLNVideoInputRef unlisted = stub(QStringLiteral("X"));
    controller->addInputs({a, b, c});
    QList<QLNIndexSet> removed;
    QObject::connect(controller.get(), &QLNDeviceController::availableInputsRemoved,
                     [&](const QLNIndexSet& s) { removed << s; });
    Observed gone(deviceInputDisappeared);

    // With nothing to remove, no signal is emitted and no notification posted. Adding differs: it
    // posts even when its list is empty.
    controller->removeInputs({unlisted});
    EXPECT_EQ(gone.count(), 0u);
    EXPECT_TRUE(removed.isEmpty());

    controller->removeInputs({c, a, unlisted});
    EXPECT_EQ(names(controller->availableInputs()), QStringList{"B"});
    ASSERT_EQ(removed.size(), 1);
    // Indexes refer to the list before the removal: A was at 0 and C at 2. The order of the
    // arguments and the unlisted X play no part.
    EXPECT_EQ(removed.at(0), (QLNIndexSet{0, 2}));
    ASSERT_EQ(gone.count(), 1u); // synchronously, on this thread
    // The user info repeats the argument as it was passed, so an observer may receive an input
    // that was never listed, here X.
    EXPECT_EQ(gone.at(0).userInfo.value(QLNDeviceControllerInputsKey).value<QList<QLNVideoInputRef>>(),
              (QList<QLNVideoInputRef>{c, a, unlisted}));
}

TEST_F(DeviceController, DeviceAppearsOnceAndDisappearsWithItsInputs)
{
    auto controller = make();
    auto device = std::make_shared<QLNDevice>(QStringLiteral("Card"), QStringLiteral("card"), 7);
    // Given in reverse order, to show that inputs arriving with a device are sorted like those
    // added directly.
    device->setInputs({stub(QStringLiteral("In 2")), stub(QStringLiteral("In 1"))});
    controller->deviceAppeared(device);
    // The second report of the same device must change nothing, neither the devices nor the
    // inputs.
    controller->deviceAppeared(device);
    EXPECT_EQ(controller->devices().size(), 1);
    EXPECT_EQ(names(controller->availableInputs()), (QStringList{"In 1", "In 2"}));
    // The inputs were never removed one by one; they leave the list because their device does.
    controller->deviceDisappeared(device);
    EXPECT_TRUE(controller->devices().isEmpty());
    EXPECT_TRUE(controller->availableInputs().isEmpty());
}

TEST_F(DeviceController, HighFrameRateInputGroupsAreNamedSavedAndRestored)
{
    installBuilt(QStringLiteral("TestSignal.so"));
    // Lives outside the inner block, to find the group again after its controller has gone.
    QString firstID;
    {
        auto controller = make();
        const QList<QLNVideoInputRef> ts = controller->availableInputs();
        ASSERT_EQ(ts.size(), 4);
        auto first = controller->addMultiDevicesInputWithInputs({ts.at(0), ts.at(1)});
        auto second = controller->addMultiDevicesInputWithInputs({ts.at(2), ts.at(3)});
        // Numbering starts at 1 and takes the first unused suffix, so the second group gets 2.
        EXPECT_EQ(first->name(), QStringLiteral("HFR Input 1"));
        EXPECT_EQ(second->name(), QStringLiteral("HFR Input 2"));
        firstID = first->uniqueID();
        // Read straight after adding, with no save call in between: making a group stores it at
        // once.
        const QVariantList saved = defaults->value(HighFrameRateInputs).toList();
        ASSERT_EQ(saved.size(), 2);
        EXPECT_EQ(saved.at(0).toMap(), first->dictionaryRepresentation());

        // A renamed group is saved again; a removed one leaves the default.
        second->setName(QStringLiteral("Slow motion"));
        // No save call here either. The controller observes the dictionary representation of each
        // group and writes the default again when the name changes.
        EXPECT_EQ(defaults->value(HighFrameRateInputs)
                      .toList()
                      .at(1)
                      .toMap()
                      .value(QStringLiteral("name"))
                      .toString(),
                  QStringLiteral("Slow motion"));
        controller->removeInputs({second});
        EXPECT_EQ(defaults->value(HighFrameRateInputs).toList().size(), 1);
        // Removing a group also releases its members, so they are no longer tied to a group that
        // is not listed.
        EXPECT_TRUE(second->inputs().isEmpty());
    }
    // A new controller (the same plug-in, already loaded) recreates the group, and the group
    // finds its members among the inputs listed before it.
    auto controller = make();
    // The group comes back as a new object, so it is looked up by its saved identifier and cast to
    // reach its members.
    auto restored = std::dynamic_pointer_cast<QLNMultiDevicesInput>(controller->inputWithUniqueID(firstID));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->name(), QStringLiteral("HFR Input 1"));
    EXPECT_EQ(names(restored->inputs()), (QStringList{"Test Signal 1", "Test Signal 2"}));
    // "HFR Input 1" is taken by the restored group and 2 is free again, as the group that had it
    // was renamed and removed. An empty member list is accepted.
    EXPECT_EQ(controller->addMultiDevicesInputWithInputs({})->name(), QStringLiteral("HFR Input 2"));
}

TEST_F(DeviceController, BadGroupDefaultsAreLoggedAndSkipped)
{
    struct Case {
        QVariant value;
        int groups;
        const char* logged;
    };
    // A complete entry without members: an empty list of identifiers is still a valid group.
    const QVariantMap good{{QStringLiteral("name"), QStringLiteral("G")},
                           {QStringLiteral("uniqueID"), QStringLiteral("g-1")},
                           {QStringLiteral("inputUniqueIDs"), QStringList{}}};
    // The first value is no array, so nothing is restored. The second has three entries of which
    // only the middle one is complete, which leaves one group and shows that a bad entry does not
    // stop the ones after it.
    const Case cases[] = {
        {QStringLiteral("not an array"), 0, "is not an array"},
        {QVariantList{42, good, QVariantMap{{QStringLiteral("name"), QStringLiteral("no id")}}}, 1,
         "is not a group"},
    };
    for (const Case& c : cases) {
        defaults->setValue(HighFrameRateInputs, c.value);
        // A new log for each case keeps messages of the first from satisfying the check of the
        // second. It is declared before the controller, which writes to it without owning it.
        RecordingLog caseLog;
        QLNDeviceController controller({folder.path(), defaults.get(), &caseLog, std::nullopt});
        // No plug-in is installed, so the list holds restored groups only and its size is their
        // number.
        EXPECT_EQ(controller.availableInputs().size(), c.groups) << c.logged;
        EXPECT_GE(caseLog.countContaining(QString::fromLatin1(c.logged)), 1) << caseLog.all().toStdString();
    }
}

TEST_F(DeviceController, VirtualOutputsAndOutputGroupsAreMadeSavedAndRestored)
{
    installBuilt(QStringLiteral("VirtualOutput.so"));
    QString groupID;
    {
        auto controller = make();
        Observed appeared(deviceOutputAppeared);
        const QLNVideoOutputRef program = controller->createVirtualOutputWithName(
            QStringLiteral("Program"), QStringLiteral("vo-program"), false);
        ASSERT_TRUE(program);
        EXPECT_EQ(program->deviceType(), QLNDeviceTypeVirtualOutput);
        EXPECT_EQ(controller->outputWithUniqueID(QStringLiteral("vo-program")), program);
        const QLNVideoOutputRef hidden = controller->createVirtualOutputWithName(
            QStringLiteral("Hidden"), QStringLiteral("vo-hidden"), true);
        ASSERT_TRUE(hidden);
        // A hidden output is made and returned to the caller but cannot be found through the
        // controller's list.
        EXPECT_EQ(controller->outputWithName(QStringLiteral("Hidden")), nullptr);

        auto group = controller->addMultiDevicesOutputWithOutputs({program});
        EXPECT_EQ(group->name(), QStringLiteral("HFR Output 1"));
        groupID = group->uniqueID();
        EXPECT_EQ(defaults->value(HighFrameRateOutputs).toList().size(), 1);
        // Sorted by name across kinds, the group before the plain output; the hidden output is
        // missing here as well.
        EXPECT_EQ(controller->outputNames(), (QStringList{"HFR Output 1", "Program"}));
        ASSERT_TRUE(spinUntil([&] { return appeared.count() >= 2; }));
    }
    auto controller = make();
    // Recreating a saved output by its identifier answers it again.
    const QLNVideoOutputRef program = controller->createVirtualOutputWithName(
        QStringLiteral("Program"), QStringLiteral("vo-program"), false);
    ASSERT_TRUE(program);
    EXPECT_EQ(controller->outputWithUniqueID(QStringLiteral("vo-program")), program);
    auto group = std::dynamic_pointer_cast<QLNMultiDevicesOutput>(controller->outputWithUniqueID(groupID));
    ASSERT_TRUE(group);
    // Compares objects, not names: the saved identifier has to lead to the very output returned
    // above.
    EXPECT_EQ(group->outputs(), (QList<QLNVideoOutputRef>{program}));

    Observed gone(deviceOutputDisappeared);
    controller->removeOutputs({group});
    EXPECT_EQ(gone.count(), 1u);
    EXPECT_TRUE(defaults->value(HighFrameRateOutputs).toList().isEmpty());
    // The member's link back to its group must be cleared, or the output would still count as part
    // of a removed group.
    EXPECT_EQ(program->multiDevicesOutput(), nullptr);
}

TEST_F(DeviceController, NoOutputsWithoutTheirPlugins)
{
    // The folder is empty, so no device type has a plug-in behind it. Each request must answer
    // null instead of failing.
    auto controller = make();
    EXPECT_EQ(controller->createVirtualOutputWithName(QStringLiteral("V"), QStringLiteral("v"), false),
              nullptr);
    EXPECT_EQ(controller->createNDIOutputWithName(QStringLiteral("N"), QStringLiteral("n"),
                                                  QStringLiteral("p"), false),
              nullptr);
    EXPECT_EQ(controller->addNewVideoInputForDeviceType(QLNDeviceTypeVirtualOutput), nullptr);
    EXPECT_EQ(controller->deviceControllerWithDeviceType(12), nullptr);
}

TEST_F(DeviceController, ConfigurationNotificationsCarryTheFlag)
{
    auto controller = make();
    Observed will(deviceConfigurationWillChange);
    Observed changed(deviceConfigurationChanged);
    // The device may be null, as it does not appear in the notification.
    controller->deviceConfigurationWillChange(nullptr, true);
    controller->deviceConfigurationWillChange(nullptr, false);
    controller->deviceConfigurationChanged(nullptr);
    // Counted without running the main queue, so these notifications have to be posted within the
    // call.
    ASSERT_EQ(will.count(), 2u);
    EXPECT_EQ(will.at(0).userInfo.value(QLNDeviceControllerForcingStreamToStopKey), QVariant(true));
    // A false flag is stored explicitly. A missing key would give an invalid QVariant, which is
    // not equal to QVariant(false).
    EXPECT_EQ(will.at(1).userInfo.value(QLNDeviceControllerForcingStreamToStopKey), QVariant(false));
    EXPECT_EQ(will.at(0).object, nullptr);
    EXPECT_EQ(changed.count(), 1u);
}

// Plug-ins report from their own threads: the list stays sorted and complete, and the
// announcements, which run under the change lock, see the changes one at a time.
TEST_F(DeviceController, ConcurrentReportsAreSerialised)
{
    auto controller = make();
    std::atomic<int> inAnnouncement{0};
    std::atomic<bool> overlapped{false};
    // A plain integer on purpose: the controller's change lock is all that orders the updates made
    // by the different threads.
    qsizetype shadow = 0; // updated only inside announcements
    auto enter = [&] {
        // fetch_add returns the previous value, so anything but 0 means that another change is
        // between its two signals. Opening at "will" and closing at "did" covers the whole change,
        // not just the callbacks.
        if (inAnnouncement.fetch_add(1) != 0)
            overlapped = true;
    };
    auto leave = [&] { inAnnouncement.fetch_sub(1); };
    // Connected without a context object, so the lambda runs directly on the thread that changes
    // the list. A queued delivery would hide any overlap.
    QObject::connect(controller.get(), &QLNDeviceController::availableInputsWillInsert,
                     [&](const QLNIndexSet&) { enter(); });
    QObject::connect(controller.get(), &QLNDeviceController::availableInputsInserted,
                     [&](const QLNIndexSet& s) {
                         shadow += qsizetype(s.count());
                         leave();
                     });
    QObject::connect(controller.get(), &QLNDeviceController::availableInputsWillRemove,
                     [&](const QLNIndexSet&) { enter(); });
    QObject::connect(controller.get(), &QLNDeviceController::availableInputsRemoved,
                     [&](const QLNIndexSet& s) {
                         shadow -= qsizetype(s.count());
                         leave();
                     });

    constexpr int kThreads = 6, kPerThread = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The number is padded to three digits, T0-002 before T0-010, so that plain and
                // number-aware comparison give the same order. Thread and round make each name
                // unique.
                const QLNVideoInputRef keep =
                    stub(QStringLiteral("T%1-%2").arg(t).arg(i, 3, 10, QLatin1Char('0')));
                const QLNVideoInputRef drop = stub(QStringLiteral("drop-%1-%2").arg(t).arg(i));
                // Each round adds two inputs and removes one, a net gain of one. Six threads with
                // 60 rounds each leave 360, and the list is also read while other threads change
                // it.
                controller->addInputs({keep, drop});
                (void)controller->availableInputs();
                controller->removeInputs({drop});
            }
        });
    // All threads must have ended before the list and the plain counter are read.
    for (std::thread& t : threads)
        t.join();

    const QList<QLNVideoInputRef> list = controller->availableInputs();
    EXPECT_EQ(list.size(), kThreads * kPerThread);
    // The sum of the announced indexes has to match the list, so a lost, doubled or miscounted
    // announcement shows up here.
    EXPECT_EQ(shadow, list.size());
    EXPECT_FALSE(overlapped);
    const QStringList n = names(list);
    // Sorted independently with plain string comparison, then compared with the order the
    // controller kept.
    QStringList sorted = n;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(n, sorted);
}

TEST(DeviceLogos, TypesWithAndWithoutALogo)
{
    // Runs one step past both ends, so that -1 and 16 prove that out-of-range types give a null
    // image and do not fail.
    for (int64_t type = -1; type <= 16; ++type) {
        // Types 8 and 9 lie within the range but have no logo, which leaves 14 types with one.
        const bool expected = type >= 0 && type <= 15 && type != 8 && type != 9;
        const QImage image = QLNDeviceController::deviceLogoImageForDeviceType(type);
        EXPECT_EQ(!image.isNull(), expected) << type;
    }
    EXPECT_EQ(QLNDeviceController::deviceLogoImageNameForDeviceType(13), QStringLiteral("Source_HFR"));
    EXPECT_EQ(QLNDeviceController::deviceLogoImageNameForDeviceType(4), QStringLiteral("Source_QLNV"));
}

TEST(DeviceValueTransformers, LogoAndVirtualFlag)
{
    EXPECT_EQ(QLNDeviceTypeToLogoImageValueTransformer::transformedValue(QVariant(1)).typeId(),
              QMetaType::QImage);
    // The string "1" could be converted to a number, but only a QVariant that holds a number is
    // accepted.
    EXPECT_FALSE(
        QLNDeviceTypeToLogoImageValueTransformer::transformedValue(QVariant(QStringLiteral("1"))).isValid());
    // A real number whose type has no logo gives the same invalid result as a value that is no
    // number.
    EXPECT_FALSE(QLNDeviceTypeToLogoImageValueTransformer::transformedValue(QVariant(8)).isValid());
    EXPECT_FALSE(QLNDeviceTypeToLogoImageValueTransformer::allowsReverseTransformation());

    // The value 0 is hardware as a number but virtual as the string "0", because the type check
    // comes before any conversion. An invalid QVariant takes the same way out.
    const std::pair<QVariant, bool> cases[] = {
        {QVariant(0), false},   {QVariant(qlonglong(1)), false},
        {QVariant(2.0), false}, {QVariant(10), false},
        {QVariant(3), true},    {QVariant(13), true},
        {QVariant(-1), true},   {QVariant(QStringLiteral("0")), true},
        {QVariant(), true},
    };
    for (const auto& [value, virtualType] : cases)
        EXPECT_EQ(QLNDeviceTypeIsVirtualValueTransformer::transformedValue(value), QVariant(virtualType))
            << value.toString().toStdString();
}

} // namespace

TEST_F(DeviceController, ASavedVirtualOutputMadeAgainIsListedByTheControllerThatMakesIt)
{
    installBuilt(QStringLiteral("VirtualOutput.so"));
    // Serves as both name and identifier in the calls below.
    const QString name = QStringLiteral("Virtual Output 1");
    // A controller made while the previous one is still alive (a restart that makes the new
    // one first): the previous one's going must not cut the plug-in off the new one.
    auto previous = make();
    // Made hidden through the old controller. The test keeps its own reference, so the output
    // outlives that controller and can be compared with later answers.
    const QLNVideoOutputRef sessionOwn = previous->createVirtualOutputWithName(name, name, true);
    ASSERT_TRUE(sessionOwn);
    auto controller = make();
    // The order is the point: the old controller goes only after the new one has been made and
    // both have used the same plug-in.
    previous.reset();

    // The launch makes the saved output again by its identifier, listed: the session's hidden
    // output of that identifier is the one answered, and it is listed now.
    const QLNVideoOutputRef saved = controller->createVirtualOutputWithName(name, name, false);
    EXPECT_EQ(saved, sessionOwn);
    EXPECT_EQ(controller->outputWithUniqueID(name), saved);
    // Exactly one entry: showing the hidden output must not also create a second one with the same
    // identifier.
    EXPECT_EQ(controller->availableOutputs().size(), 1);
    // Asked for once more, hidden or not, it stays the one listed output.
    EXPECT_EQ(controller->createVirtualOutputWithName(name, name, true), saved);
    EXPECT_EQ(controller->createVirtualOutputWithName(name, name, false), saved);
    EXPECT_EQ(controller->availableOutputs().size(), 1);

    // Outputs made later reach the new controller too.
    const QLNVideoOutputRef later =
        controller->createVirtualOutputWithName(QStringLiteral("Later"), QStringLiteral("later"), false);
    EXPECT_EQ(controller->outputWithUniqueID(QStringLiteral("later")), later);
}
