// The session's input and output engines: the two locked lists, enabling and disabling, routing,
// the saved output information, virtual outputs, the recording settings and the oldest recorded
// time stamp.
#include "session/model/QLNVantrelSession.h"

#include <QCollator>
#include <QPointer>
#include <algorithm>

#include "core/log/QLNLogController.h"
#include "core/tokens/QLNToken.h"
#include "platform/devices/QLNMultiDevicesOutput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/destinations/Destination.h"
#include "session/model/QLNEngineArrayController.h"
#include "session/model/QLNSessionMailbox.h"
#include "session/presets/AudioVideoPresetController.h"

namespace
{

void enginesLog(const QString& text, qint64 level, bool show = false)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

// Indexes of a set that fall inside a list of the given size, in ascending order.
std::vector<size_t> indexesWithin(const QLNIndexSet& indexes, size_t size)
{
    // Drops what lies past the end: indexes 1, 2 and 5 in a list of 4 give 1 and 2. closeAndTake
    // depends on the ascending order, because it erases from the back.
    std::vector<size_t> out;
    for (const QLNIndexSet::Range& r : indexes.ranges())
        for (quint64 i = r.location; i < r.end() && i < size; ++i)
            out.push_back(size_t(i));
    return out;
}

// The operations both engine lists answer in the same way, each under the list's lock. A list
// holds its engines by unique or shared pointer (P).
template <typename P> using EngineOf = typename P::element_type;

// Returns a snapshot, so callers can walk it without the lock. It holds plain pointers that keep
// no engine alive. A thread that needs the input engines to survive uses inputEngineRefs.
template <typename P> QList<EngineOf<P>*> listOf(std::recursive_mutex& lock, const std::vector<P>& list)
{
    std::lock_guard g(lock);
    QList<EngineOf<P>*> out;
    out.reserve(qsizetype(list.size()));
    for (const auto& e : list)
        out.append(e.get());
    return out;
}

// Indexes past the end are skipped, so the result can be shorter than the index set.
template <typename P>
QList<EngineOf<P>*> listAtIndexes(std::recursive_mutex& lock, const std::vector<P>& list,
                                  const QLNIndexSet& indexes)
{
    std::lock_guard g(lock);
    QList<EngineOf<P>*> out;
    for (size_t i : indexesWithin(indexes, list.size()))
        out.append(list[i].get());
    return out;
}

template <typename P>
EngineOf<P>* listAtIndex(std::recursive_mutex& lock, const std::vector<P>& list, qsizetype index)
{
    std::lock_guard g(lock);
    // The sign is tested before the conversion to an unsigned size, where -1 would turn into a
    // huge number.
    return index >= 0 && size_t(index) < list.size() ? list[size_t(index)].get() : nullptr;
}

// Compares addresses only and doesn't touch the engine passed in. Gives -1 when the list doesn't
// hold it.
template <typename P>
qsizetype listIndexOf(std::recursive_mutex& lock, const std::vector<P>& list, const EngineOf<P>* engine)
{
    std::lock_guard g(lock);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == engine)
            return qsizetype(i);
    return -1;
}

// The lock is held for the whole walk, so the block runs under it and the list can't be changed by
// another thread meanwhile. Setting stop ends the walk after the current engine.
template <typename P>
void listEnumerate(std::recursive_mutex& lock, const std::vector<P>& list,
                   const std::function<void(EngineOf<P>*, bool&)>& block)
{
    std::lock_guard g(lock);
    bool stop = false;
    // By index: the block may add engines (the lock is recursive).
    for (size_t i = 0; i < list.size() && !stop; ++i)
        block(list[i].get(), stop);
}

// The enabled engines in list order. The state is read under the lock, but it can change as soon
// as the snapshot is returned.
template <typename P> QList<EngineOf<P>*> listEnabled(std::recursive_mutex& lock, const std::vector<P>& list)
{
    std::lock_guard g(lock);
    QList<EngineOf<P>*> out;
    for (const auto& e : list)
        if (e->isEnabled())
            out.append(e.get());
    return out;
}

// Gives null for an index outside the snapshot, negative ones included.
template <typename E> E* atOrNull(const QList<E*>& list, qsizetype index)
{
    return index >= 0 && index < list.size() ? list.at(index) : nullptr;
}

// Where each new engine goes: the given indexes in order, then the end; the caller holds the lock.
template <typename P>
void insertAt(std::vector<P>& list, std::vector<P>& engines, const QLNIndexSet& indexes,
              const std::function<void(EngineOf<P>*)>& setUp)
{
    // Takes each index as a position in the growing list. With [A, B], new engines X, Y, Z and
    // indexes 1 and 3, X makes [A, X, B], Y goes to 3 and Z, which has no index, to the end: [A,
    // X, B, Y, Z].
    std::vector<size_t> at;
    for (const QLNIndexSet::Range& r : indexes.ranges())
        for (quint64 i = r.location; i < r.end(); ++i)
            at.push_back(size_t(i));
    for (size_t k = 0; k < engines.size(); ++k) {
        auto& engine = engines[k];
        // A null engine is skipped but still uses up its index, so the ones after it keep theirs.
        if (!engine)
            continue;
        // Set up before it enters the list, so no walk over the list meets a half-prepared engine.
        setUp(engine.get());
        // A position past the end is pulled back to the end, which keeps the insertion valid.
        const size_t where = std::min(k < at.size() ? at[k] : list.size(), list.size());
        list.insert(list.begin() + qsizetype(where), std::move(engine));
    }
}

