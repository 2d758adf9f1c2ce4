/*
 * Keeps the sorted list of transitions and passes each change to it through insertTransitions and
 * removeTransitionsAtIndexes, which register each other as the undo step, tell the delegate, and
 * start or stop observation. Loading turns dictionaries into transitions and adds them with undo
 * registration off, so a load is neither undoable nor written back. Edits to a listed transition
 * arrive as valueChanged signals, and observedValueChanged gathers the old values of one undo
 * group in a shared map. A checkpoint of the undo manager closes that group and saves the custom
 * list.
 */
#include "playout/transitions/QLNTransitionsManager.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

#include "core/log/QLNLogController.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/transitions/QLNLayerTransition.h"
#include "playout/transitions/QLNMovieTransition.h"
#include "playout/transitions/QLNShaderTransition.h"

namespace
{
const QString kAddTransition = QStringLiteral("Add Transition");
const QString kRemoveTransition = QStringLiteral("Remove Transition");
const QString kMultipleProperties = QStringLiteral("Change Multiple Transition Properties");

// Whether the key is recorded for undo on this transition.
bool observesForUndo(const QLNTransition& t, const QString& key)
{
    // A built-in transition has only its visibility recorded; observedValueChanged drops its other
    // keys, apart from "warning", before it reaches the delegate.
    if (t.isUserTransition())
        return QLNTransition::keysForValuesToObserveForUndo().contains(key);
    return key == u"show";
}
} // namespace

QLNTransitionsManager& QLNTransitionsManager::sharedTransitionsManager()
{
    // Made once on first use and never deleted, so it is not torn down at exit. The resource is
    // loaded inside the initializer, so nothing that load calls may come back to
    // sharedTransitionsManager: the static is not ready yet.
    static QLNTransitionsManager* manager = [] {
        auto* m = new QLNTransitionsManager();
        const QString path = pathForResource(QStringLiteral("DefaultTransitions.plist"));
        if (!path.isEmpty())
            m->loadTransitionsFromPropertyListAtURL(QUrl::fromLocalFile(path), nullptr, nullptr);
        return m;
    }();
    return *manager;
}

QLNTransitionsManager::QLNTransitionsManager(UserDefaults* defaults, QObject* parent)
    : QObject(parent), m_customTransitionsDirectoryPath(QStringLiteral("")),
      m_defaults(defaults ? defaults : &UserDefaults::standardUserDefaults())
{
    // Checkpoints end an undo group. Without this connection the group's state would run on into
    // the next one, and property edits would wait for an addition or removal before they are
    // saved.
    connect(&m_undoManager, &UndoManager::didCheckpoint, this, &QLNTransitionsManager::undoManagerCheckpoint);
}

QLNTransitionsManager::~QLNTransitionsManager()
{
    // Done before the members go: the QObject base would cut these connections only after the
    // list, the lock and the undo manager are destroyed, and transitions held elsewhere can
    // outlive the manager.
    disconnect(&m_undoManager, nullptr, this, nullptr);
    for (const QMetaObject::Connection& c : std::as_const(m_observations))
        disconnect(c);
}

QList<QLNTransitionRef> QLNTransitionsManager::transitions() const
{
    // A copy taken under the lock, so callers can walk it while the list changes; the transitions
    // themselves are shared.
    std::lock_guard l(m_lock);
    return QList<QLNTransitionRef>(m_transitions.begin(), m_transitions.end());
}

bool QLNTransitionsManager::transitionSortComparator(const QLNTransitionRef& a, const QLNTransitionRef& b)
{
    if (a->isUserTransition() != b->isUserTransition())
        return a->isUserTransition();
    // Names that compare equal give false both ways, which leaves their order to the stable sorts
    // in addTransitions.
    return QString::localeAwareCompare(a->name(), b->name()) < 0;
}

QString QLNTransitionsManager::customTransitionsDirectoryPath() const
{
    std::lock_guard l(m_lock);
    return m_customTransitionsDirectoryPath;
}

void QLNTransitionsManager::setCustomTransitionsDirectoryPath(const QString& path)
{
    std::lock_guard l(m_lock);
    m_customTransitionsDirectoryPath = path;
}

