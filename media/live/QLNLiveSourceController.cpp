/*
 * Restores a list of capture sources from the user defaults, pairs each with a device input, and
 * writes the list back when a source reports a new connection description. Device notifications go
 * through one matcher, which gives an input to the sources it fits or takes it away again.
 * Everything shares one list behind a non-recursive lock, so work that can block or call back here
 * runs on a copy. Inserting, removing or replacing sources leaves the stored default alone until a
 * save is made.
 */
#include "media/live/QLNLiveSourceController.h"

#include <cstdio>

#include "platform/foundation/UserDefaults.h"
#include "playout/devices/QLNDeviceController.h"

QLNLiveSourceController& QLNLiveSourceController::sharedLiveSourceController()
{
    // The registry lives for the whole process: sources may still be released by other threads.
    static QLNLiveSourceController* shared = new QLNLiveSourceController();
    return *shared;
}

QLNLiveSourceController::QLNLiveSourceController() : QLNLiveSourceController(Options{}) {}

QLNLiveSourceController::QLNLiveSourceController(Options options) : m_options(options)
{
    // Observing starts before the load, so an input announced once the sources are in the list is
    // not missed.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    m_appeared =
        ScopedObserver(center, center.addObserver(::deviceInputAppeared, nullptr,
                                                  [this](const Notification& n) { deviceInputAppeared(n); }));
    m_disappeared = ScopedObserver(
        center, center.addObserver(::deviceInputDisappeared, nullptr,
                                   [this](const Notification& n) { deviceInputDisappeared(n); }));
    loadLiveSourcesFromPrefs();
}

// The handlers hold a bare pointer to this object, so they are unregistered first. Sources are
// shared and may outlive the registry, hence their delegate pointers are cleared too.
QLNLiveSourceController::~QLNLiveSourceController()
{
    m_appeared.reset();
    m_disappeared.reset();
    for (const QLNLiveSourceRef& source : liveSources())
        source->setDelegate(nullptr);
}

UserDefaults& QLNLiveSourceController::defaults() const
{
    return m_options.userDefaults ? *m_options.userDefaults : UserDefaults::standardUserDefaults();
}

QLNDeviceController& QLNLiveSourceController::devices() const
{
    return m_options.deviceController ? *m_options.deviceController
                                      : QLNDeviceController::sharedDeviceController();
}

void QLNLiveSourceController::loadLiveSourcesFromPrefs()
{
    QList<QLNLiveSourceRef> loaded;
    const QVariant stored = defaults().value(LiveSources);
    // A missing or differently typed value ends the load with the list unchanged.
    if (stored.typeId() != QMetaType::QVariantList)
        return;
    for (const QVariant& entry : stored.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue; // not a dictionary: no source
        QLNLiveSourceRef source = QLNLiveSource::sourceWithDictionary(entry.toMap());
        if (!source)
            continue;
        QLNVideoInputRef input;
        // A stored ID decides alone: if its device is absent, the name is not tried. The source is
        // still kept with a null input, and connectInputs can supply the device when it appears.
        if (const QString id = source->inputUniqueID(); !id.isEmpty())
            input = devices().inputWithUniqueID(id);
        else if (const QString name = source->displayName(); !name.isEmpty())
            input = devices().inputWithName(name);
        source->setInput(input, source->inputSettings());
        loaded.append(source);
    }
    QLNIndexSet indexes;
    if (!loaded.isEmpty())
        indexes.addIndexesInRange({0, quint64(loaded.size())});
    insertLiveSources(loaded, indexes);
}

void QLNLiveSourceController::saveLiveSourcesToPrefs()
{
    QVariantList list;
    // Iterates over a copy, because serialising takes each source's own locks and observers of the
    // notification below may call back into the look-ups.
    for (const QLNLiveSourceRef& source : liveSources())
        list.append(source->dictionaryRepresentation());
    defaults().setValue(LiveSources, list);
    defaults().synchronize();
    NotificationCenter::defaultCenter().post(LiveSourcesDidChange, nullptr);
}

void QLNLiveSourceController::deviceInputAppeared(const Notification& notification)
{
    connectInputs(notification, true);
}

void QLNLiveSourceController::deviceInputDisappeared(const Notification& notification)
{
    connectInputs(notification, false);
}

void QLNLiveSourceController::connectInputs(const Notification& notification, bool appeared)
{
    const QList<QLNVideoInputRef> inputs =
        notification.userInfo.value(QLNDeviceControllerInputsKey).value<QList<QLNVideoInputRef>>();
    const QList<QLNLiveSourceRef> sources = liveSources();
    for (const QLNVideoInputRef& input : inputs) {
        if (!input)
            continue;
        const QString id = input->uniqueID();
        const QString name = input->displayName();
        if (id.isEmpty() && name.isEmpty())
            continue;
        // Several sources may share one input, so the search goes on after a match. An input with
        // an ID is compared by ID only; the name counts just for inputs without one. Settings are
        // passed back unchanged.
        for (const QLNLiveSourceRef& source : sources) {
            const bool matches =
                !id.isEmpty() ? source->inputUniqueID() == id : source->displayName() == name;
            if (matches)
                source->setInput(appeared ? input : nullptr, source->inputSettings());
        }
    }
}