// Closes and takes out the engines at the indexes; the caller holds the lock and releases them
// after it (a release may wait for a device to stop).
template <typename P>
std::vector<P> closeAndTake(std::vector<P>& list, const QLNIndexSet& indexes, const QString& reason,
                            const std::function<void()>& beforeTaking = {})
{
    const std::vector<size_t> at = indexesWithin(indexes, list.size());
    // All the engines are closed while they are still in the list. Only then does taking them out
    // begin, so the indexes stay valid for beforeTaking as well.
    for (size_t i : at) {
        list[i]->closeWithReason(reason);
        list[i]->setSession(nullptr);
    }
    if (beforeTaking)
        beforeTaking();
    std::vector<P> removed;
    // Goes from the highest index down, so an erase doesn't shift the ones still to come. For
    // indexes 1 and 3 of [A, B, C, D], D goes first and then B. In the other order D would have
    // moved to 2. The result is therefore in reverse list order.
    for (auto it = at.rbegin(); it != at.rend(); ++it) {
        removed.push_back(std::move(list[*it]));
        list.erase(list.begin() + qsizetype(*it));
    }
    return removed;
}

// Input engines are objects of the main thread, and letting one go may wait for its device to
// stop: when a render pass holds the last reference, the engine is handed back to the main thread
// through a mailbox that no session closes (made on the main thread by the first insertion).
QLNSessionMailbox& inputEngineReleases()
{
    // Never freed: a release posted while the process ends stays reachable.
    static const std::shared_ptr<QLNSessionMailbox>* const box =
        new std::shared_ptr<QLNSessionMailbox>(QLNSessionMailbox::create());
    return **box;
}

// The deleter of the shared input engine references made in insertInputEngines. It runs on
// whichever thread drops the last reference, and deletes at once only on the main thread.
void releaseInputEngine(QLNVantrelInputEngine* engine)
{
    if (dispatch::isMainThread())
        delete engine;
    else
        inputEngineReleases().post([engine] { delete engine; });
}

bool sortsBeforeByDisplayName(const QString& a, const QString& b)
{
    // localizedCaseInsensitiveCompare: collation of the user's locale, case ignored.
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b) < 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Input engines.

void QLNVantrelSession::sortInputEnginesLocked()
{
    // The sort is stable: engines whose names compare equal, such as "cam" and "CAM", keep their
    // order instead of changing places from one sort to the next.
    std::stable_sort(m_inputEngines.begin(), m_inputEngines.end(), [](const auto& a, const auto& b) {
        return sortsBeforeByDisplayName(a->displayName(), b->displayName());
    });
    numberInputEnginesLocked();
}

// Keeps each engine's session index equal to its position in the list. It must run after each
// change of order or size, with m_enginesLock held by the caller.
void QLNVantrelSession::numberInputEnginesLocked()
{
    for (size_t i = 0; i < m_inputEngines.size(); ++i)
        m_inputEngines[i]->setSessionIndex(uint32_t(i));
}

// Gives a function that other threads may keep and call even after the session has gone. It owns
// shares of the mailbox and the token but not the session.
QLNVantrelSession::MainQueuePoster QLNVantrelSession::mainQueuePoster() const
{
    return [mailbox = m_mailbox, token = m_selfToken](std::function<void(QLNVantrelSession&)> work) {
        // The token is asked when the work runs, not when it is posted. The session may go away in
        // between, and the work is then dropped.
        mailbox->post([token, work = std::move(work)] {
            if (QLNVantrelSession* self = token->data())
                work(*self);
        });
    };
}

void QLNVantrelSession::postToMainQueue(std::function<void(QLNVantrelSession&)> work) const
{
    mainQueuePoster()(std::move(work));
}

void QLNVantrelSession::rearrangeInputs() const
{
    if (!m_inputsArrayController)
        return;
    // On the main thread the controller is rearranged before the call returns. From another thread
    // it happens later, on the main queue, so the caller can't count on the new arrangement yet.
    if (dispatch::isMainThread()) {
        m_inputsArrayController->rearrangeObjects();
        return;
    }
    postToMainQueue([](QLNVantrelSession& self) { self.m_inputsArrayController->rearrangeObjects(); });
}

void QLNVantrelSession::rearrangeOutputs() const
{
    if (!m_outputsArrayController)
        return;
    if (dispatch::isMainThread()) {
        m_outputsArrayController->rearrangeObjects();
        return;
    }
    postToMainQueue([](QLNVantrelSession& self) { self.m_outputsArrayController->rearrangeObjects(); });
}

QList<QLNVantrelInputEngine*> QLNVantrelSession::inputEngines() const
{
    return listOf(m_enginesLock, m_inputEngines);
}

QList<QLNVantrelInputEngine*> QLNVantrelSession::inputEnginesAtIndexes(const QLNIndexSet& indexes) const
{
    return listAtIndexes(m_enginesLock, m_inputEngines, indexes);
}

QLNVantrelInputEngine* QLNVantrelSession::inputEngineAtIndex(qsizetype index) const
{
    return listAtIndex(m_enginesLock, m_inputEngines, index);
}

qsizetype QLNVantrelSession::inputEnginesCount() const
{
    std::lock_guard g(m_enginesLock);
    return qsizetype(m_inputEngines.size());
}

qsizetype QLNVantrelSession::indexOfInputEngine(const QLNVantrelInputEngine* engine) const
{
    return listIndexOf(m_enginesLock, m_inputEngines, engine);
}

// The block runs with m_enginesLock held. It may ask for output engines, since the order is input
// lock before output lock. Code that holds the output lock must not call this, or two threads
// could block each other.
void QLNVantrelSession::enumerateInputEnginesUsingBlock(
    const std::function<void(QLNVantrelInputEngine*, bool& stop)>& block) const
{
    listEnumerate(m_enginesLock, m_inputEngines, block);
}

void QLNVantrelSession::addInputEngine(std::unique_ptr<QLNVantrelInputEngine> engine)
{
    if (!engine)
        return;
    std::vector<std::unique_ptr<QLNVantrelInputEngine>> one;
    one.push_back(std::move(engine));
    // No index: at the end (the list is sorted afterwards anyway). No lock held here: the change
    // signal must not be emitted under an engines lock.
    insertInputEngines(std::move(one), QLNIndexSet());
}