QString QLNTransitionsManager::customTransitionsFilePath() const
{
    const QString dir = customTransitionsDirectoryPath();
    // A relative file name would land in whatever the working directory is.
    if (dir.isEmpty())
        return QString();
    return QDir(dir).filePath(QStringLiteral("Transitions.plist"));
}

// --- making and loading ---

QLNTransitionRef QLNTransitionsManager::transitionFromDictionary(const QVariantMap& d,
                                                                 QString* errorString) const
{
    const QVariant typeValue = d.value(QStringLiteral("transitionType"));
    if (!transitionform::isString(typeValue)) {
        if (errorString)
            *errorString = QStringLiteral("Missing value for TransitionType");
        return nullptr;
    }
    // The match is exact and case-sensitive. Another string, "maskingMovie" among them, leaves t
    // null and ends as an invalid type.
    const QString type = typeValue.toString();
    QLNTransitionRef t;
    if (type == u"layer")
        t = std::make_shared<QLNLayerTransition>();
    else if (type == u"alphaMovie")
        t = std::make_shared<QLNMovieTransition>();
    else if (type == u"shader")
        t = std::make_shared<QLNShaderTransition>();
    if (!t) {
        if (errorString)
            *errorString = QStringLiteral("Invalid transition type");
        return nullptr;
    }
    QString error;
    // The model's own text is passed on when it gives one; the general text is used only when that
    // is empty.
    if (!t->initWithDictionary(d, &error)) {
        if (errorString)
            *errorString = error.isEmpty() ? QStringLiteral("Transition creation failed") : error;
        return nullptr;
    }
    return t;
}

bool QLNTransitionsManager::addTransitionFromDictionary(const QVariantMap& d, QString* errorString)
{
    QLNTransitionRef t = transitionFromDictionary(d, errorString);
    if (!t)
        return false;
    // Checked here because addTransitions itself does not look for duplicate IDs.
    if (transitionWithUniqueID(t->uniqueID())) {
        if (errorString)
            *errorString = QStringLiteral("Transition with uniqueID %1 already exists").arg(t->uniqueID());
        return false;
    }
    // While undo registration is on, this addition can be undone and is saved at once, unlike a
    // loaded array.
    addTransitions({t});
    return true;
}

bool QLNTransitionsManager::loadArray(const QVariantList& array, QString* errorOut, QString* warningsOut,
                                      QVariantList* unusable)
{
    // insertTransitions registers and saves only while registration is on, so the list can be
    // filled without an undo step and without rewriting the custom file during its own load. Each
    // path below must reach enableUndoRegistration.
    m_undoManager.disableUndoRegistration();
    const QStringList hidden = m_defaults->value(QLNHiddenTransitionsKey).toStringList();
    QString warnings, error;
    bool failed = false;
    QList<QLNTransitionRef> fresh;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QVariant& element = array.at(i);
        // An element that is no dictionary yields a warning but leaves the result true. An
        // unusable dictionary makes it false, yet the elements after it are still loaded.
        if (element.typeId() != QMetaType::QVariantMap) {
            warnings += QStringLiteral("ignoring transition %1 (must be NSDictionary)\n").arg(i);
            if (unusable)
                unusable->append(element);
            continue;
        }
        QString elementError;
        QLNTransitionRef t = transitionFromDictionary(element.toMap(), &elementError);
        if (!t) {
            warnings += QStringLiteral("ignoring transition %1 (%2)\n").arg(i).arg(elementError);
            // A later failure overwrites this, so the caller gets the last one, while the warnings
            // gather a line for each element that could not be made into a transition.
            error = elementError;
            failed = true;
            if (unusable)
                unusable->append(element);
            continue;
        }
        if (transitionWithUniqueID(t->uniqueID())) {
            error = QStringLiteral("Transition with uniqueID %1 already exists").arg(t->uniqueID());
            failed = true;
            continue;
        }
        // Set while the transition is not yet observed; afterwards the change would run
        // observedValueChanged and rewrite the hidden list in the middle of the load.
        if (!t->isUserTransition() && hidden.contains(t->uniqueID()))
            t->setShow(false);
        fresh << t;
    }
    if (!fresh.isEmpty()) {
        std::lock_guard l(m_lock);
        addTransitions(fresh);
    }
    m_undoManager.enableUndoRegistration();
    // Both outputs are written only when there is something to tell, so a caller's string
    // otherwise keeps what it held before.
    if (warningsOut && !warnings.isEmpty())
        *warningsOut = warnings;
    if (errorOut && failed)
        *errorOut = error;
    return !failed;
}

