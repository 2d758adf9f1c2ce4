// The session's engine lists, routing, saved output information, recording settings and oldest
// time stamp, over fake engines.
#include "session/model/tests/SessionTestSupport.h"

#include <semaphore>
#include <thread>

#include "core/log/QLNLogController.h"
#include "core/log/QLNLogControllerDelegate.h"
#include "core/tokens/QLNToken.h"
#include "platform/devices/QLNMultiDevicesInput.h"
#include "platform/devices/QLNMultiDevicesOutput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/testing/TestStrings.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "session/model/QLNEngineArrayController.h"
#include "session/model/QLNSavedOutputs.h"
#include "session/presets/AudioVideoPresetController.h"

using namespace sessiontest;

namespace
{

// Stands in for the view that shows an engine, and keeps the last engine it was handed so that a
// test can read it back.
class Pod : public PodViewController
{
public:
    void setEngine(QObject* engine, bool) override { shown = engine; }
    // Starts at a non-null address that is not an object, so a null found here later proves that
    // setEngine(nullptr, ...) was called. It may be compared but must not be dereferenced before a
    // call has replaced it.
    QObject* shown = reinterpret_cast<QObject*>(1);
};

// An input engine with no device behind it. Its answers come from public fields that a test sets
// after adding it, and it notes the calls whose order or thread matters.
class Input : public QLNVantrelInputEngine
{
public:
    Input(QString id, QString name) : m_id(std::move(id)), m_name(std::move(name)) {}
    // Notes the thread on which the engine is destroyed, not the one that dropped the last
    // reference. The vector is not owned, so it has to outlive the engine.
    ~Input() override
    {
        if (releases)
            releases->push_back(dispatch::isMainThread());
    }
    QString inputUniqueID() const override { return m_id; }
    QString displayName() const override { return m_name; }
    QVariantMap dictionaryRepresentation() const override { return {{InputUniqueID, m_id}}; }
    PodViewController* pod() const override { return podView; }
    bool usedByAnOutput() const override { return used; }
    double oldestWrittenTimeStamp() const override { return oldest; }
    // Notes which session the engine still has at the moment of the wait. The method is const,
    // which is why the vector it fills is mutable.
    void syncWithWorkQueue() const override { sessionsAtSync.push_back(session()); }
    void stopRecording() override
    {
        // Stops go to a log that several engines can share, so one vector gives their order across
        // inputs and outputs.
        if (events)
            events->push_back(m_id + QStringLiteral(" stops recording"));
    }

    mutable std::vector<QLNVantrelSession*> sessionsAtSync; // the engine's session at each wait
    std::vector<QString>* events = nullptr;                 // its recording's stops, in order
    PodViewController* podView = nullptr;
    bool used = false;
    // The largest double means no written time stamp yet: it cannot lower a minimum taken over
    // several engines.
    double oldest = std::numeric_limits<double>::max();
    std::vector<bool>* releases = nullptr; // each release: whether on the main thread

private:
    QString m_id, m_name;
};

// An output engine that keeps its routing, group and custom name in plain members. The device is
// optional, and a null one makes selectedOutput() return null.
class Output : public QLNVantrelOutputEngine
{
public:
    Output(QString id, QString name = {}, QLNVideoOutputRef device = nullptr)
        : m_id(std::move(id)), m_name(std::move(name)), m_device(std::move(device))
    {
    }
    QString outputUniqueID() const override { return m_id; }
    QString displayName() const override
    {
        // The custom name wins, then the name given at construction, then the unique ID.
        // Output(q("out-1")) is shown as "out-1" until a custom name such as "Program" is set, and
        // again once that is cleared.
        return m_custom.isEmpty() ? (m_name.isEmpty() ? m_id : m_name) : m_custom;
    }
    QString customOutputDisplayName() const override { return m_custom; }
    void setCustomOutputDisplayName(const QString& name) override { m_custom = name; }
    QLNVideoOutput* selectedOutput() const override { return m_device.get(); }
    int32_t synchronizedPlaybackGroup() const override { return m_group; }
    void setSynchronizedPlaybackGroup(int32_t group) override { m_group = group; }
    QLNVantrelInputEngine* inputEngine() const override { return m_input; }
    PlaylistPlaybackController* playlistPlaybackController() const override { return m_player; }
    // Keeps both pointers without owning them, and stores them before telling the session, so that
    // the session reads the new routing when it updates the saved output information.
    void setInputEnginePlaylistPlaybackController(QLNVantrelInputEngine* in,
                                                  PlaylistPlaybackController* player, bool) override
    {
        m_input = in;
        m_player = player;
        // An engine that is in no session has nobody to tell, so routing it there changes the two
        // members alone.
        if (session())
            session()->updateOutputInfoForOutputEngine(this);
    }
    void closeWithReason(const QString&) override
    {
        if (events)
            events->push_back(m_id + QStringLiteral(" closed"));
    }