// Takes ownership of the engines and turns each into a shared reference, so a render pass can hold
// one beyond its removal from the list.
void QLNVantrelSession::insertInputEngines(std::vector<std::unique_ptr<QLNVantrelInputEngine>> engines,
                                           const QLNIndexSet& indexes)
{
    inputEngineReleases(); // made here, on the main thread, before any engine can be let go
    std::vector<QLNVantrelInputEngineRef> adopted;
    adopted.reserve(engines.size());
    for (auto& e : engines)
        adopted.push_back(e ? QLNVantrelInputEngineRef(e.release(), releaseInputEngine) : nullptr);
    {
        std::lock_guard g(m_enginesLock);
        // The indexes have little effect for inputs, because the list is sorted by name right
        // after. They decide only the order among engines whose names compare equal.
        insertAt<QLNVantrelInputEngineRef>(m_inputEngines, adopted, indexes,
                                           [this](QLNVantrelInputEngine* engine) {
                                               engine->setSession(this);
                                               engine->setMode(m_mode);
                                               setupInputEngineWithSessionSettings(engine);
                                           });
        // Runs under the same lock as the insertion, so no other thread sees the new engines
        // unsorted or with wrong session indexes.
        sortInputEnginesLocked();
    }
    // Emitted after the lock is released: receivers may read the engine lists and take locks of
    // their own.
    emit engineListsChanged();
    rearrangeInputs();
}

void QLNVantrelSession::removeInputEngine(QLNVantrelInputEngine* engine)
{
    // The lists change on the main thread only: the index stays right without the lock.
    const qsizetype i = indexOfInputEngine(engine);
    // An engine that isn't in the list, or null, gives -1 and nothing happens, not even a signal.
    if (i >= 0)
        removeInputEnginesAtIndexes(QLNIndexSet(quint64(i)));
}

void QLNVantrelSession::removeInputEnginesAtIndexes(const QLNIndexSet& indexes)
{
    std::vector<QLNVantrelInputEngineRef> removed;
    {
        std::lock_guard g(m_enginesLock);
        // The references move into a local vector, so nothing is deleted while the lock is held.
        removed = closeAndTake(m_inputEngines, indexes, QStringLiteral("Engine removed"));
        // Closes the gaps: after index 1 of three engines is removed, the last one goes from 2 to
        // 1. The removed engines get the largest value instead, as another thread may still hold
        // them and their old number now belongs to a neighbour.
        numberInputEnginesLocked();
        for (const QLNVantrelInputEngineRef& e : removed)
            if (e)
                e->setSessionIndex(std::numeric_limits<uint32_t>::max());
    }
    emit engineListsChanged();
    rearrangeInputs();
    // Let go last, after the signal, so receivers can still compare or read pointers they kept. An
    // engine that another thread holds lives until that thread is done.
    removed.clear();
}

QList<QLNVantrelInputEngine*> QLNVantrelSession::enabledInputEngines() const
{
    return listEnabled(m_enginesLock, m_inputEngines);
}

// The index counts enabled engines only. With A off and B and C on, index 1 gives C, although C is
// at 2 in the full list.
QLNVantrelInputEngine* QLNVantrelSession::enabledInputEngineAtIndex(qsizetype index) const
{
    return atOrNull(enabledInputEngines(), index);
}

qsizetype QLNVantrelSession::enabledInputEnginesCount() const
{
    return enabledInputEngines().size();
}

// The copied references keep the engines alive, so the result can be used without the lock and on
// other threads, even if the main thread removes an engine meanwhile.
std::vector<QLNVantrelInputEngineRef> QLNVantrelSession::inputEngineRefs() const
{
    std::lock_guard g(m_enginesLock);
    return m_inputEngines;
}

QList<QLNVantrelInputEngineRef> QLNVantrelSession::inUseInputEngines() const
{
    std::vector<QLNVantrelInputEngineRef> engines;
    inUseInputEngines(engines);
    return QList<QLNVantrelInputEngineRef>(engines.begin(), engines.end());
}

// Fills a vector of the caller, whose storage is kept by clear, so repeated calls with the same
// vector need no new allocation once it is large enough.
void QLNVantrelSession::inUseInputEngines(std::vector<QLNVantrelInputEngineRef>& engines) const
{
    engines.clear(); // outside the lock: the last reference to an engine let go may go with it
    std::lock_guard g(m_enginesLock);
    // In use means enabled and either feeding an output or shown in a pod. An enabled engine with
    // neither is left out.
    for (const auto& e : m_inputEngines)
        if (e->isEnabled() && (e->usedByAnOutput() || e->pod()))
            engines.push_back(e);
}

// The list is sorted by display name, so this is the enabled engine whose name comes first, and
// null if none is enabled.
QLNVantrelInputEngine* QLNVantrelSession::defaultPlaylistItemInputEngine() const
{
    return enabledInputEngineAtIndex(0);
}

QLNVantrelInputEngine* QLNVantrelSession::inputEngineWithDevice(const QLNVideoInput* device) const
{
    if (!device)
        return nullptr;
    const QString id = device->uniqueID();
    std::lock_guard g(m_enginesLock);
    // Matches the device object or its unique ID. The ID finds an engine that lost its device, or
    // whose device came back as a new object, which is how it is bound again and not made twice.
    for (const auto& e : m_inputEngines)
        if (e->selectedInput() == device || e->inputUniqueID() == id)
            return e.get();
    return nullptr;
}

QLNVantrelInputEngine* QLNVantrelSession::inputEngineWithDeviceUniqueID(const QString& uniqueID) const
{
    // Without this test an empty ID would match an engine whose own ID is empty.
    if (uniqueID.isEmpty())
        return nullptr;
    std::lock_guard g(m_enginesLock);
    for (const auto& e : m_inputEngines)
        if (e->inputUniqueID() == uniqueID)
            return e.get();
    return nullptr;
}