bool QLNTransitionsManager::loadTransitionsFromArray(const QVariantList& array, QString* error,
                                                     QString* warnings)
{
    return loadArray(array, error, warnings, nullptr);
}

bool QLNTransitionsManager::loadTransitionsFromPropertyListAtURL(const QUrl& url, QString* error,
                                                                 QString* warnings)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.exists()) {
        if (error)
            *error = QStringLiteral(
                         "The file \u201c%1\u201d couldn\u2019t be opened because there is no such file.")
                         .arg(info.fileName());
        return false;
    }
    // A file with another suffix is skipped and counts as success, with nothing loaded and no
    // error text.
    if (info.suffix().compare(u"plist", Qt::CaseInsensitive) != 0)
        return true;
    Error readError;
    const QVariant root = PropertyList::readFile(path, &readError);
    if (!root.isValid()) {
        if (error)
            *error = readError.localizedDescription();
        return false;
    }
    if (root.typeId() != QMetaType::QVariantList) {
        if (error)
            *error = QStringLiteral("Invalid transition propertyList, root must be NSArray");
        return false;
    }
    return loadTransitionsFromArray(root.toList(), error, warnings);
}

bool QLNTransitionsManager::loadTransitionsFromUserDefaultsUsingKeyPath(const QString& key, QString* error,
                                                                        QString* warnings)
{
    const QVariant value = m_defaults->value(key);
    // A missing key gives an invalid variant, which fails this test just like a value of the wrong
    // type.
    if (value.typeId() != QMetaType::QVariantList) {
        if (error)
            *error = QStringLiteral(
                         "Failed to load transitions from preferences (invalid or missing value for key %1)")
                         .arg(key);
        return false;
    }
    return loadTransitionsFromArray(value.toList(), error, warnings);
}

void QLNTransitionsManager::loadCustomTransitions()
{
    const QString path = customTransitionsFilePath();
    // With no folder set or no file in it, the method ends here without a log entry.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QString error, warnings;
    Error readError;
    // Read here rather than through loadTransitionsFromPropertyListAtURL, because only loadArray
    // hands back the entries it could not use.
    const QVariant root = PropertyList::readFile(path, &readError);
    QVariantList unusable;
    if (!root.isValid())
        error = readError.localizedDescription();
    else if (root.typeId() != QMetaType::QVariantList)
        error = QStringLiteral("Invalid transition propertyList, root must be NSArray");
    else
        loadArray(root.toList(), &error, &warnings, &unusable);
    {
        std::lock_guard l(m_lock);
        // saveCustomTransitions appends these to the file it writes. An entry already kept is not
        // added again, so loading the same file twice does not double it.
        for (const QVariant& entry : std::as_const(unusable))
            if (!m_keptCustomEntries.contains(entry))
                m_keptCustomEntries.append(entry);
    }
    if (!error.isEmpty())
        QLNLogController::sharedLogController().logMessage(error, 0, true);
    if (!warnings.isEmpty())
        QLNLogController::sharedLogController().logMessage(warnings, 1, true);
}

// --- the list ---