    std::vector<QString>* events = nullptr; // its closes, in order

private:
    QString m_id, m_name, m_custom;
    QLNVideoOutputRef m_device;
    // Group 0 means that the output belongs to no synchronized group.
    int32_t m_group = 0;
    QLNVantrelInputEngine* m_input = nullptr;
    PlaylistPlaybackController* m_player = nullptr;
};

// A playback device whose start succeeds, so a failure seen in a test comes from the engine over
// it. The one id is passed on for both text arguments of the base class.
class Device : public QLNVideoOutput
{
public:
    explicit Device(const QString& id) : QLNVideoOutput(id, id, 2) {}
    bool startPlayback(Error*) override { return true; }
    void stopPlaybackWithReason(const QString&) override {}
};

// The capture counterpart of Device: its start succeeds and its stop does nothing.
class InputDevice : public QLNVideoInput
{
public:
    explicit InputDevice(const QString& id) : QLNVideoInput(id, id, QLNDeviceTypeTestSignal) {}
    bool startCapture(Error*) override { return true; }
    void stopCaptureWithReason(const QString&) override {}
};

// The lines shown to the operator, with their level, from its making until stop().
class ShownLines : public QLNLogControllerDelegate
{
public:
    // Registers itself with the process-wide log controller, so it has to be taken out again
    // before it is destroyed. The destructor sees to that, also when a failed assertion leaves the
    // test early.
    ShownLines() { QLNLogController::sharedLogController().setLogDelegate(this); }
    ~ShownLines() override { stop(); }
    // Sets the delegate to null instead of bringing back an earlier one. A second call changes
    // nothing, so a test can stop by hand and still let the destructor run.
    void stop() { QLNLogController::sharedLogController().setLogDelegate(nullptr); }
    bool displayLogMessage(const QString& text, qint64 level) override
    {
        lines.append({text, level});
        return true;
    }
    QList<std::pair<QString, qint64>> lines;
};

// Notes each invalidation with its time stamp, so that a test can check both the values and how
// many there were.
class Document : public ClipMarkersDocument
{
public:
    void invalidateClipsAndMarkersBeforeTimestamp(double t) override { invalidated.push_back(t); }
    std::vector<double> invalidated;
};

class DocumentFactory : public FakeFactory
{
public:
    std::unique_ptr<ClipMarkersDocument> createClipMarkersDocument() override
    {
        auto d = std::make_unique<Document>();
        // The caller gets ownership and the factory keeps a plain pointer, which is valid just as
        // long as the caller keeps the document.
        made = d.get();
        return d;
    }
    Document* made = nullptr;
};

// Adds helpers that hand ownership of a new engine to the session and still return a typed pointer
// to it. That pointer holds no reference: it dangles once the engine has been removed and let go.
class SessionEnginesTest : public SessionTest
{
protected:
    template <typename... Args> Input* addInput(QLNVantrelSession& s, Args&&... args)
    {
        auto e = std::make_unique<Input>(std::forward<Args>(args)...);
        // Taken before the move, which leaves the unique_ptr empty.
        Input* raw = e.get();
        s.addInputEngine(std::move(e));
        return raw;
    }
    template <typename... Args> Output* addOutput(QLNVantrelSession& s, Args&&... args)
    {
        auto e = std::make_unique<Output>(std::forward<Args>(args)...);
        Output* raw = e.get();
        s.addOutputEngine(std::move(e));
        return raw;
    }
};

} // namespace

TEST_F(SessionEnginesTest, InputsStaySortedByNameAndAreFoundByDeviceIDAndName)
{
    QLNVantrelSession s;
    // Added out of order and with mixed case on purpose. A case-sensitive sort would put "Camera
    // 2" first, as capitals come before small letters; the expected order is 1, 2, 3.
    addInput(s, q("c"), q("camera 3"));
    Input* b = addInput(s, q("b"), q("Camera 2"));
    addInput(s, q("a"), q("camera 1"));
    QStringList names;
    for (QLNVantrelInputEngine* e : s.inputEngines())
        names << e->displayName();
    EXPECT_EQ(names, (QStringList{q("camera 1"), q("Camera 2"), q("camera 3")}));
    EXPECT_EQ(s.inputEngineWithDeviceUniqueID(q("b")), b);
    // An empty ID matches no engine, and the index 3 below, one past the end of three engines,
    // gives null instead of reading out of range.
    EXPECT_EQ(s.inputEngineWithDeviceUniqueID(QString()), nullptr);
    EXPECT_EQ(s.inputEngineWithName(q("Camera 2")), b);
    EXPECT_EQ(s.inputEngineAtIndex(3), nullptr);
    EXPECT_EQ(s.indexOfInputEngine(b), 1);
    // The direction prefix "IN-" goes in front of the device's unique ID "b", so one string can
    // name an engine in either list.
    EXPECT_EQ(s.engineWithUniqueIDPrefixedByDirection(q("IN-b")), b);

    // The model follows the list, and an engine's enabled change reaches it on the main queue.
    QLNEngineArrayController& model = s.inputsArrayController();
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), q("Camera 2"));
    int enabledChanges = 0;
    QObject::connect(&model, &QLNEngineArrayController::arrangedObjectsEnabledChanged,
                     [&] { ++enabledChanges; });
    s.enableInputEngine(b, false);
    EXPECT_EQ(enabledChanges, 0);
    drainMainQueue();
    EXPECT_EQ(enabledChanges, 1);
    EXPECT_TRUE(model.data(model.index(1), QLNEngineArrayController::EnabledRole).toBool());

    // Index 0 is "camera 1", the first in sorted order and not the first one added. The model has
    // to lose its row in the same call, without waiting for the main queue.
    s.removeInputEnginesAtIndexes(QLNIndexSet(0));
    EXPECT_EQ(s.inputEnginesCount(), 2);
    EXPECT_EQ(model.rowCount(), 2);
}