QLNVantrelInputEngine* QLNVantrelSession::inputEngineWithName(const QString& name) const
{
    std::lock_guard g(m_enginesLock);
    // An exact comparison, case included, unlike the sort order. Of several engines with one name,
    // the first in the list is returned.
    for (const auto& e : m_inputEngines)
        if (e->displayName() == name)
            return e.get();
    return nullptr;
}

// Switches an engine on and, in Live mode, gets its device going. An engine that is already
// enabled still passes through the device part, and a device that reconnects relies on this to
// start again.
void QLNVantrelSession::enableInputEngine(QLNVantrelInputEngine* engine, bool shouldSaveChanges)
{
    if (!engine)
        return;
    if (m_mode == Live || m_mode == FakeLiveMode) {
        if (!engine->isEnabled()) {
            engine->clearWarnings();
            engine->setEnabled(true);
            QLNSessionObjectFactory::shared().sessionsController().sessionDidEnabledEngine(this, engine);
        }
        QLNVideoInput* device = engine->selectedInput();
        // The other live mode stops here with the flag set and doesn't touch a device. A device
        // already running is left alone, so calling this twice doesn't start it twice.
        if (m_mode == Live && engine->isEnabled() && device && !device->isRunning()) {
            {
                // Held so that the source type and the source are read as a matching pair.
                std::lock_guard g(m_sessionLock);
                device->setTimecodeSourceType(m_inputsTimecodeSourceType);
                device->setTimecodeSource(m_inputsTimecodeSource);
            }
            device->setIncomingTCIsHalfSourceFrameRate(m_incomingTCIsHalfSourceFrameRate);
            // A device in a synchronized capture group is only prepared here, not started on its
            // own. If that fails, the engine gets the warning and is switched off again.
            if (device->synchronizedCaptureGroup() != 0) {
                Error error;
                if (!engine->prepareForSynchronizedCapture(&error)) {
                    engine->addWarning(error.localizedDescription());
                    engine->setEnabled(false);
                }
            } else if (engine->status() != 1) {
                if (!engine->applyDisplayMode(m_videoMode, true)) {
                    engine->setEnabled(false);
                } else {
                    // Set after the display mode was accepted and before the start, so the
                    // recording runs with the offset from its beginning.
                    device->setCATimeOffset(m_CATimeOffset);
                    startInputEngine(engine);
                }
            }
        }
    } else {
        engine->setEnabled(true);
    }
    // Outputs may have this input stored as their route and be waiting for it. The start may still
    // be under way at this point, as it completes later on another thread.
    if (engine->isEnabled())
        assignInputsOrPlaylistsToOutputsBasedOnUserDefaults();
    // Saves the state that came out of the steps above, which can be disabled if the device could
    // not be prepared.
    if (shouldSaveChanges)
        saveConfig();
}

// Starts the device and returns at once. Recording begins in the completion handler if the start
// succeeds. The engine must have a selected input, whose name is read without a test.
void QLNVantrelSession::startInputEngine(QLNVantrelInputEngine* engine)
{
    // Built here, on the main thread: the start completes on a thread of the recorder, and the
    // shared preset must not be read there.
    const QVariantList settings{recordingSettings()};
    engine->setLoopDurationInFrames(loopDurationInFrames()); // the loop of this recording
    // Copied now, because the engine may have lost its device by the time a failure is reported.
    const QString deviceName = engine->selectedInput()->name();
    QPointer<QLNVantrelInputEngine> guarded(engine);
    engine->startInputWithCompletionHandler(
        [engine, guarded, settings, deviceName, post = mainQueuePoster()](bool ok, const QString& error) {
            if (ok) {
                engine->startRecording(settings);
                return;
            }
            engine->logMessage(QStringLiteral("%1 failed to start (%2)").arg(deviceName, error), 0, QString(),
                               2, true);
            // The flag is changed on the main thread. Input engines are also deleted there, so the
            // engine can't vanish between the test of the guarded pointer and its use.
            post([guarded](QLNVantrelSession&) {
                if (guarded)
                    guarded->setEnabled(false);
            });
        });
}

// Switches an engine off but leaves it in the list with its device bound. There is no test for an
// engine that is already off: it goes through the same steps.
void QLNVantrelSession::disableInputEngine(QLNVantrelInputEngine* engine, bool shouldSaveChanges,
                                           const QString& reason)
{
    if (!engine)
        return;
    // Told first, while the engine is still enabled and running.
    QLNSessionObjectFactory::shared().sessionsController().sessionWillDisableEngine(this, engine);
    // The pod lets go of the engine before recording and input stop, so it doesn't go on showing
    // an engine that is being shut down.
    if (PodViewController* pod = engine->pod())
        pod->setEngine(nullptr, false);
    engine->stopRecording();
    engine->stopInputWithReason(reason);
    engine->setEnabled(false);
    if (shouldSaveChanges)
        saveConfig();
}

// ---------------------------------------------------------------------------------------------
// Output engines.

QList<QLNVantrelOutputEngine*> QLNVantrelSession::outputEngines() const
{
    // The list is the only owner of output engines, unlike the shared input engines. These
    // pointers are good only until the engine is removed on the main thread.
    return listOf(m_outputEnginesLock, m_outputEngines);
}

QLNVantrelOutputEngine* QLNVantrelSession::outputEngineAtIndex(qsizetype index) const
{
    return listAtIndex(m_outputEnginesLock, m_outputEngines, index);
}

QList<QLNVantrelOutputEngine*> QLNVantrelSession::outputEnginesAtIndexes(const QLNIndexSet& indexes) const
{
    return listAtIndexes(m_outputEnginesLock, m_outputEngines, indexes);
}

qsizetype QLNVantrelSession::indexOfOutputEngine(const QLNVantrelOutputEngine* engine) const
{
    return listIndexOf(m_outputEnginesLock, m_outputEngines, engine);
}

void QLNVantrelSession::enumerateOutputEnginesUsingBlock(
    const std::function<void(QLNVantrelOutputEngine*, bool& stop)>& block) const
{
    listEnumerate(m_outputEnginesLock, m_outputEngines, block);
}