void QLNTransitionsManager::addTransitions(const QList<QLNTransitionRef>& added)
{
    if (added.isEmpty())
        return;
    // The lock is recursive, so loadArray may already hold it and insertTransitions can take it
    // again. Held throughout, it keeps the indexes worked out below valid until they are used.
    std::lock_guard l(m_lock);
    QList<QLNTransitionRef> sorted = added;
    std::stable_sort(sorted.begin(), sorted.end(), &transitionSortComparator);
    // New transitions are appended before a stable sort, so one lands after listed ones of the
    // same kind and name. With the user transitions "Cut" and "Wipe" listed, adding "Fade" gives
    // the order Cut, Fade, Wipe and so the index 1.
    std::vector<QLNTransitionRef> combined = m_transitions;
    combined.insert(combined.end(), sorted.begin(), sorted.end());
    std::stable_sort(combined.begin(), combined.end(), &transitionSortComparator);
    std::vector<size_t> indexes;
    for (const QLNTransitionRef& t : std::as_const(sorted))
        indexes.push_back(size_t(std::find(combined.begin(), combined.end(), t) - combined.begin()));
    // Positions in the sorted whole, taken in the order the sorted new ones hold them.
    std::vector<std::pair<size_t, QLNTransitionRef>> pairs;
    for (qsizetype i = 0; i < sorted.size(); ++i)
        pairs.emplace_back(indexes[size_t(i)], sorted[i]);
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QLNTransitionRef> ordered;
    std::vector<size_t> orderedIndexes;
    for (const auto& [index, t] : pairs) {
        ordered << t;
        orderedIndexes.push_back(index);
    }
    insertTransitions(ordered, orderedIndexes);
}

void QLNTransitionsManager::insertTransitions(const QList<QLNTransitionRef>& inserted,
                                              const std::vector<size_t>& indexes)
{
    std::lock_guard l(m_lock);
    const bool registering = m_undoManager.isUndoRegistrationEnabled();
    if (registering) {
        // Property changes made to these transitions later in the same undo group are not
        // recorded: undoing the group takes the transitions out again anyway.
        for (const QLNTransitionRef& t : inserted)
            m_undoGroupInsertedTransitions.insert(t.get());
        // The indexes refer to the list as this insertion leaves it. The removal registers an
        // insertion in its turn, which provides the step back.
        m_undoManager.registerUndo([this, indexes] { removeTransitionsAtIndexes(indexes); });
        m_undoManager.setActionName(kAddTransition);
    }
    // Ascending order makes each index right at its turn: B and D going to 1 and 3 in [A, C] give
    // [A, B, C] and then [A, B, C, D]. An index past the end appends.
    for (qsizetype i = 0; i < inserted.size() && size_t(i) < indexes.size(); ++i) {
        const size_t at = std::min(indexes[size_t(i)], m_transitions.size());
        m_transitions.insert(m_transitions.begin() + qsizetype(at), inserted[i]);
    }
    // The delegate sees the list already grown. It is called with the lock held, so another thread
    // that wants the list waits until it returns.
    if (m_delegate)
        m_delegate->transitionsAdded(inserted);
    startObservingTransitions(inserted);
    if (registering)
        saveCustomTransitions();
}

void QLNTransitionsManager::removeTransitionsAtIndexes(const std::vector<size_t>& requested)
{
    std::lock_guard l(m_lock);
    std::vector<size_t> indexes;
    // Positions past the end are dropped; if none is left, no undo step is registered and nothing
    // is saved.
    for (size_t i : requested)
        if (i < m_transitions.size())
            indexes.push_back(i);
    std::sort(indexes.begin(), indexes.end());
    // A repeated position would erase a second, unrelated transition, so {3, 1, 3} becomes {1, 3}.
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    if (indexes.empty())
        return;
    QList<QLNTransitionRef> removed;
    for (size_t i : indexes)
        removed << m_transitions[i];
    const bool registering = m_undoManager.isUndoRegistrationEnabled();
    if (registering) {
        // The captured list holds strong references, so the transitions live on in the undo step
        // and the same objects come back.
        m_undoManager.registerUndo([this, removed, indexes] { insertTransitions(removed, indexes); });
        m_undoManager.setActionName(kRemoveTransition);
    }
    stopObservingTransitions(removed);
    // Unlike for an insertion, the delegate is told before the list changes, so the transitions
    // are still at their positions while it runs.
    if (m_delegate)
        m_delegate->transitionsRemoved(removed);
    // Erasing from the back does not shift the ones still to go: {1, 3} of [A, B, C, D] removes D,
    // then B, and leaves [A, C].
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
        m_transitions.erase(m_transitions.begin() + qsizetype(*it));
    if (registering)
        saveCustomTransitions();
}