// Four engines cover the combinations: A is enabled and shown, B is enabled and taken by an
// output, C is enabled but neither, and D is shown but not enabled. A and B alone count as in use.
TEST_F(SessionEnginesTest, InUseEnginesAreTheEnabledOnesShownOrTakenAndTheListIsReused)
{
    QLNVantrelSession s;
    Pod pod;
    Input* shown = addInput(s, q("1"), q("A"));
    Input* taken = addInput(s, q("2"), q("B"));
    Input* idle = addInput(s, q("3"), q("C"));
    Input* disabledShown = addInput(s, q("4"), q("D"));
    shown->podView = &pod;
    taken->used = true;
    disabledShown->podView = &pod;
    // The fourth engine is left out, so having a view is not enough to bring it into the list.
    for (Input* e : {shown, taken, idle})
        s.enableInputEngine(e, false);

    std::vector<QLNVantrelInputEngineRef> list;
    list.reserve(16);
    // Taken after the reserve: two entries fit in the room for sixteen, so the address changes
    // only if the session swaps in another buffer instead of filling this one.
    const auto* storage = list.data();
    s.inUseInputEngines(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].get(), shown);
    EXPECT_EQ(list[1].get(), taken);
    // The second call has to replace what the first one left. Appending would give four entries.
    s.inUseInputEngines(list);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.data(), storage); // filled in place
    const QList<QLNVantrelInputEngineRef> copy = s.inUseInputEngines();
    ASSERT_EQ(copy.size(), 2);
    EXPECT_EQ(copy[0].get(), shown);
    EXPECT_EQ(copy[1].get(), taken);
    EXPECT_EQ(s.defaultPlaylistItemInputEngine(), shown);

    // Disabling takes the engine out of its view, which is handed null, and leaves B and C as the
    // two enabled ones.
    s.disableInputEngine(shown, false, q("test"));
    EXPECT_EQ(static_cast<Pod&>(pod).shown, nullptr);
    EXPECT_EQ(s.enabledInputEnginesCount(), 2);
}