void QLNVantrelSession::addOutputEngine(std::unique_ptr<QLNVantrelOutputEngine> engine)
{
    if (!engine)
        return;
    std::vector<std::unique_ptr<QLNVantrelOutputEngine>> one;
    one.push_back(std::move(engine));
    insertOutputEngines(std::move(one), QLNIndexSet()); // at the end
}

// Inserts output engines, and gives those on a multi-device output a synchronized playback group
// of their own. The list is not sorted, so here the indexes do decide the order.
void QLNVantrelSession::insertOutputEngines(std::vector<std::unique_ptr<QLNVantrelOutputEngine>> engines,
                                            const QLNIndexSet& indexes)
{
    QList<QLNVantrelOutputEngine*> added;
    {
        std::lock_guard g(m_outputEnginesLock);
        // The groups already in use, 0 included for engines without one. A new group gets the
        // lowest free number from 1 up: with 0, 1 and 3 in use it is 2.
        QSet<int32_t> groups;
        for (const auto& e : m_outputEngines)
            groups.insert(e->synchronizedPlaybackGroup());
        insertAt<std::unique_ptr<QLNVantrelOutputEngine>>(
            m_outputEngines, engines, indexes, [&](QLNVantrelOutputEngine* engine) {
                engine->setSession(this);
                if (dynamic_cast<QLNMultiDevicesOutput*>(engine->selectedOutput())) {
                    int32_t group = 1;
                    while (groups.contains(group))
                        ++group;
                    engine->setSynchronizedPlaybackGroup(group);
                    // Recorded at once, so that two multi-device engines inserted in the same call
                    // get different numbers.
                    groups.insert(group);
                }
                setupOutputEngineWithSessionSettings(engine);
                // The engine moves into the list after this, but its address stays the same, so
                // the pointer can be used once the lock is released.
                added.append(engine);
            });
    }
    // After the lock: saving writes the configuration, which lists the input engines under their
    // lock, and threads that hold that lock take this one (the documented order).
    for (QLNVantrelOutputEngine* engine : added)
        addOutputEngineToOutputInfoDictionaries(engine);
    emit engineListsChanged();
    rearrangeOutputs();
}

// Turns pointers into indexes. Pointers that aren't in the list are ignored and duplicates do no
// harm, since each list position is tested once.
void QLNVantrelSession::removeOutputEngines(const QList<QLNVantrelOutputEngine*>& engines)
{
    if (engines.isEmpty())
        return;
    QLNIndexSet indexes;
    {
        std::lock_guard g(m_outputEnginesLock);
        for (size_t i = 0; i < m_outputEngines.size(); ++i)
            if (engines.contains(m_outputEngines[i].get()))
                indexes.addIndex(quint64(i));
    }
    // When none was found there is no signal and no rearranging.
    if (!indexes.isEmpty())
        removeOutputEnginesAtIndexes(indexes);
}

void QLNVantrelSession::removeOutputEnginesAtIndexes(const QLNIndexSet& indexes)
{
    const QString reason = QStringLiteral("Output removed from Session");
    std::vector<std::unique_ptr<QLNVantrelOutputEngine>> removed;
    {
        std::lock_guard g(m_outputEnginesLock);
        // The callback runs between closing and taking out, as it finds the engines by the same
        // indexes. It locks m_outputEnginesLock again, which works because the lock is recursive.
        removed = closeAndTake(m_outputEngines, indexes, reason,
                               [&] { stopUsingOutputsAtIndexes(indexes, reason); });
    }
    // The selection must not outlive its engine: observers of the lists read it.
    for (const auto& e : removed)
        if (m_engineController->selectedOutputEngine() == e.get())
            m_engineController->setSelectedOutputEngine(nullptr);
    emit engineListsChanged();
    rearrangeOutputs();
    // The engines are destroyed here, outside the lock, after the selection and the observers of
    // the lists have let go of them.
    removed.clear();
}

// Stops outputs and switches them off without removing them. It serves both disableOutputEngine,
// where the engine stays in the list, and the removal, where it is taken out next.
void QLNVantrelSession::stopUsingOutputsAtIndexes(const QLNIndexSet& indexes, const QString& reason)
{
    std::lock_guard g(m_outputEnginesLock);
    for (size_t i : indexesWithin(indexes, m_outputEngines.size())) {
        QLNVantrelOutputEngine* e = m_outputEngines[i].get();
        e->stopOutputWithReason(reason);
        if (PodViewController* pod = e->pod())
            pod->setEngine(nullptr, false);
        // Cleared last, so the engine still counts as enabled while its output stops and its pod
        // lets go.
        e->setEnabled(false);
    }
}

QList<QLNVantrelOutputEngine*> QLNVantrelSession::enabledOutputEngines() const
{
    return listEnabled(m_outputEnginesLock, m_outputEngines);
}

QLNVantrelOutputEngine* QLNVantrelSession::enabledOutputEngineAtIndex(qsizetype index) const
{
    return atOrNull(enabledOutputEngines(), index);
}

qsizetype QLNVantrelSession::enabledOutputEnginesCount() const
{
    return enabledOutputEngines().size();
}

QLNVantrelOutputEngine* QLNVantrelSession::firstEnabledOutputEngine() const
{
    return enabledOutputEngineAtIndex(0);
}

QList<QLNVantrelOutputEngine*> QLNVantrelSession::startedOutputEngines() const
{
    std::lock_guard g(m_outputEnginesLock);
    QList<QLNVantrelOutputEngine*> out;
    // Goes by the device and not by the enabled flag: it must be present, have a delegate and be
    // running. The engine made by createVirtualOutput is not in the list and doesn't appear here.
    for (const auto& e : m_outputEngines)
        if (const QLNVideoOutput* d = e->selectedOutput(); d && d->delegate() && d->isRunning())
            out.append(e.get());
    return out;
}

