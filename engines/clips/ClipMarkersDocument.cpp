/*
 * Keeps the ordered list of a session's clips and markers, reads and writes it as a property list,
 * and makes each insertion and removal undoable. Additions and file loading end in
 * insertClipsAndMarkers and deletions in removeClipsAndMarkersAtIndexes; each registers the other
 * as its undo, so redo comes from the same pair. Both also keep a count of the names in use, from
 * which uniqueDisplayName finds a free numbered name. List operations hold m_lock and call each
 * other while holding it, so it has to be a recursive lock.
 */
#include "engines/clips/ClipMarkersDocument.h"

#include <algorithm>

#include "platform/foundation/PropertyList.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

void ClipMarkersDocument::applyRulesForClip(ClipMarkerInfo* clip)
{
    if (QLNVantrelSession* s = session())
        s->rulesManager().applyRulesForClips({clip});
}

// Empty when there is no session, no selected output or no input behind that output.
QString ClipMarkersDocument::selectedOutputInputUniqueID() const
{
    QLNVantrelSession* s = session();
    QLNVantrelOutputEngine* output = s ? s->engineController().selectedOutputEngine() : nullptr;
    ::QLNVantrelInputEngine* input = output ? output->inputEngine() : nullptr;
    return input ? input->inputUniqueID() : QString();
}

ClipMarkersDocument::ClipMarkersDocument(QObject* parent) : ::ClipMarkersDocument(parent)
{
    setFileType(fileType());
    setAutosavesInPlace(autosavesInPlace());
    // Forms kept for a document that stood at this address are no longer this one's.
    advanceClipsAndMarkersRevision();
}

ClipMarkersDocument::~ClipMarkersDocument()
{
    close();
}

// Runs once, whether called directly or from the destructor. Undo registration is switched off
// before the list is emptied, and stays off, because the removal would otherwise record an action
// that holds on to the removed entries.
void ClipMarkersDocument::close()
{
    if (m_closed)
        return;
    m_closed = true;
    ::ClipMarkersDocument::close();
    undoManager()->disableUndoRegistration();
    removeAllClipsAndMarkers();
}

// --- file form ---

bool ClipMarkersDocument::readFromData(const QByteArray& data, const QString&, Error* error)
{
    Error parseError;
    const QVariant root = PropertyList::fromData(data, &parseError);
    if (!root.isValid()) {
        setError(error, parseError);
        return false;
    }
    if (root.typeId() != QMetaType::QVariantList) {
        setError(error, Error::make(PropertyListErrorDomain, PropertyList::ReadCorrupt,
                                    QStringLiteral("The clips and markers document does not hold a list of "
                                                   "clips and markers.")));
        return false;
    }
    // Elements that are not dictionaries are skipped, so one bad element does not fail the load.
    // The entries are placed behind whatever the list already holds: with 2 present and 3 read
    // they get indexes 2 to 4.
    QList<ClipMarkerInfoRef> entries;
    for (const QVariant& element : root.toList()) {
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        auto entry = std::make_shared<ClipMarkerInfo>(element.toMap());
        entry->setDocument(this);
        entry->setSession(session());
        entries.append(entry);
    }
    QLNIndexSet indexes;
    {
        std::lock_guard g(m_lock);
        const quint64 start = m_clipsAndMarkers.size();
        if (!entries.isEmpty())
            indexes.addIndexesInRange({start, quint64(entries.size())});
    }
    // What the file holds is the document's state, not an edit to undo.
    undoManager()->disableUndoRegistration();
    insertClipsAndMarkers(entries, indexes);
    undoManager()->enableUndoRegistration();
    return true;
}

std::optional<QByteArray> ClipMarkersDocument::dataOfType(const QString&, Error* error)
{
    QVariantList array;
    // Works on a snapshot, so the list lock is not held while the entries are turned into
    // dictionaries.
    for (const ClipMarkerInfoRef& entry : clipsAndMarkers())
        array.append(entry->dictionaryRepresentation());
    Error e;
    QByteArray xml = PropertyList::toXml(array, &e);
    if (!e.isNull()) {
        setError(error, e);
        return std::nullopt;
    }
    return xml;
}