// A render pass that took its engines before the main thread let them go (closing the session,
// or removing them) still reads them afterwards, and the engines go when it lets them go, on the
// main thread.
TEST_F(SessionEnginesTest, ARenderPassOutlivesTheEnginesRemovalAndTheyGoOnTheMainThread)
{
    // Both ways of dropping the engines run through the same steps, each with a session of its
    // own.
    const struct {
        const char* name;
        std::function<void(QLNVantrelSession&)> letGo;
    } cases[] = {
        {"close", [](QLNVantrelSession& s) { s.closeSession(); }},
        {"remove",
         [](QLNVantrelSession& s) {
             s.removeInputEnginesAtIndexes(QLNIndexSet{0, 1, 2});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QLNVantrelSession s;
        std::vector<bool> releases;
        for (const char* id : {"1", "2", "3"}) {
            Input* e = addInput(s, q(id), q(id));
            // Used by an output and then enabled, which is what puts the engine on the in-use list
            // that the thread takes.
            e->used = true;
            e->releases = &releases;
            s.enableInputEngine(e, false);
        }
        // The two semaphores fix the order: the thread lists the engines, the main thread drops
        // them, and then the thread reads them. Without them the removal could come before the
        // listing, and the list would be empty.
        std::binary_semaphore listed(0), letGo(0);
        QStringList read;
        std::thread render([&] {
            std::vector<QLNVantrelInputEngineRef> inUse;
            s.inUseInputEngines(inUse);
            listed.release();
            letGo.acquire();
            for (const auto& e : inUse)
                read << e->displayName();
            // Drops the last references on the render thread. The engines still have to be
            // destroyed on the main thread, so their release must pass through the main queue.
            inUse.clear();
        });
        listed.acquire();
        c.letGo(s);
        EXPECT_EQ(s.inputEnginesCount(), 0);
        // The session has no engines left by now, yet none has been destroyed, because the thread
        // is still waiting with its references.
        EXPECT_TRUE(releases.empty());
        letGo.release();
        // Joining comes before the list of names is looked at, since the thread writes it without
        // a lock. It also makes sure that the references are gone before the queue is drained.
        render.join();
        EXPECT_EQ(read, (QStringList{q("1"), q("2"), q("3")}));
        drainMainQueue();
        // Three entries mean that each engine was destroyed once, and each true that it happened
        // on the main thread.
        EXPECT_EQ(releases, (std::vector<bool>{true, true, true}));
    }
}

// An engine held past its session (by a viewer or the render loop), whose queues read the
// session: the session's destructor clears the engine's session, then waits for those queues.
TEST_F(SessionEnginesTest, AnEngineThatOutlivesItsSessionLetsGoOfItBeforeItsQueuesAreWaitedFor)
{
    // Held by pointer so that the test can destroy the session midway and then look at what is
    // left.
    auto s = std::make_unique<QLNVantrelSession>();
    Input* in = addInput(*s, q("1"), q("1"));
    in->setSession(s.get());
    // This reference keeps the engine alive past the reset, which is what makes reading through
    // the plain pointer afterwards valid.
    const QLNVantrelInputEngineRef held = s->inputEngineRefs().front();
    s.reset();
    EXPECT_EQ(in->session(), nullptr);
    // One entry, and that one null: the session waited for the engine once and had already cleared
    // its pointer. With the steps the other way round, the entry would be the session's address.
    EXPECT_EQ(in->sessionsAtSync, std::vector<QLNVantrelSession*>{nullptr});
}

// Groups are numbered from 1 and gaps are filled first. With 2 taken, the first new output gets 1
// and the second skips to 3; with 1 taken, they get 2 and 3.
TEST_F(SessionEnginesTest, MultiDeviceOutputsGetTheSmallestFreeGroup)
{
    struct Case {
        const char* name;
        int usedGroup; // an output already in the session with this group (0: none)
        std::vector<int> expected;
    };
    for (const Case& c : {Case{"no other groups", 0, {1, 2}}, Case{"group 1 taken", 1, {2, 3}},
                          Case{"group 2 taken", 2, {1, 3}}}) {
        SCOPED_TRACE(c.name);
        QLNVantrelSession s;
        if (c.usedGroup) {
            Output* plain = addOutput(s, q("plain"));
            // Set after the output has joined the session, so the number is in place before the
            // next outputs are added and have to avoid it.
            plain->setSynchronizedPlaybackGroup(c.usedGroup);
        }
        std::vector<int> groups;
        for (int i = 0; i < 2; ++i) {
            // The group has no member devices: its type is enough for the session to give it a
            // number.
            auto group = std::make_shared<QLNMultiDevicesOutput>(QList<QLNVideoOutputRef>{});
            // The number is read straight after adding, so it has to be assigned during the add
            // and not later on the queue.
            groups.push_back(addOutput(s, QStringLiteral("group-%1").arg(i), QString(), group)
                                 ->synchronizedPlaybackGroup());
        }
        EXPECT_EQ(groups, c.expected);
        // A single output gets none.
        EXPECT_EQ(addOutput(s, q("single"), QString(), std::make_shared<Device>(q("single")))
                      ->synchronizedPlaybackGroup(),
                  0);
    }
}

TEST_F(SessionEnginesTest, SavedOutputInformationFollowsTheEnginesAndStaysWhenTheyGo)
{
    QLNVantrelSession s;
    ASSERT_TRUE(s.createPackageAtURL(QUrl::fromLocalFile(packagePath()), nullptr));
    Input* in = addInput(s, q("cam-1"), q("Cam"));
    Output* out = addOutput(s, q("out-1"));
    addOutput(s, q("out-1")); // a second engine of the same ID adds no entry
    ASSERT_EQ(s.enabledOutputsInfoDictionaries().size(), 1);
    int64_t index = -1;
    EXPECT_FALSE(s.savedOutputInfoDictForOutputWithUniqueID(q("nowhere"), &index));
    EXPECT_EQ(index, QLNVantrelSession::kNotFound);

    // The name, the routing and the enabled state change one after the other, and all three have
    // to end up in the one entry for "out-1".
    out->setCustomOutputDisplayName(q("Program"));
    out->setInputEngine(in);
    s.enableOutputEngine(out);
    const auto saved = s.savedOutputInfoDictForOutputWithUniqueID(q("out-1"), &index);
    ASSERT_TRUE(saved);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(*saved, (QVariantMap{{OutputUniqueID, q("out-1")},
                                   {SourceUniqueID, q("cam-1")},
                                   {CustomOutputDisplayName, q("Program")},
                                   {Enabled, true}}));
    // Enabling the output also made it the selected one, as nothing was selected before.
    EXPECT_EQ(s.engineController().selectedOutputEngine(), out);

    bool ok = false;
    // Another process reads the property list from disk, which shows that the changes reached the
    // package without an explicit save here, and not just the session's memory.
    const QByteArray listed =
        python("import plistlib,sys\n"
               "o = plistlib.load(open(sys.argv[1], 'rb'))['Outputs']\n"
               "print([(d['OutputUniqueID'], d['SourceUniqueID'], d['CustomOutputDisplayName'], "
               "d['Enabled']) for d in o])\n",
               {configPath()}, &ok);
    EXPECT_EQ(listed.trimmed(), QByteArray("[('out-1', 'cam-1', 'Program', True)]"));

    // Whoever watches the lists reads the selection as the engines go: it never names a freed one.
    QObject::connect(&s, &QLNVantrelSession::engineListsChanged, &s, [&] {
        // Runs inside the removal, at each change of the lists. The selection has to be moved or
        // cleared before the signal goes out, or a listener would be left with an engine that is
        // no longer listed.
        if (QLNVantrelOutputEngine* selected = s.engineController().selectedOutputEngine()) {
            EXPECT_TRUE(s.outputEngines().contains(selected));
        }
    });
    s.removeOutputEngines(s.outputEngines());
    EXPECT_TRUE(s.outputEngines().isEmpty());
    EXPECT_EQ(s.engineController().selectedOutputEngine(), nullptr);
    // The entry outlives its engine, so an output that comes back later can find its settings.
    EXPECT_TRUE(s.savedOutputInfoDictForOutputWithUniqueID(q("out-1")));

    // The same check for closing: the watcher above is still connected, and the close has to clear
    // the selection as the removal did.
    Output* again = addOutput(s, q("out-2"));
    s.enableOutputEngine(again);
    ASSERT_EQ(s.engineController().selectedOutputEngine(), again);
    s.closeSession();
    EXPECT_EQ(s.engineController().selectedOutputEngine(), nullptr);
}

// An output's close can take seconds (a device draining what it was handed): the recordings end
// before it, so that their writers finish the files meanwhile and nothing is recorded past the close.
TEST_F(SessionEnginesTest, ClosingStopsEveryRecordingBeforeTheOutputsClose)
{
    // Declared before the session, so it is destroyed after it. The engines write to it through a
    // plain pointer, possibly as late as the session's destructor.
    std::vector<QString> events;
    QLNVantrelSession s;
    for (const char* id : {"cam-1", "cam-2"})
        addInput(s, q(id), q(id))->events = &events;
    addOutput(s, q("out-1"))->events = &events;
    s.closeSession();
    // The first three events are compared and later ones are allowed, so a repeated stop or close
    // does not fail the test. The size check keeps the range below within the vector.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(
        std::vector<QString>(events.begin(), events.begin() + 3),
        (std::vector<QString>{q("cam-1 stops recording"), q("cam-2 stops recording"), q("out-1 closed")}));
}

TEST_F(SessionEnginesTest, VirtualOutputNamesSkipThoseInUseAndDuplicateNamesGetANumberFromThree)
{
    QLNVantrelSession s;
    EXPECT_EQ(s.firstAvailableVirtualOutputName(), q("Virtual Output 1"));
    addOutput(s, q("v1"), q("Virtual Output 1"));
    EXPECT_EQ(s.firstAvailableVirtualOutputName(), q("Virtual Output 2"));
    // The engine is shown under another name, but its device is called "Virtual Output 2". That
    // name counts as in use too, so the next free one is 3.
    addOutput(s, q("v2"), q("Shown otherwise"), std::make_shared<Device>(q("Virtual Output 2")));
    EXPECT_EQ(s.firstAvailableVirtualOutputName(), q("Virtual Output 3"));

    Input* cam = addInput(s, q("cam"), q("Cam"));
    // The engine's own name does not count against it; otherwise "Cam" would clash with itself.
    EXPECT_EQ(s.displayNameForEngine(cam, q("Cam")), q("Cam"));
    // An output takes the input's name: the two lists share one set of names, so the input now
    // needs a number.
    addOutput(s, q("o"), q("Cam"));
    EXPECT_EQ(s.displayNameForEngine(cam, q("Cam")), q("Cam 3"));
    // With "Cam" and "Cam 3" both taken, the count goes on to 4.
    addOutput(s, q("o3"), q("Cam 3"));
    EXPECT_EQ(s.displayNameForEngine(cam, q("Cam")), q("Cam 4"));
}

TEST_F(SessionEnginesTest, RecordingSettingsFollowTheSessionAndLeaveTheSharedPresetAlone)
{
    AudioVideoPresetController& presets = AudioVideoPresetController::sharedAudioVideoPresetController();
    presets.addRecommendedAudioVideoPresets();
    presets.refreshAudioVideoPresets();
    const QString proxy = q("Apple ProRes 422 (Proxy)");
    const AudioVideoPresetRef shared = presets.audioVideoPresetWithUniqueID(proxy);
    ASSERT_TRUE(shared);
    // A copy by value, taken before the session builds anything from the preset, so a later change
    // to the shared object would show up as a difference.
    const QVariantMap before = shared->dictionary();

    QLNVantrelSession s;
    ASSERT_TRUE(s.createPackageAtURL(QUrl::fromLocalFile(packagePath()), nullptr));
    s.setVideoPresetName(proxy);
    // The two numbers come back in the settings below as a channel map of 8 entries and a
    // sampleSize of 24.
    s.setNumberOfAudioChannels(8, 24);
    // Both rounds use the same session, so the second one also checks that turning the loop on
    // replaces the flags left by the first: loop and update are opposites, while auto split stays
    // on in both.
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "no loop");
        s.setLoopRecording(loop);
        s.setPresetDuration(600);
        const QVariantMap r = s.recordingSettings();
        EXPECT_EQ(r.value(DestinationQTEditWhileIngestLoop).toBool(), loop);
        EXPECT_EQ(r.value(DestinationQTEditWhileIngestUpdate).toBool(), !loop);
        EXPECT_TRUE(r.value(DestinationQTEditWhileIngestAutoSplit).toBool());
        EXPECT_EQ(r.value(DestinationQTEditWhileIngestDuration).toDouble(), 600.0);
        EXPECT_TRUE(r.value(DestinationEraseExistingFiles).toBool());
        EXPECT_TRUE(r.value(DestinationIgnoreClosedCaptions).toBool());
        EXPECT_EQ(r.value(DestinationDisplayName).toString(), q("Vantrel"));
        EXPECT_EQ(r.value(localPath).toString(), s.path());
        const QVariantList tokens = r.value(DestinationTokensV3).toList();
        // An assertion and not an expectation, because at(0) on an empty list would end the whole
        // run. The same goes for the two size checks further down.
        ASSERT_EQ(tokens.size(), 1);
        EXPECT_EQ(tokens.at(0).value<QLNToken>().codeName(), QLNToken::SourceName);
        const QVariantList avPresets = r.value(audioVideoEncoderArray).toList();
        ASSERT_EQ(avPresets.size(), 1);
        const QVariantList tracks = avPresets.at(0).toMap().value(AudioVideoPresetAudioTracks).toList();
        ASSERT_EQ(tracks.size(), 1);
        EXPECT_EQ(tracks.at(0).toMap().value(AudioVideoPresetAudioTrackChannelMap).toList().size(), 8);
        EXPECT_EQ(tracks.at(0).toMap().value(AudioVideoPresetAudioEncoderSettings).toMap(),
                  (QVariantMap{{q("sampleSize"), 24}}));
    }
    // Built on a copy: the shared preset keeps its own tracks.
    EXPECT_EQ(shared->dictionary(), before);
    // The controller still hands out the same object, so the session has not put its altered copy
    // in the shared one's place.
    EXPECT_EQ(presets.audioVideoPresetWithUniqueID(proxy), shared);
}