QLNVantrelOutputEngine* QLNVantrelSession::outputEngineWithVideoOutput(const QLNVideoOutput* device) const
{
    if (!device)
        return nullptr;
    const QString id = device->uniqueID();
    std::lock_guard g(m_outputEnginesLock);
    // As for inputs, the ID match finds the engine when the same device comes back as another
    // object.
    for (const auto& e : m_outputEngines)
        if (e->selectedOutput() == device || e->outputUniqueID() == id)
            return e.get();
    return nullptr;
}

QLNVantrelOutputEngine* QLNVantrelSession::outputEngineWithVideoOutputUniqueID(const QString& uniqueID) const
{
    std::lock_guard g(m_outputEnginesLock);
    for (const auto& e : m_outputEngines)
        if (e->outputUniqueID() == uniqueID)
            return e.get();
    return nullptr;
}

// Switches an output on and starts its device if it isn't running. Failures leave the engine in
// the list, switched off again, with a warning where an error was given.
void QLNVantrelSession::enableOutputEngine(QLNVantrelOutputEngine* engine)
{
    if (!engine)
        return;
    if (!engine->isEnabled()) {
        engine->clearWarnings();
        engine->setEnabled(true);
        QLNSessionObjectFactory::shared().sessionsController().sessionDidEnabledEngine(this, engine);
        // Written before the device is started, so a failed start below switches the engine off
        // without changing the saved choice. While the session is being reopened or closed the
        // entry is left alone, or passing states would replace it.
        if (!m_reopeningSession && !m_closingSession)
            updateOutputInfoForOutputEngine(engine);
    }
    QLNVideoOutput* device = engine->selectedOutput();
    if (engine->isEnabled() && device && !device->isRunning()) {
        if (!engine->applyDisplayMode(m_videoMode, true)) {
            engine->setEnabled(false);
        } else if (engine->synchronizedPlaybackGroup() != 0) {
            Error error;
            if (!engine->prepareForSynchronizedPlayback(&error)) {
                engine->addWarning(error.localizedDescription());
                engine->setEnabled(false);
                enginesLog(QLatin1Char('"') + engine->displayName() + QStringLiteral("\" ") +
                               error.localizedDescription(),
                           0, true);
            }
        } else if (!device->isRunning()) {
            Error error;
            if (!engine->startOutput(&error)) {
                engine->addWarning(error.localizedDescription());
                engine->setEnabled(false);
            }
        }
    }
    // The first output that comes up becomes the selected one. An existing selection is not
    // replaced.
    if (engine->isEnabled() && !m_engineController->selectedOutputEngine())
        m_engineController->setSelectedOutputEngine(engine);
}

void QLNVantrelSession::disableOutputEngine(QLNVantrelOutputEngine* engine, const QString& reason)
{
    if (!engine || !engine->isEnabled())
        return;
    {
        // Held across both calls, so the index still belongs to this engine when it is used. Both
        // take the same lock again, which the recursive mutex allows.
        std::lock_guard g(m_outputEnginesLock);
        const qsizetype i = indexOfOutputEngine(engine);
        if (i >= 0)
            stopUsingOutputsAtIndexes(QLNIndexSet(quint64(i)), reason);
    }
    engine->clearWarnings();
    // Comes after the stop, so that Enabled is saved as false, and after the lock is released,
    // because saving lists the input engines under the lock that must be taken first.
    if (!m_reopeningSession && !m_closingSession)
        updateOutputInfoForOutputEngine(engine);
}

void QLNVantrelSession::setInputEngineToOuputEngineAtIndex(QLNVantrelInputEngine* engine, qsizetype index)
{
    if (QLNVantrelOutputEngine* out = outputEngineAtIndex(index))
        out->setInputEngine(engine);
}

// The index counts enabled inputs only. If there is none at that place, the output keeps the
// source it has.
void QLNVantrelSession::assignToOutputEngineEnabledInputEngineAtIndex(QLNVantrelOutputEngine* engine,
                                                                      qsizetype index)
{
    if (!engine)
        return;
    if (QLNVantrelInputEngine* in = enabledInputEngineAtIndex(index))
        engine->setInputEngine(in);
}