void QLNTransitionsManager::removeTransitionWithUniqueID(const QString& uniqueID)
{
    std::lock_guard l(m_lock);
    for (size_t i = 0; i < m_transitions.size(); ++i) {
        if (m_transitions[i]->uniqueID() == uniqueID) {
            // The removal shifts the vector, so the walk must stop here. An unknown ID changes
            // nothing.
            removeTransitionsAtIndexes({i});
            return;
        }
    }
}

QList<QLNTransitionRef> QLNTransitionsManager::transitionsAtIndexes(const std::vector<size_t>& indexes) const
{
    std::lock_guard l(m_lock);
    QList<QLNTransitionRef> out;
    for (size_t i : indexes)
        if (i < m_transitions.size())
            out << m_transitions[i];
    return out;
}

QLNTransitionRef
QLNTransitionsManager::findLocked(const std::function<bool(const QLNTransition&)>& test) const
{
    // The test runs under the lock and the first match in list order wins, so a user transition is
    // found before a built-in one of the same name.
    std::lock_guard l(m_lock);
    for (const QLNTransitionRef& t : m_transitions)
        if (test(*t))
            return t;
    return nullptr;
}

QLNTransitionRef QLNTransitionsManager::transitionWithUniqueID(const QString& uniqueID) const
{
    return findLocked([&](const QLNTransition& t) { return t.uniqueID() == uniqueID; });
}

QLNTransitionRef QLNTransitionsManager::transitionWithName(const QString& name) const
{
    // A null QString compares equal to an empty one, so without this check a null name would find
    // a transition whose name is empty.
    if (name.isNull())
        return nullptr;
    return findLocked([&](const QLNTransition& t) { return t.name() == name; });
}

QLNTransitionRef QLNTransitionsManager::transitionWithName(const QString& name, double duration) const
{
    QLNTransitionRef t = transitionWithName(name);
    if (!t || !t->isDurationEditable())
        return t;
    // The listed object is shared, so the new duration goes on a copy. The manager does not
    // observe the copy, and changing it leaves no undo step.
    QLNTransitionRef copy = t->copy();
    if (!copy)
        return t;
    copy->setDuration(duration, true);
    return copy;
}

// --- saving ---

void QLNTransitionsManager::saveCustomTransitions()
{
    const QString path = customTransitionsFilePath();
    if (path.isEmpty())
        return;
    std::lock_guard l(m_lock);
    QVariantList entries;
    for (const QLNTransitionRef& t : m_transitions)
        if (t->isUserTransition())
            entries << t->dictionaryRepresentation();
    // Entries kept from loading follow the user's own transitions, whatever their place in the
    // file was. Built-in transitions are left out altogether.
    entries += m_keptCustomEntries;
    Error error;
    if (PropertyList::writeFile(path, entries, &error))
        qInfo().noquote() << QStringLiteral("Custom transitions saved");
    else
        QLNLogController::sharedLogController().logMessage(error.localizedDescription(), 2, true);
}

void QLNTransitionsManager::saveHiddenTransitions()
{
    std::lock_guard l(m_lock);
    QStringList hidden;
    // Rebuilt in full from the list, so a transition that is shown again drops out of the stored
    // IDs.
    for (const QLNTransitionRef& t : m_transitions)
        if (!t->show())
            hidden << t->uniqueID();
    m_defaults->setValue(QLNHiddenTransitionsKey, hidden);
    m_defaults->synchronize();
}

void QLNTransitionsManager::checkForMissingClips()
{
    std::lock_guard l(m_lock);
    for (const QLNTransitionRef& t : m_transitions)
        if (auto* movie = dynamic_cast<QLNMovieTransition*>(t.get()))
            movie->checkForMissingClip();
}

// --- undo ---

void QLNTransitionsManager::startObservingTransitions(const QList<QLNTransitionRef>& list)
{
    for (const QLNTransitionRef& t : list) {
        // One connection for each transition: a second would report each change twice, and the
        // first could no longer be cut, as the hash keeps one entry per key.
        if (m_observations.contains(t.get()))
            continue;
        // The connection keeps the lambda alive as long as the transition exists, so a strong
        // reference in it would keep the transition alive through itself.
        std::weak_ptr<QLNTransition> weak = t;
        m_observations.insert(t.get(),
                              connect(t.get(), &QLNTransition::valueChanged, this,
                                      [this, weak](const QString& key, const QVariant& o, const QVariant& n) {
                                          if (QLNTransitionRef strong = weak.lock())
                                              observedValueChanged(strong, key, o, n);
                                      }));
    }
}