TEST_F(SessionEnginesTest, TheOldestTimestampIsTheEnginesSmallestAndInvalidatesOnTheMainQueue)
{
    auto factory = std::make_unique<DocumentFactory>();
    DocumentFactory* f = factory.get();
    // Installed before the session and its package are made, so that the document comes from this
    // factory. The plain pointer is taken first because the call takes over the factory.
    QLNSessionObjectFactory::install(std::move(factory));
    QLNVantrelSession s;
    ASSERT_TRUE(s.createPackageAtURL(QUrl::fromLocalFile(packagePath()), nullptr));
    ASSERT_NE(f->made, nullptr);

    // Without engines the result is the largest double, which stands for no time stamp and must
    // not invalidate anything.
    s.updateOldestEnginesTimestamp();
    EXPECT_EQ(s.oldestEnginesTimestamp(), 1.7976931348623157e308);
    drainMainQueue();
    EXPECT_TRUE(f->made->invalidated.empty());

    addInput(s, q("a"), q("A"))->oldest = 120.5;
    addInput(s, q("b"), q("B"))->oldest = 80.25;
    // The smaller of 120.5 and 80.25 is kept at once, but the document hears of it only when the
    // main queue runs.
    s.updateOldestEnginesTimestamp();
    EXPECT_EQ(s.oldestEnginesTimestamp(), 80.25);
    EXPECT_TRUE(f->made->invalidated.empty()); // not before the main queue runs
    drainMainQueue();
    EXPECT_EQ(f->made->invalidated, std::vector<double>{80.25});
    s.updateOldestEnginesTimestamp(); // unchanged: nothing more
    drainMainQueue();
    EXPECT_EQ(f->made->invalidated.size(), 1u);
}