void QLNLiveSourceController::insertLiveSources(const QList<QLNLiveSourceRef>& sources,
                                                const QLNIndexSet& indexes)
{
    // Each index is a position in the growing list: putting X and Y at 1 and 3 into A, B gives A,
    // X, B, then A, X, B, Y. An index past the end appends. Sources beyond the number of indexes
    // are not inserted, and a null source uses up its index.
    std::lock_guard lk(m_arrayLock);
    qsizetype next = 0;
    for (const QLNIndexSet::Range& range : indexes.ranges())
        for (quint64 index = range.location; index < range.end() && next < sources.size(); ++index) {
            const QLNLiveSourceRef& source = sources.at(next++);
            if (!source)
                continue;
            // Only an atomic store, so it cannot call back here while the array lock is held.
            source->setDelegate(this);
            m_liveSources.insert(std::min<qsizetype>(qsizetype(index), m_liveSources.size()), source);
        }
}

void QLNLiveSourceController::removeLiveSourcesAtIndexes(const QLNIndexSet& indexes)
{
    QList<QLNLiveSourceRef> removed;
    {
        std::lock_guard lk(m_arrayLock);
        const QList<QLNIndexSet::Range>& ranges = indexes.ranges();
        // Goes from the highest index down so that a removal does not shift those still to come:
        // taking 1 and 3 from A, B, C, D removes D, then B, and prepending returns them as B, D.
        // The test compares before it decrements, so a range starting at 0 ends without wrapping
        // into the body.
        for (auto r = ranges.crbegin(); r != ranges.crend(); ++r)
            for (quint64 index = r->end(); index-- > r->location;)
                if (index < quint64(m_liveSources.size()))
                    removed.prepend(m_liveSources.takeAt(qsizetype(index)));
    }
    // Outside the array lock: disabling takes the source's lock and stops its device.
    for (const QLNLiveSourceRef& source : removed) {
        // Detached before it is disabled, so a source already out of the list does not trigger a
        // save while stopping.
        source->setDelegate(nullptr);
        source->setIsEnabled(false);
    }
}

QLNLiveSourceRef QLNLiveSourceController::sourceWithName(const QString& name) const
{
    std::lock_guard lk(m_arrayLock);
    for (const QLNLiveSourceRef& source : m_liveSources)
        if (source->displayName() == name)
            return source;
    return nullptr;
}

// A null ignoringLiveSource excludes nothing. An empty uniqueID matches enabled sources that have
// no ID.
QLNLiveSourceRef
QLNLiveSourceController::firstEnabledSourceWithInputUniqueID(const QString& uniqueID,
                                                             const QLNLiveSource* ignoringLiveSource) const
{
    std::lock_guard lk(m_arrayLock);
    for (const QLNLiveSourceRef& source : m_liveSources)
        if (source.get() != ignoringLiveSource && source->isEnabled() && source->inputUniqueID() == uniqueID)
            return source;
    return nullptr;
}

QList<QLNLiveSourceRef> QLNLiveSourceController::sourcesWithInputUniqueID(const QString& uniqueID) const
{
    QList<QLNLiveSourceRef> found;
    std::lock_guard lk(m_arrayLock);
    for (const QLNLiveSourceRef& source : m_liveSources)
        if (source->inputUniqueID() == uniqueID)
            found.append(source);
    return found;
}

void QLNLiveSourceController::liveSourceDidUpdateLastKnownConnectionDescriptionTo(QLNLiveSource* source,
                                                                                  const QString& description)
{
    std::fprintf(
        stderr, "%s\n",
        QStringLiteral("Updating LiveSources Preferences as Live Source Named: \"%1\" did change its last "
                       "know connectionDescription to %2")
            .arg(source ? source->displayName() : QString(), description)
            .toLocal8Bit()
            .constData());
    // Saves the whole list, so this must be reached without the array lock held.
    saveLiveSourcesToPrefs();
}

void QLNLiveSourceController::applicationWillTerminate()
{
    // Stopping waits for the capture thread, so it runs on a copy of the list, outside the array
    // lock.
    for (const QLNLiveSourceRef& source : liveSources()) {
        const QLNVideoInputRef input = source->input();
        if (input && input->isRunning())
            source->stopCaptureWithReason(QStringLiteral("Application will terminate"));
    }
}

QList<QLNLiveSourceRef> QLNLiveSourceController::liveSources() const
{
    std::lock_guard lk(m_arrayLock);
    return m_liveSources;
}

// Replaces the list only; delegates, inputs and the stored default stay as they were.
void QLNLiveSourceController::setLiveSources(const QList<QLNLiveSourceRef>& sources)
{
    std::lock_guard lk(m_arrayLock);
    m_liveSources = sources;
}