// --- list ---

void ClipMarkersDocument::setSession(QLNVantrelSession* session)
{
    if (session != this->session())
        ::ClipMarkersDocument::setSession(session);
    // The entries are given the session even when the document already had it.
    std::lock_guard g(m_lock);
    for (const ClipMarkerInfoRef& e : m_clipsAndMarkers)
        e->setSession(session);
}

QList<ClipMarkerInfoRef> ClipMarkersDocument::clipsAndMarkers() const
{
    std::lock_guard g(m_lock);
    return QList<ClipMarkerInfoRef>(m_clipsAndMarkers.begin(), m_clipsAndMarkers.end());
}

qsizetype ClipMarkersDocument::count() const
{
    std::lock_guard g(m_lock);
    return qsizetype(m_clipsAndMarkers.size());
}

void ClipMarkersDocument::enumerateClipsAndMarkersUsingBlock(
    const std::function<void(::ClipMarkerInfo*, bool& stop)>& block) const
{
    enumerateEntries([&](const ClipMarkerInfoRef& e, bool& stop) { block(e.get(), stop); });
}

// The block runs with the list lock held and the iteration live, so it must not insert, remove or
// sort. Code that needs to do so should walk the copy from clipsAndMarkers().
void ClipMarkersDocument::enumerateEntries(
    const std::function<void(const ClipMarkerInfoRef&, bool& stop)>& block) const
{
    std::lock_guard g(m_lock);
    bool stop = false;
    for (const ClipMarkerInfoRef& e : m_clipsAndMarkers) {
        block(e, stop);
        if (stop)
            break;
    }
}

void ClipMarkersDocument::addClipMarker(const ClipMarkerInfoRef& entry)
{
    if (!entry)
        return;
    entry->setDocument(this);
    entry->setSession(session());
    if (!entry->hasDefaultInput())
        entry->setDefaultInputUniqueID(selectedOutputInputUniqueID());
    {
        // The size is read and used under one hold of the lock, so that no other thread can insert
        // in between and the index remains the end of the list.
        std::lock_guard g(m_lock);
        insertClipsAndMarkers({entry}, QLNIndexSet(quint64(m_clipsAndMarkers.size())));
    }
    // Rules are applied to clips only, after the entry is in the list and this function's lock is
    // released.
    if (!entry->isMarker())
        applyRulesForClip(entry.get());
}