void QLNTransitionsManager::stopObservingTransitions(const QList<QLNTransitionRef>& list)
{
    // take also removes the entry, so the transition can be observed again when undo puts it back.
    // For an unknown one it gives an empty connection, and disconnect does nothing.
    for (const QLNTransitionRef& t : list)
        disconnect(m_observations.take(t.get()));
}

void QLNTransitionsManager::observedValueChanged(const QLNTransitionRef& t, const QString& key,
                                                 const QVariant& oldValue, const QVariant& newValue)
{
    // A changed warning is reported to the delegate but never enters an undo group.
    if (key == u"warning") {
        if (oldValue != newValue && m_delegate)
            m_delegate->transitionChanged(t);
        return;
    }
    if (!observesForUndo(*t, key))
        return;
    if (m_undoGroupInsertedTransitions.contains(t.get()) || oldValue == newValue)
        return;
    if (m_delegate)
        m_delegate->transitionChanged(t);
    if (key == u"show")
        saveHiddenTransitions();
    // The first change of a group registers one undo step for the whole group. The step and the
    // member share the map, so old values added later are in it when undo runs, and resetting the
    // member at the checkpoint leaves the step's own pointer intact.
    if (!m_undoGroupOldPropertiesByTransition) {
        m_undoGroupOldPropertiesByTransition = std::make_shared<PropertyMap>();
        auto map = m_undoGroupOldPropertiesByTransition;
        m_undoManager.registerUndo([this, map] { setTransitionProperties(map); });
    }
    PropertyMap& map = *m_undoGroupOldPropertiesByTransition;
    auto entry = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == t; });
    if (entry == map.end()) {
        map.emplace_back(t, QVariantMap());
        // emplace_back may move the storage, so the iterator is taken anew.
        entry = map.end() - 1;
    }
    // The first old value of the group is the one undo goes back to; none is kept as null.
    if (!entry->second.contains(key))
        entry->second.insert(key, oldValue.isValid() ? oldValue : QVariant::fromValue(nullptr));
    // While undoing or redoing, old values are still collected above, but the action name is left
    // alone.
    if (m_undoManager.isUndoing() || m_undoManager.isRedoing())
        return;
    const QString name = QLNTransition::presentablePropertyNameForKey(key);
    if (m_undoGroupHasChangesToMultipleProperties)
        return;
    // The first property names the step, and repeated changes to it keep that name. A second
    // property switches to the general name, and the flag holds it there until the checkpoint,
    // even if the first property changes again.
    if (m_groupName.isEmpty()) {
        m_groupName = name;
        m_undoManager.setActionName(name);
    } else if (m_groupName != name) {
        m_groupName = kMultipleProperties;
        m_undoGroupHasChangesToMultipleProperties = true;
        m_undoManager.setActionName(kMultipleProperties);
    }
}

void QLNTransitionsManager::setTransitionProperties(const std::shared_ptr<PropertyMap>& properties)
{
    // Changes reported while these values are set go through observedValueChanged, which gathers
    // the replaced values for the opposite step. The null marker stored there for a missing old
    // value is turned back into an invalid variant.
    for (const auto& [t, values] : *properties)
        for (auto it = values.begin(); it != values.end(); ++it)
            t->setValueForKey(it.key(), it.value().typeId() == QMetaType::Nullptr ? QVariant() : it.value());
}

void QLNTransitionsManager::undoManagerCheckpoint()
{
    // These four fields describe one group and must be cleared together: a map left over would
    // take in the next group's old values without registering a step for them.
    m_undoGroupInsertedTransitions.clear();
    m_undoGroupOldPropertiesByTransition.reset();
    m_groupName.clear();
    m_undoGroupHasChangesToMultipleProperties = false;
    // This is where property edits reach the custom file; observedValueChanged itself saves only
    // the hidden list.
    saveCustomTransitions();
}