TEST_F(SessionEnginesTest, AGroupThatDisappearsTakesItsSavedSettingsAlongAndLeavesOtherDevicesTheirs)
{
    QLNVantrelSession s;
    const auto member = std::make_shared<InputDevice>(q("cam-1"));
    const auto inputs = std::make_shared<QLNMultiDevicesInput>(QList<QLNVideoInputRef>{member});
    const auto single = std::make_shared<InputDevice>(q("cam-2"));
    const QLNVideoOutputRef outMember = std::make_shared<Device>(q("out-1"));
    const auto outputs = std::make_shared<QLNMultiDevicesOutput>(QList<QLNVideoOutputRef>{outMember});
    const QLNVideoOutputRef studio = std::make_shared<Device>(q("studio"));
    ASSERT_EQ(member->multiDevicesInput(), inputs.get());
    // The content does not matter here; the tests below look at which keys are left.
    const QVariantMap entry{{q("Enabled"), true}};
    UserDefaults& d = UserDefaults::standardUserDefaults();
    d.setValue(Inputs, QVariantMap{{inputs->uniqueID(), entry}, {q("cam-1"), entry}, {q("cam-2"), entry}});
    d.setValue(Outputs, QVariantMap{{outputs->uniqueID(), entry}, {q("studio"), entry}});
    d.setValue(SavedOutputs, QVariantMap{{outputs->uniqueID(), entry}, {q("studio"), entry}});

    // A member that leaves with its group keeps its settings; so does a plain device.
    s.handleInputsDisconnection({member, inputs, single});
    EXPECT_EQ(d.dictionaryForKey(Inputs).keys(), (QStringList{q("cam-1"), q("cam-2")}));
    // For outputs the group's entry has to go from both dictionaries, and "studio" has to stay in
    // both.
    s.handleOutputsDisconnection({outputs, studio});
    EXPECT_EQ(d.dictionaryForKey(Outputs).keys(), QStringList{q("studio")});
    EXPECT_EQ(d.dictionaryForKey(SavedOutputs).keys(), QStringList{q("studio")});
    // An empty ID removes nothing, so the two entries left above are still there.
    QLNVantrelSession::removeFromUserDefaultsEngineWithUniqueID(QString(), Inputs);
    EXPECT_EQ(d.dictionaryForKey(Inputs).size(), 2);
}