// The indexes are the places the entries have after the insertion, in ascending order, one for
// each entry. A wrong count, a gap or a null entry returns false before anything has changed.
bool ClipMarkersDocument::insertClipsAndMarkers(const QList<ClipMarkerInfoRef>& entries,
                                                const QLNIndexSet& indexes)
{
    std::lock_guard g(m_lock);
    if (quint64(entries.size()) != indexes.count())
        return false;
    {
        // The size grows with each range, as later ranges may build on earlier ones. With 3
        // entries, indexes 1 and 4 are accepted: 1 is within 3, and 4 is within the 4 entries then
        // present. Indexes 1 and 5 are refused.
        quint64 size = m_clipsAndMarkers.size();
        for (const QLNIndexSet::Range& r : indexes.ranges()) {
            if (r.location > size)
                return false;
            size += r.length;
        }
        for (const ClipMarkerInfoRef& e : entries)
            if (!e)
                return false;
    }
    ClipMarkerInfoRef lastMarker;
    for (const ClipMarkerInfoRef& e : entries) {
        // The connection captures the plain pointer; a shared one would let the entry's own
        // connection keep it alive.
        ClipMarkerInfo* raw = e.get();
        // Direct: the name counts follow every rename at once, under the list lock.
        connect(
            raw, &ClipMarkerInfo::nameChanged, this,
            [this, raw](const QString& o, const QString& n) { entryNameChanged(raw, o, n); },
            Qt::DirectConnection);
        countName(e->name(), +1);
        if (e->isMarker())
            lastMarker = e;
    }
    UndoManager* undo = undoManager();
    undo->registerUndo([this, indexes] { removeClipsAndMarkersAtIndexes(indexes); });
    // While undoing, this insertion is the reversal of a deletion, and the action keeps the name
    // it has.
    if (!undo->isUndoing())
        undo->setActionName(QStringLiteral("Add"));
    qsizetype i = 0;
    // Ascending order puts each entry at its final index, since later insertions never shift
    // earlier ones.
    for (const QLNIndexSet::Range& r : indexes.ranges())
        for (quint64 at = r.location; at < r.end(); ++at)
            m_clipsAndMarkers.insert(m_clipsAndMarkers.begin() + qsizetype(at), entries[i++]);
    if (lastMarker)
        m_lastCreatedMarker = lastMarker;
    // Advanced only once the list has changed; otherwise a form made from the old list could be
    // kept as current under the new revision.
    advanceClipsAndMarkersRevision();
    emit clipsAndMarkersChanged();
    if (m_delegate)
        m_delegate->clipMarkersDocumentDidReceiveClipsAndMarkers(this, entries);
    return true;
}

void ClipMarkersDocument::removeAllClipsAndMarkers()
{
    std::lock_guard g(m_lock);
    if (m_clipsAndMarkers.empty())
        return;
    QLNIndexSet all;
    all.addIndexesInRange({0, quint64(m_clipsAndMarkers.size())});
    removeClipsAndMarkersAtIndexes(all);
}

// Indexes reaching past the end remove nothing at all, because the lookup then returns an empty
// list.
void ClipMarkersDocument::removeClipsAndMarkersAtIndexes(const QLNIndexSet& indexes)
{
    std::lock_guard g(m_lock);
    const QList<ClipMarkerInfoRef> removed = clipsAndMarkersAtIndexes(indexes);
    if (removed.isEmpty())
        return;
    for (const ClipMarkerInfoRef& e : removed) {
        disconnect(e.get(), &ClipMarkerInfo::nameChanged, this, nullptr);
        countName(e->name(), -1);
        // A removed entry's export is cancelled; undoing the removal puts the entry back but does
        // not restart the export.
        if (const auto exportSession = e->movieExportSession())
            exportSession->cancelExport();
    }
    UndoManager* undo = undoManager();
    // The captured list keeps the removed entries alive, so undo brings back the same objects at
    // the same indexes.
    undo->registerUndo([this, removed, indexes] { insertClipsAndMarkers(removed, indexes); });
    if (!undo->isUndoing())
        undo->setActionName(QStringLiteral("Delete"));
    const QList<QLNIndexSet::Range>& ranges = indexes.ranges();
    // Goes from the last range to the first, so that the erasures do not shift ranges still to
    // come. For indexes 1 and 3, erasing 1 first would move the entry at 3 to 2.
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
        m_clipsAndMarkers.erase(m_clipsAndMarkers.begin() + qsizetype(r->location),
                                m_clipsAndMarkers.begin() + qsizetype(r->end()));
    advanceClipsAndMarkersRevision();
    emit clipsAndMarkersChanged();
}

void ClipMarkersDocument::removeClipsAndMarkers(const QList<ClipMarkerInfoRef>& entries)
{
    // Positions are gathered first and removed in one call, which makes a single undo step.
    // Entries not in the list are ignored.
    std::lock_guard g(m_lock);
    QLNIndexSet indexes;
    for (const ClipMarkerInfoRef& e : entries) {
        const auto it = std::find(m_clipsAndMarkers.begin(), m_clipsAndMarkers.end(), e);
        if (it != m_clipsAndMarkers.end())
            indexes.addIndex(quint64(it - m_clipsAndMarkers.begin()));
    }
    if (!indexes.isEmpty())
        removeClipsAndMarkersAtIndexes(indexes);
}