// Gives outputs their stored source, as written by saveOutputEngineRouting. It may be called again
// and again, as it is after each new input or output, because it fills only what is still open.
void QLNVantrelSession::assignInputsOrPlaylistsToOutputsBasedOnUserDefaults()
{
    const QVariantMap routes = UserDefaults::standardUserDefaults().dictionaryForKey(Outputs);
    for (QLNVantrelOutputEngine* out : outputEngines()) {
        // An output that is off or already has a source is skipped, so a stored route can't
        // replace a source in use.
        if (!out->isEnabled() || out->playlistPlaybackController() || out->inputEngine())
            continue;
        const QVariant entryValue = routes.value(out->outputUniqueID());
        if (entryValue.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = entryValue.toMap();
        if (entry.contains(InputUniqueID)) {
            // If the input isn't in the session yet, the output stays without a source.
            // enableInputEngine calls this function again when an input comes up.
            if (QLNVantrelInputEngine* in =
                    inputEngineWithDeviceUniqueID(entry.value(InputUniqueID).toString()))
                out->setInputEnginePlaylistPlaybackController(in, nullptr, false);
        } else if (entry.contains(playerUID)) {
            if (PlaylistPlaybackController* player =
                    playlistPlaybackControllerWithUniqueID(entry.value(playerUID).toString()))
                out->setInputEnginePlaylistPlaybackController(nullptr, player, false);
        }
    }
}

// Stores the present source of an output under the output's unique ID. An output without an ID
// can't be found again and is not stored.
void QLNVantrelSession::saveOutputEngineRouting(const QLNVantrelOutputEngine* engine)
{
    if (!engine || engine->outputUniqueID().isEmpty())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QVariantMap routes = defaults.dictionaryForKey(Outputs);
    QVariantMap entry = routes.value(engine->outputUniqueID()).toMap();
    // Both keys are removed before one is written, so an entry names at most one source. Other
    // keys of the entry are kept. With neither an input nor a player the entry stays without a
    // source.
    entry.remove(InputUniqueID);
    entry.remove(playerUID);
    if (const QLNVantrelInputEngine* in = engine->inputEngine())
        entry.insert(InputUniqueID, in->inputUniqueID());
    else if (const PlaylistPlaybackController* player = engine->playlistPlaybackController())
        entry.insert(playerUID, player->uniqueID());
    routes.insert(engine->outputUniqueID(), entry);
    defaults.setValue(Outputs, routes);
}

// ---------------------------------------------------------------------------------------------
// Both kinds.

QList<QObject*> QLNVantrelSession::allEngines() const
{
    // Inputs in name order, then outputs in list order. The two snapshots are taken one after the
    // other, so the two locks are not held together.
    QList<QObject*> out;
    for (QLNVantrelInputEngine* e : inputEngines())
        out.append(e);
    for (QLNVantrelOutputEngine* e : outputEngines())
        out.append(e);
    return out;
}

// Searches inputs before outputs. The IDs compared carry the direction, so a plain device ID is
// not what this expects.
QObject* QLNVantrelSession::engineWithUniqueIDPrefixedByDirection(const QString& uniqueID) const
{
    for (QLNVantrelInputEngine* e : inputEngines())
        if (e->inputOrOutputUniqueIDPrefixedByDirection() == uniqueID)
            return e;
    for (QLNVantrelOutputEngine* e : outputEngines())
        if (e->inputOrOutputUniqueIDPrefixedByDirection() == uniqueID)
            return e;
    return nullptr;
}

// Gives the proposed name if no other engine of either kind has it, or else the first free
// numbered one. The engine itself is left out, so it may keep its own name.
QString QLNVantrelSession::displayNameForEngine(const QObject* engine,
                                                const QString& proposedDisplayName) const
{
    QStringList others;
    for (QLNVantrelInputEngine* e : inputEngines())
        if (e != engine)
            others << e->displayName();
    for (QLNVantrelOutputEngine* e : outputEngines())
        if (e != engine)
            others << e->displayName();
    if (!others.contains(proposedDisplayName))
        return proposedDisplayName;
    // Counting starts at 3: if "Cam" is taken the result is "Cam 3", and if that is taken too,
    // "Cam 4". The loop ends because the list of other names is finite.
    for (int n = 3;; ++n) {
        const QString name = QStringLiteral("%1 %2").arg(proposedDisplayName).arg(n);
        if (!others.contains(name))
            return name;
    }
}

// ---------------------------------------------------------------------------------------------
// Saved output information.

std::optional<QVariantMap>
QLNVantrelSession::savedOutputInfoDictForOutputWithUniqueID(const QString& uniqueID, int64_t* outIndex) const
{
    // Returns a copy of the first entry with this ID. Callers that want to change the entry itself
    // ask for outIndex, which is kNotFound when there is none.
    for (qsizetype i = 0; i < m_enabledOutputsInfoDictionaries.size(); ++i)
        if (m_enabledOutputsInfoDictionaries.at(i).value(OutputUniqueID).toString() == uniqueID) {
            if (outIndex)
                *outIndex = i;
            return m_enabledOutputsInfoDictionaries.at(i);
        }
    if (outIndex)
        *outIndex = kNotFound;
    return std::nullopt;
}

void QLNVantrelSession::addOutputEngineToOutputInfoDictionaries(const QLNVantrelOutputEngine* engine)
{
    // An entry that exists is left untouched. It holds the choice from before, which
    // outputBecameEligibleForMakingReplayOutputEngine reads right after the engine is added.
    if (!engine || savedOutputInfoDictForOutputWithUniqueID(engine->outputUniqueID()))
        return;
    m_enabledOutputsInfoDictionaries.append({{OutputUniqueID, engine->outputUniqueID()},
                                             {SourceUniqueID, engine->sourceUniqueID()},
                                             {CustomOutputDisplayName, engine->customOutputDisplayName()},
                                             {Enabled, engine->isEnabled()}});
    saveConfig();
}

void QLNVantrelSession::removeOutputEngineToOutputInfoDictionaries(const QLNVantrelOutputEngine* engine)
{
    int64_t index = kNotFound;
    if (engine && savedOutputInfoDictForOutputWithUniqueID(engine->outputUniqueID(), &index))
        m_enabledOutputsInfoDictionaries.removeAt(qsizetype(index));
    saveConfig();
}

// Changes an existing entry and doesn't create one, so an engine must have been added to the
// session before its state can be saved here.
void QLNVantrelSession::updateOutputInfoForOutputEngine(const QLNVantrelOutputEngine* engine)
{
    int64_t index = kNotFound;
    if (!engine || !savedOutputInfoDictForOutputWithUniqueID(engine->outputUniqueID(), &index))
        return;
    // A reference into the list, so the changes land in the stored entry and not in a copy. The
    // output's ID is not rewritten, as it is the key of the search.
    QVariantMap& entry = m_enabledOutputsInfoDictionaries[qsizetype(index)];
    entry.insert(SourceUniqueID, engine->sourceUniqueID());
    entry.insert(CustomOutputDisplayName, engine->customOutputDisplayName());
    entry.insert(Enabled, engine->isEnabled());
    saveConfig();
}

// ---------------------------------------------------------------------------------------------
// Virtual outputs.

std::unique_ptr<QLNVantrelOutputEngine>
QLNVantrelSession::createVirtualOutputEngineWithName(const QString& name, bool hidden)
{
    const QLNVideoOutputRef device = deviceController().createVirtualOutputWithName(name, name, hidden);
    if (!device) {
        enginesLog(QStringLiteral("Error: Failed to create virtual output"), 0, true);
        return nullptr;
    }
    auto engine = QLNSessionObjectFactory::shared().createOutputEngine(device);
    if (!engine) {
        enginesLog(QStringLiteral("Error: Failed to create virtual output"), 0, true);
        return nullptr;
    }
    engine->setSession(this);
    engine->applyDisplayMode(m_videoMode, true);
    return engine;
}

QString QLNVantrelSession::firstAvailableVirtualOutputName() const
{
    const QList<QLNVantrelOutputEngine*> engines = outputEngines();
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("Virtual Output %1").arg(n);
        // Tests the display name and the device's unique ID, because an engine can have a custom
        // name. If the engine on "Virtual Output 1" is shown as "Studio", the number 1 is still
        // taken and the result is "Virtual Output 2".
        const bool used = std::any_of(engines.begin(), engines.end(), [&](const QLNVantrelOutputEngine* e) {
            const QLNVideoOutput* d = e->selectedOutput();
            return e->displayName() == name || (d && d->uniqueID() == name);
        });
        if (!used)
            return name;
    }
}