TEST_F(SessionEnginesTest, SavedOutputsListOnlyWholeVirtualOutputEntries)
{
    const auto entry = [](qlonglong type, bool named) {
        QVariantMap e{{QLNOutputEngineDeviceTypeKey, type}, {QLNOutputEngineUniqueIDKey, q("x")}};
        if (named)
            e.insert(QLNOutputEngineDisplayNameKey, q("X"));
        return e;
    };
    // Of these five, the first and the last count. The others each fail one condition: another
    // device type, no display name, or a value that is not a dictionary.
    UserDefaults::standardUserDefaults().setValue(
        SavedOutputs, QVariantMap{{q("a-virtual"), entry(QLNDeviceTypeVirtualOutput, true)},
                                  {q("b-card"), entry(2, true)},
                                  {q("c-unnamed"), entry(QLNDeviceTypeVirtualOutput, false)},
                                  {q("d-damaged"), q("not a dictionary")},
                                  {q("e-virtual"), entry(QLNDeviceTypeVirtualOutput, true)}});
    EXPECT_EQ(QLNSavedOutputs::savedVirtualOutputs().size(), 2);

    // Recorded under its unique ID, and removed again; an engine without one records nothing.
    Output engine(q("Virtual Output 1"));
    QLNSavedOutputs::addOrUpdateOutput(&engine);
    // The engine was not enabled, so the saved flag is false. Comparing with QVariant(false) also
    // tells a stored false from a missing key, which would give an invalid QVariant.
    EXPECT_EQ(
        QLNSavedOutputs::savedOutputs().value(q("Virtual Output 1")).toMap().value(QLNOutputEngineEnabledKey),
        QVariant(false));
    // The braces matter: with parentheses this line would declare a function instead of an object.
    Output unnamed{QString()};
    QLNSavedOutputs::addOrUpdateOutput(&unnamed);
    // The five entries stored above and the one for "Virtual Output 1" make six. The engine with
    // the empty ID has added none, not even under an empty key.
    EXPECT_EQ(QLNSavedOutputs::savedOutputs().size(), 6);
    QLNSavedOutputs::removeOutput(&engine);
    EXPECT_FALSE(QLNSavedOutputs::savedOutputs().contains(q("Virtual Output 1")));
}

TEST_F(SessionEnginesTest, AVirtualOutputThatCannotBeMadeIsReportedAndNothingIsAdded)
{
    ShownLines shown;
    QLNVantrelSession s; // the fakes' device registry has no virtual-output plug-in
    EXPECT_EQ(s.addNewVirtualOutput(), nullptr);
    s.createVirtualOutput();
    // Stops collecting before the checks, so the list cannot grow while it is examined.
    shown.stop();
    EXPECT_EQ(s.outputEngines().size(), 0);
    EXPECT_EQ(s.virtualOutputEngine(), nullptr);
    // (Lines queued by earlier tests may arrive meanwhile.)
    const std::pair<QString, qint64> line{q("Error: Failed to create virtual output"), 0};
    // Two calls were made above and each has to report its failure once, so the line is expected
    // twice. Other lines in the list are ignored.
    EXPECT_EQ(shown.lines.count(line), 2);
}