QList<ClipMarkerInfoRef> ClipMarkersDocument::clipsAndMarkersAtIndexes(const QLNIndexSet& indexes) const
{
    std::lock_guard g(m_lock);
    QList<ClipMarkerInfoRef> found;
    // All or nothing: one index past the end gives an empty list, not the part that exists.
    if (indexes.isEmpty() || indexes.lastIndex() >= m_clipsAndMarkers.size())
        return found;
    for (const QLNIndexSet::Range& r : indexes.ranges())
        for (quint64 i = r.location; i < r.end(); ++i)
            found.append(m_clipsAndMarkers[i]);
    return found;
}

ClipMarkerInfoRef ClipMarkersDocument::clipOrMarkerWithUniqueID(const QString& uniqueID) const
{
    std::lock_guard g(m_lock);
    for (const ClipMarkerInfoRef& e : m_clipsAndMarkers)
        if (e->uniqueID() == uniqueID)
            return e;
    return nullptr;
}

// The nearest marker strictly before the time. The list must be in ascending order of in points,
// as the walk stops at the first entry at or past the time. With markers at 2, 5 and 9, time 6
// gives the one at 5.
ClipMarkerInfoRef ClipMarkersDocument::firstMarkerBeforeTimeStamp(double timeStamp) const
{
    std::lock_guard g(m_lock);
    ClipMarkerInfoRef found;
    for (const ClipMarkerInfoRef& e : m_clipsAndMarkers) {
        if (e->inPoint() >= timeStamp)
            break;
        if (e->isMarker())
            found = e;
    }
    return found;
}

ClipMarkerInfoRef ClipMarkersDocument::firstMarkerAfterTimeStamp(double timeStamp) const
{
    std::lock_guard g(m_lock);
    ClipMarkerInfoRef found;
    // Walks from the end and overwrites the find, so the last one kept is the nearest after the
    // time: for markers at 2, 5 and 9 and time 4, first 9, then 5.
    for (auto it = m_clipsAndMarkers.rbegin(); it != m_clipsAndMarkers.rend(); ++it) {
        if ((*it)->inPoint() <= timeStamp)
            break;
        if ((*it)->isMarker())
            found = *it;
    }
    return found;
}

void ClipMarkersDocument::invalidateClipsAndMarkersBeforeTimestamp(double timeStamp)
{
    std::lock_guard g(m_lock);
    // An entry without an in point counts as -1, so it too is marked for any time from 0 upwards.
    for (const ClipMarkerInfoRef& e : m_clipsAndMarkers)
        if (e->inPoint() < timeStamp)
            e->setIsOutDated(true);
}

void ClipMarkersDocument::sort()
{
    std::lock_guard g(m_lock);
    if (m_sortDescriptors.isEmpty())
        return;
    std::stable_sort(m_clipsAndMarkers.begin(), m_clipsAndMarkers.end(),
                     [this](const ClipMarkerInfoRef& a, const ClipMarkerInfoRef& b) {
                         // The first key that tells the two entries apart decides. Equal values
                         // and values that cannot be compared pass on to the next key, and entries
                         // alike in all keys keep their present order.
                         for (const ClipMarkerSortDescriptor& d : m_sortDescriptors) {
                             const QPartialOrdering o =
                                 QVariant::compare(a->valueForKey(d.key), b->valueForKey(d.key));
                             if (o == QPartialOrdering::Less)
                                 return d.ascending;
                             if (o == QPartialOrdering::Greater)
                                 return !d.ascending;
                         }
                         return false;
                     });
    advanceClipsAndMarkersRevision();
    emit clipsAndMarkersChanged();
}

QList<ClipMarkerSortDescriptor> ClipMarkersDocument::sortDescriptors() const
{
    std::lock_guard g(m_lock);
    return m_sortDescriptors;
}