QLNVantrelOutputEngine* QLNVantrelSession::addNewVirtualOutput()
{
    auto engine = createVirtualOutputEngineWithName(firstAvailableVirtualOutputName(), true);
    if (!engine)
        return nullptr;
    // Taken before the engine moves into the list, which owns it from then on.
    QLNVantrelOutputEngine* raw = engine.get();
    addOutputEngine(std::move(engine));
    // Must follow addOutputEngine: that call creates the saved entry, and enabling updates it. In
    // the other order the update would find no entry.
    enableOutputEngine(raw);
    QLNSessionObjectFactory::shared().application().addOrUpdateOutputToUserDefaults(raw);
    return raw;
}

void QLNVantrelSession::createVirtualOutput()
{
    // Made once for the session. If the start below fails, the error is logged and the engine is
    // kept, so a further call doesn't try again.
    if (m_virtualOutputEngine)
        return;
    m_virtualOutputEngine = createVirtualOutputEngineWithName(
        QStringLiteral("Virtual Output %1").arg(m_sessionDisplayName), true);
    if (!m_virtualOutputEngine)
        return;
    m_virtualOutputEngine->setEnableDirectLinkOutput(false);
    Error error;
    if (!m_virtualOutputEngine->startOutput(&error))
        enginesLog(QStringLiteral("Error: ") + error.localizedDescription(), 0, true);
}

// ---------------------------------------------------------------------------------------------
// Recording settings.

QVariantMap QLNVantrelSession::recordingSettings() const
{
    Destination d;
    d.setDisplayName(QStringLiteral("Vantrel"));
    d.setDestinationPath(path());
    d.setTokens(
        {QVariant::fromValue(QLNToken::tokenWithCode(QLNToken::SourceName, QStringLiteral("SourceName")))});
    d.setEraseExistingFiles(true);
    // The two flags are opposites: a loop recording is edited while it runs and doesn't update the
    // movie duration at the end, a plain recording does the reverse.
    d.setEditWhileIngestLoop(m_loopRecording);
    d.setUpdateMovieDurationWhenStopping(!m_loopRecording);
    d.setAutoSplitWhenReachingDuration(true);
    d.setDestinationType(0);
    d.addAudioVideoPresetUniqueID(m_videoPresetName);
    d.setEditWhileIngestDuration(m_presetDuration);
    d.setIgnoreCC(true);

    // The shared preset is read by other sessions' starts and by the interface: its audio tracks
    // are rebuilt on a copy, which gives the same dictionary.
    QVariantList presets;
    if (const AudioVideoPresetRef shared =
            AudioVideoPresetController::sharedAudioVideoPresetController().audioVideoPresetWithUniqueID(
                m_videoPresetName)) {
        AudioVideoPreset preset(*shared);
        // The preset's own tracks are dropped first, so the copy ends up with just the audio
        // tracks built for the session's channel count. If no preset has this ID, the list stays
        // empty and the settings are still made.
        preset.removeAllAudioVideoTracks();
        AudioVideoPresetController::buildAudioTracksForAudioVideoPreset(preset, 1,
                                                                        int(numberOfAudioChannels()));
        preset.setAudioEncoderSettings(
            QVariantMap{{QStringLiteral("sampleSize"), qlonglong(bitsPerAudioChannel())}}, 0);
        presets.append(preset.dictionary());
    }
    return d.recordingSettingsWithAudioVideoPresetsDictionaries(presets);
}

// ---------------------------------------------------------------------------------------------
// The oldest recorded time stamp.

void QLNVantrelSession::updateOldestEnginesTimestamp()
{
    // Starts at the largest double, so any real time stamp is smaller: 120.5 and 98.0 give 98.0.
    // With no input engines the largest double itself is passed on.
    double oldest = std::numeric_limits<double>::max();
    {
        std::lock_guard g(m_enginesLock);
        for (const auto& e : m_inputEngines)
            oldest = std::min(oldest, e->oldestWrittenTimeStamp());
    }
    // Called after the lock is released, with the minimum already worked out.
    setOldestEnginesTimestamp(oldest);
}

void QLNVantrelSession::setOldestEnginesTimestamp(double timestamp)
{
    // The exchange stores the new value and returns the old one in a single step. When several
    // threads report the same time stamp, only the first sees a difference and posts the work
    // below.
    if (m_oldestEnginesTimestamp.exchange(timestamp, std::memory_order_acq_rel) == timestamp)
        return;
    // Clips and playlists are changed on the main queue. The time stamp is captured by value, so
    // each posted piece works with the value it was posted for even if a newer one is already
    // stored.
    postToMainQueue([timestamp](QLNVantrelSession& self) {
        if (ClipMarkersDocument* doc = self.clipsAndMarkersDocument())
            doc->invalidateClipsAndMarkersBeforeTimestamp(timestamp);
        self.enumeratePlaylistsUsingBlock(
            [timestamp](Playlist* p, bool&) { p->invalidateReplayPlaylistItemsBeforeTimestamp(timestamp); });
    });
}