// What enabling does with a device that refuses the mode, a group that cannot be prepared or a
// start that fails: the engine ends disabled with the reason as a warning, and only a working
// output becomes the selected one.
TEST_F(SessionEnginesTest, EnablingAnEngineWhoseDeviceFailsDisablesItWithAWarning)
{
    // An output whose three steps towards being enabled can each be made to fail. The counters go
    // up before the outcome is decided, so failed attempts are counted too.
    class Starting : public Output
    {
    public:
        using Output::Output;
        bool applyDisplayMode(const QLNDisplayModeRef&, bool) override { return !refuseMode; }
        bool prepareForSynchronizedPlayback(Error* error) override
        {
            prepares++;
            if (failPrepare)
                setError(error, Error::make(q("Test"), 0, q("group busy")));
            return !failPrepare;
        }
        bool startOutput(Error* error) override
        {
            starts++;
            if (failStart)
                setError(error, Error::make(q("Test"), 0, q("no signal")));
            return !failStart;
        }
        void addWarning(const QString& w) override { warnings << w; }
        bool refuseMode = false, failPrepare = false, failStart = false;
        int prepares = 0, starts = 0;
        QStringList warnings;
    };
    ShownLines shown;
    // The counters show the path taken. A refused mode ends it before anything else is tried (0,
    // 0), a grouped output is prepared but not started on its own (1, 0), and one without a group
    // is started directly (0, 1).
    const struct {
        const char* name;
        bool refuseMode, grouped, failPrepare, failStart;
        bool enabled;
        int prepares, starts;
        const char* warning;
    } cases[] = {
        {"mode refused", true, false, false, false, false, 0, 0, nullptr},
        {"group fails", false, true, true, false, false, 1, 0, "group busy"},
        {"start fails", false, false, false, true, false, 0, 1, "no signal"},
        {"group prepared", false, true, false, false, true, 1, 0, nullptr},
        {"started", false, false, false, false, true, 0, 1, nullptr},
    };
    // One session serves all the cases, so the selection checked after the loop is the result of
    // all five attempts together.
    QLNVantrelSession s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = std::make_unique<Starting>(q(c.name), QString(), std::make_shared<Device>(q(c.name)));
        Starting* e = made.get();
        e->refuseMode = c.refuseMode;
        e->failPrepare = c.failPrepare;
        e->failStart = c.failStart;
        s.addOutputEngine(std::move(made));
        if (c.grouped)
            e->setSynchronizedPlaybackGroup(1);
        // Forgets the lines of earlier cases, so that each case is judged by what its own enabling
        // shows.
        shown.lines.clear();
        s.enableOutputEngine(e);
        EXPECT_EQ(e->isEnabled(), c.enabled);
        EXPECT_EQ(e->prepares, c.prepares);
        EXPECT_EQ(e->starts, c.starts);
        EXPECT_EQ(e->warnings, c.warning ? QStringList{q(c.warning)} : QStringList());
        // A group that cannot be prepared is also shown, with the engine's name.
        const bool logged = shown.lines.contains(
            std::pair<QString, qint64>{QStringLiteral("\"%1\" group busy").arg(q(c.name)), 0});
        EXPECT_EQ(logged, c.grouped && c.failPrepare);
    }
    shown.stop();
    // Two outputs end enabled. "group prepared" was the first to succeed and stays selected when
    // "started" follows, and the three failures before it have not taken the selection.
    EXPECT_EQ(s.engineController().selectedOutputEngine(),
              s.outputEngineWithVideoOutputUniqueID(q("group prepared")));

    // An input of a capture group that cannot be prepared: disabled with the reason, not started.
    class GroupedInput : public Input
    {
    public:
        // The device is made by its member initializer, which runs before this body, so it can be
        // used here. The group number, which is not 0, is what sends enabling through the prepare
        // step.
        GroupedInput() : Input(q("grouped"), q("Grouped")) { device->setSynchronizedCaptureGroup(1); }
        QLNVideoInput* selectedInput() const override { return device.get(); }
        bool prepareForSynchronizedCapture(Error* error) override
        {
            setError(error, Error::make(q("Test"), 0, q("capture group busy")));
            return false;
        }
        // Counts the call without running the handler. The count has to stay 0, as a failed
        // prepare must end the attempt before the start.
        void startInputWithCompletionHandler(QLNVideoInput::CompletionHandler) override { ++starts; }
        void addWarning(const QString& w) override { warnings << w; }
        std::shared_ptr<InputDevice> device = std::make_shared<InputDevice>(q("grouped"));
        QStringList warnings;
        int starts = 0;
    };
    auto grouped = std::make_unique<GroupedInput>();
    GroupedInput* in = grouped.get();
    s.addInputEngine(std::move(grouped));
    s.enableInputEngine(in, false);
    EXPECT_FALSE(in->isEnabled());
    EXPECT_EQ(in->warnings, QStringList{q("capture group busy")});
    EXPECT_EQ(in->starts, 0);
}