// Only stores the keys; the list is reordered by the next sort().
void ClipMarkersDocument::setSortDescriptors(const QList<ClipMarkerSortDescriptor>& descriptors)
{
    std::lock_guard g(m_lock);
    m_sortDescriptors = descriptors;
}

ClipMarkerInfoRef ClipMarkersDocument::lastCreatedMarker() const
{
    std::lock_guard g(m_lock);
    return m_lastCreatedMarker;
}

void ClipMarkersDocument::setLastCreatedMarker(const ClipMarkerInfoRef& marker)
{
    std::lock_guard g(m_lock);
    m_lastCreatedMarker = marker;
}

namespace
{

// "base N" with N a counter as "%li" writes it (no sign, no leading zero): base and N, else none.
std::optional<std::pair<QString, quint64>> clipNameCounter(const QString& name)
{
    // Accepts just what uniqueDisplayName can produce, so "Clip 12" gives "Clip" and 12, while
    // "Clip", "Clip 0" and "Clip 07" give none. At most 18 digits are taken, which keeps the
    // number within 64 bits.
    const qsizetype space = name.lastIndexOf(QLatin1Char(' '));
    if (space < 0 || space + 1 >= name.size() || name.size() - space - 1 > 18 ||
        name.at(space + 1) == QLatin1Char('0'))
        return std::nullopt;
    quint64 n = 0;
    for (qsizetype i = space + 1; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        n = n * 10 + quint64(c.unicode() - '0');
    }
    return std::pair{name.left(space), n};
}

} // namespace

// Tracks how many entries bear each name. A name is forgotten only when its last bearer goes, so
// duplicates keep it taken.
void ClipMarkersDocument::countName(const QString& name, int delta)
{
    std::lock_guard g(m_lock);
    auto it = m_nameCounts.find(name);
    if (delta > 0) {
        if (it == m_nameCounts.end())
            m_nameCounts.insert(name, delta);
        else
            *it += delta;
        return;
    }
    if (it == m_nameCounts.end())
        return;
    *it += delta;
    if (*it > 0)
        return;
    m_nameCounts.erase(it);
    // A counter set free lowers its base's floor.
    if (const auto counter = clipNameCounter(name)) {
        // Keeps the rule that every counter from 1 up to just below the floor is in use. If the
        // floor for "Clip" is 5 and "Clip 2" is freed, it drops to 2, so that the search finds the
        // gap.
        auto floor = m_counterFloors.find(counter->first);
        if (floor != m_counterFloors.end() && *floor > counter->second)
            *floor = counter->second;
    }
}

QString ClipMarkersDocument::uniqueDisplayName(const QString& name) const
{
    std::lock_guard g(m_lock);
    if (!m_nameCounts.contains(name))
        return name;
    const QString prefix = name + QLatin1Char(' ');
    // A base seen for the first time starts with a floor of 0, raised to 1 for the search. With
    // "Clip", "Clip 1" and "Clip 2" taken, the result is "Clip 3" and the floor becomes 3.
    quint64& floor = m_counterFloors[name];
    quint64 k = std::max<quint64>(floor, 1);
    while (m_nameCounts.contains(prefix + QString::number(k)))
        ++k;
    // The name is not reserved: the floor stays on it, and asking again gives the same name until
    // an entry bearing it is inserted.
    floor = k;
    return prefix + QString::number(k);
}

void ClipMarkersDocument::entryNameChanged(ClipMarkerInfo* entry, const QString& oldName,
                                           const QString& newName)
{
    {
        // Both counts change under one hold of the lock, so other threads never see the entry
        // without a name. The lock is released before the rules run.
        std::lock_guard g(m_lock);
        countName(oldName, -1);
        countName(newName, +1);
    }
    if (oldName == newName || entry->isMarker())
        return;
    applyRulesForClip(entry);
}

} // namespace engines
