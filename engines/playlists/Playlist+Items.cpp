// The item list: editing with undo, navigation, timing blocks and the undo of item properties.
#include <QFileInfo>

#include "engines/playlists/Playlist.h"

namespace engines
{

namespace
{
const QString kPlaybackDurationKey = QStringLiteral("playbackDuration");
const QString kClipEndBehaviorKey = QStringLiteral("clipEndBehavior");
const QString kMultipleProperties = QStringLiteral("Change Multiple Items Properties");

template <typename Keys> bool hasKey(const Keys& keys, const QString& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

QString actionNameForItems(const QString& verb, const QList<PlaylistItemRef>& items)
{
    // One item gives a name such as "Insert 'Clip'". The callers have already returned for an
    // empty list.
    if (items.size() == 1)
        return verb + QStringLiteral(" '%1'").arg(items.first()->name());
    return verb + QStringLiteral(" Multiple Items");
}

// The indexes of a set in ascending order.
QList<qsizetype> indexList(const QLNIndexSet& set)
{
    QList<qsizetype> out;
    // end() lies one past the range, so location 3 with length 2 gives 3 and 4.
    for (const QLNIndexSet::Range& r : set.ranges())
        for (quint64 i = r.location; i < r.end(); ++i)
            out.append(qsizetype(i));
    return out;
}
} // namespace

// --- reading the list ---

QList<::PlaylistItem*> Playlist::playlistItems() const
{
    // The returned pointers own nothing. After the lock is released an item can be removed and
    // destroyed, so a caller that needs it to stay alive should take items() instead.
    std::lock_guard lock(m_itemsLock);
    QList<::PlaylistItem*> out;
    out.reserve(m_items.size());
    for (const PlaylistItemRef& item : m_items)
        out.append(item.get());
    return out;
}

QList<PlaylistItemRef> Playlist::items() const
{
    std::lock_guard lock(m_itemsLock);
    // The copy shares ownership of the items, so callers can walk it without the lock and call
    // setters that send notices while the list itself is being edited.
    return m_items;
}

qsizetype Playlist::playlistItemsCount() const
{
    std::lock_guard lock(m_itemsLock);
    return m_items.size();
}

PlaylistItemRef Playlist::playlistItemAtIndex(qsizetype index) const
{
    std::lock_guard lock(m_itemsLock);
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QList<PlaylistItemRef> Playlist::playlistItemsAtIndexes(const QLNIndexSet& indexes) const
{
    std::lock_guard lock(m_itemsLock);
    QList<PlaylistItemRef> out;
    // Indexes beyond the end are dropped, so the result can be shorter than the set.
    for (qsizetype i : indexList(indexes))
        if (i < m_items.size())
            out.append(m_items.at(i));
    return out;
}

// The caller must hold m_itemsLock. Items are compared by identity, not by unique ID or name.
qsizetype Playlist::indexOfLocked(const PlaylistItem* item) const
{
    if (!item)
        return -1;
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).get() == item)
            return i;
    return -1;
}

qsizetype Playlist::indexOfPlaylistItem(const PlaylistItem* item) const
{
    std::lock_guard lock(m_itemsLock);
    return indexOfLocked(item);
}

QLNIndexSet Playlist::indexesOfPlaylistItems(const QList<PlaylistItemRef>& list) const
{
    std::lock_guard lock(m_itemsLock);
    QLNIndexSet out;
    for (const PlaylistItemRef& item : list)
        if (const qsizetype i = indexOfLocked(item.get()); i >= 0)
            out.addIndex(quint64(i));
    return out;
}

PlaylistItemRef Playlist::firstPlaylistItem() const
{
    std::lock_guard lock(m_itemsLock);
    return m_items.isEmpty() ? nullptr : m_items.first();
}

PlaylistItemRef Playlist::lastPlaylistItem() const
{
    std::lock_guard lock(m_itemsLock);
    return m_items.isEmpty() ? nullptr : m_items.last();
}

void Playlist::enumeratePlaylistItemsUsingBlock(
    const std::function<void(const PlaylistItemRef&, qsizetype, bool& stop)>& block) const
{
    // The block runs with the lock held and receives a reference into the list, so it must not
    // insert or remove items. Setting stop ends the walk after the current item.
    std::lock_guard lock(m_itemsLock);
    bool stop = false;
    for (qsizetype i = 0; i < m_items.size() && !stop; ++i)
        block(m_items.at(i), i, stop);
}

PlaylistItemRef Playlist::playlistItemWithUniqueID(const QString& uniqueID) const
{
    std::lock_guard lock(m_itemsLock);
    for (const PlaylistItemRef& item : m_items)
        if (item->uniqueID() == uniqueID)
            return item;
    return nullptr;
}

PlaylistItemRef Playlist::playlistItemWithName(const QString& name) const
{
    std::lock_guard lock(m_itemsLock);
    // Names need not be unique; the first match in list order is returned.
    for (const PlaylistItemRef& item : m_items)
        if (item->name() == name)
            return item;
    return nullptr;
}

QList<PlaylistItemRef> Playlist::offlinePlaylistItems() const
{
    std::lock_guard lock(m_itemsLock);
    QList<PlaylistItemRef> out;
    for (const PlaylistItemRef& item : m_items) {
        // Looks at the disk and not at validationStatus, so the answer holds even before a
        // validation has finished. An item without a local path counts as offline too.
        const QString path = item->fileURL().toLocalFile();
        if (path.isEmpty() || !QFileInfo::exists(path))
            out.append(item);
    }
    return out;
}

// --- editing ---

void Playlist::addPlaylistItem(const PlaylistItemRef& item)
{
    if (!item)
        return;
    // The count is the index just past the last item. If the list shrinks before the insertion,
    // the clamp there still places the item at the end.
    insertPlaylistItems({item}, QLNIndexSet(quint64(playlistItemsCount())), false);
}

void Playlist::insertPlaylistItems(const QList<PlaylistItemRef>& list, const QLNIndexSet& indexes,
                                   bool forReorderingAction)
{
    const QList<qsizetype> at = indexList(indexes);
    if (list.isEmpty() || at.isEmpty())
        return;
    // Items and indexes are paired in order and the surplus of the longer one is ignored. The
    // indexes describe the finished list: X and Y at 1 and 3 in A B C give A X B Y C, which is
    // what lets an insertion reverse a removal.
    const qsizetype n = std::min(list.size(), at.size());
    QLNIndexSet done;
    {
        std::lock_guard lock(m_itemsLock);
        for (qsizetype k = 0; k < n; ++k) {
            // An index beyond the end is pulled back to it. Indexes 10 and 11 in a list of three
            // become 3 and 4, and done records those real positions for the undo and the signal.
            const qsizetype i = std::min(at.at(k), m_items.size());
            m_items.insert(i, list.at(k));
            done.addIndex(quint64(i));
        }
    }
    const QList<PlaylistItemRef> inserted = list.mid(0, n);
    // Items that are only being reordered still have their playlist and their observation from
    // before, so neither is set up a second time.
    if (!forReorderingAction) {
        for (const PlaylistItemRef& item : inserted) {
            item->updateWithSession(session());
            item->setPlaylist(this);
            item->updateThumbnail();
            startObservingItem(item);
        }
    }
    updatePlaylistItemsBlockDurationAndBlockOffsetAndPlaylistDuration();
    UndoManager* undo = undoManager();
    // The undo is the opposite edit, and that edit registers its own opposite, which is how a redo
    // comes about.
    undo->registerUndo(
        [this, done, forReorderingAction] { removePlaylistItemsAtIndexes(done, forReorderingAction); });
    if (!forReorderingAction)
        undo->setActionName(actionNameForItems(QStringLiteral("Insert"), inserted));
    // Remembered so that observedValueChanged records no property changes for these items within
    // the same undo group; undoing the insertion takes them out anyway.
    if (undo->isUndoRegistrationEnabled())
        for (const PlaylistItemRef& item : inserted)
            m_undoGroupInsertedItems.insert(item.get());
    emit playlistItemsChanged(ItemsInserted, done);
}

void Playlist::removePlaylistItemsAtIndexes(const QLNIndexSet& indexes, bool forReorderingAction)
{
    if (indexes.isEmpty())
        return;
    QList<PlaylistItemRef> removed;
    QLNIndexSet done;
    {
        std::lock_guard lock(m_itemsLock);
        const QList<qsizetype> at = indexList(indexes);
        // Collected in ascending order, so that removed and done match position by position when
        // the undo inserts them again.
        for (qsizetype i : at)
            if (i < m_items.size()) {
                removed.append(m_items.at(i));
                done.addIndex(quint64(i));
            }
        if (!forReorderingAction)
            for (const PlaylistItemRef& item : removed) {
                item->setPlaylist(nullptr);
                stopObservingItem(item.get());
            }
        // Removal goes from the highest index down so that the lower ones stay valid: for 1 and 3
        // in A B C D, D goes first and then B. Going upwards, the second removal would miss its
        // item.
        for (auto it = at.crbegin(); it != at.crend(); ++it)
            if (*it < m_items.size())
                m_items.removeAt(*it);
    }
    // When no index was within the list there is no undo step and no signal.
    if (removed.isEmpty())
        return;
    updatePlaylistItemsBlockDurationAndBlockOffsetAndPlaylistDuration();
    UndoManager* undo = undoManager();
    // The captured references keep the removed items alive for as long as the undo action exists.
    undo->registerUndo([this, removed, done, forReorderingAction] {
        insertPlaylistItems(removed, done, forReorderingAction);
    });
    if (!forReorderingAction)
        undo->setActionName(actionNameForItems(QStringLiteral("Remove"), removed));
    emit playlistItemsChanged(ItemsRemoved, done);
}

void Playlist::movePlaylistItemsFromIndexes(const QLNIndexSet& indexes, qsizetype toIndex)
{
    if (indexes.isEmpty())
        return;
    // toIndex refers to the list before the removal, so it is lowered by the number of moved items
    // in front of it. Moving 0 and 1 to 4 in A B C D E gives destination 2 in C D E, and so C D A
    // B E.
    qsizetype below = 0;
    for (qsizetype i : indexList(indexes))
        if (i < toIndex)
            ++below;
    // Fetched before the removal, while the indexes still point at these items.
    const QList<PlaylistItemRef> moving = playlistItemsAtIndexes(indexes);
    if (moving.isEmpty())
        return;
    const qsizetype destination = std::max<qsizetype>(0, toIndex - below);
    removePlaylistItemsAtIndexes(indexes, true);
    QLNIndexSet target;
    target.addIndexesInRange({quint64(destination), quint64(moving.size())});
    insertPlaylistItems(moving, target, true);
    // Both steps run as reordering edits, which set no action name of their own.
    undoManager()->setActionName(QStringLiteral("Reorder Items"));
}

void Playlist::sortPlaylistItemUsingReorderingIndex()
{
    {
        std::lock_guard lock(m_itemsLock);
        // A stable sort leaves items with equal reordering indexes in their present order. Sorting
        // registers no undo step and sends no playlistItemsChanged.
        std::stable_sort(m_items.begin(), m_items.end(),
                         [](const PlaylistItemRef& a, const PlaylistItemRef& b) {
                             return a->reorderingIndex() < b->reorderingIndex();
                         });
    }
    updatePlaylistItemsBlockDurationAndBlockOffsetAndPlaylistDuration();
}

// --- navigation ---

PlaylistItemRef Playlist::nextPositionalLocked(const PlaylistItem* item, bool loopFlag) const
{
    const qsizetype i = indexOfLocked(item);
    // A null item or one that is not in the list leads to the first item, so passing null asks
    // where playback begins.
    if (i < 0)
        return m_items.isEmpty() ? nullptr : m_items.first();
    if (i + 1 < m_items.size())
        return m_items.at(i + 1);
    // Wrapping to the start needs both the caller's flag and the playlist's loop setting.
    return loopFlag && loop() ? m_items.first() : nullptr;
}

PlaylistItemRef Playlist::nextPlaylistItemAfterItem(const PlaylistItem* item, bool ignoringClipEndBehavior,
                                                    bool loopInLoopingPlaylist) const
{
    std::lock_guard lock(m_itemsLock);
    if (item && !ignoringClipEndBehavior) {
        switch (item->clipEndBehavior()) {
        case 0: // Normal
        case 2: // Hold
            // Without the playlist's chain setting, playback does not pass to the following item:
            // loop() repeats this one, otherwise nothing follows. With it, the positional search
            // below decides.
            if (!chain()) {
                const qsizetype i = indexOfLocked(item);
                return loop() && i >= 0 ? m_items.at(i) : nullptr;
            }
            break;
        case 3: // Chain
            break;
        case 4: { // Loop
            const qsizetype i = indexOfLocked(item);
            return i >= 0 ? m_items.at(i) : nullptr;
        }
        default: // Stop, Color, Image, Cue Next
            return nullptr;
        }
    }
    return nextPositionalLocked(item, loopInLoopingPlaylist);
}

PlaylistItemRef Playlist::nextValidPlaylistItemAfterItem(const PlaylistItem* item,
                                                         bool ignoringClipEndBehavior,
                                                         bool loopInLoopingPlaylist) const
{
    std::lock_guard lock(m_itemsLock);
    // The end behavior of an item with status 1 is ignored; otherwise an invalid clip set to loop
    // would name itself as its own successor.
    const bool ignore = ignoringClipEndBehavior || (item && item->validationStatus() == 1);
    // This call takes m_itemsLock again on the same thread, so the lock must stay recursive.
    PlaylistItemRef candidate = nextPlaylistItemAfterItem(item, ignore, loopInLoopingPlaylist);
    QSet<const PlaylistItem*> visited;
    while (candidate) {
        if (candidate->validationStatus() != 1)
            return candidate;
        // Stops a looping list whose items are all invalid, where the search would otherwise
        // circle forever.
        if (candidate.get() == item || visited.contains(candidate.get()))
            return nullptr;
        visited.insert(candidate.get());
        // From a skipped item the search goes on by position alone, so that item's own end
        // behavior cannot stop it.
        candidate = nextPositionalLocked(candidate.get(), loopInLoopingPlaylist);
    }
    return nullptr;
}

PlaylistItemRef Playlist::previousValidPlaylistItemBeforeItem(const PlaylistItem* item) const
{
    std::lock_guard lock(m_itemsLock);
    const qsizetype start = indexOfLocked(item);
    if (start < 0)
        return m_items.isEmpty() ? nullptr : m_items.first();
    qsizetype i = start;
    // At most one full turn: a looping list of Invalid items ends.
    for (qsizetype steps = 0; steps <= m_items.size(); ++steps) {
        if (i == 0) {
            if (!loop())
                return nullptr;
            i = m_items.size() - 1;
        } else {
            --i;
        }
        const PlaylistItemRef& candidate = m_items.at(i);
        // A full turn has come back to the start. In a looping list A B C the search from A tries
        // C, then B, then A itself, which is returned unless its status is 1.
        if (candidate.get() == item)
            return candidate->validationStatus() == 1 ? nullptr : candidate;
        if (candidate->validationStatus() != 1)
            return candidate;
    }
    return nullptr;
}

// --- timing ---

double Playlist::duration() const
{
    std::lock_guard lock(m_itemsLock);
    return m_duration;
}

void Playlist::setDuration(double seconds)
{
    bool changed = false;
    {
        std::lock_guard lock(m_itemsLock);
        changed = m_duration != seconds;
        m_duration = seconds;
    }
    // Emitted after the lock is released, so listeners are not called while the list is held.
    if (changed)
        emit durationChanged();
}

void Playlist::updatePlaylistItemsBlockDurationAndBlockOffsetAndPlaylistDuration()
{
    double total = 0;
    {
        // Splits the list into blocks, runs of items that play on without a stop. Durations 5, 3
        // and 4 with end behaviors 3, 1 and 0 in an unchained playlist form a block of 8 s with
        // offsets 0 and 5, then one of 4 s with offset 0; the total is 12 s.
        std::lock_guard lock(m_itemsLock);
        const bool chained = chain();
        qsizetype i = 0;
        while (i < m_items.size()) {
            const qsizetype first = i;
            double blockDuration = 0;
            m_items.at(i)->setPlaylistItemsBlockOffset(0);
            for (;;) {
                const PlaylistItemRef& item = m_items.at(i);
                blockDuration += item->playbackDuration();
                const int32_t end = item->clipEndBehavior();
                // Follows the same rule as nextPlaylistItemAfterItem for moving on to the next
                // item. The two have to change together, or the block times would no longer match
                // the playing order.
                const bool goesOn = end == 3 || ((end == 0 || end == 2) && chained);
                ++i;
                if (!goesOn || i >= m_items.size())
                    break;
                m_items.at(i)->setPlaylistItemsBlockOffset(blockDuration);
            }
            // The block's length is known only when its last item has been added, so it is handed
            // to the members in a second pass.
            for (qsizetype k = first; k < i; ++k)
                m_items.at(k)->setPlaylistItemsBlockDuration(blockDuration);
            total += blockDuration;
        }
    }
    setDuration(total);
}

void Playlist::updatePlaylistDuration()
{
    double total = 0;
    {
        std::lock_guard lock(m_itemsLock);
        // Only adds up the durations; block offsets and block lengths stay as they were.
        for (const PlaylistItemRef& item : m_items)
            total += item->playbackDuration();
    }
    setDuration(total);
}

void Playlist::invalidateReplayPlaylistItemsBeforeTimestamp(double timestamp)
{
    // Status 1 makes the navigation methods pass over these items. An in point exactly at the
    // timestamp is still kept.
    for (const PlaylistItemRef& item : items())
        if (item->isVantrelPlaylistItem() && item->inPointTimeStamp() < timestamp)
            item->setValidationStatus(1);
}

void Playlist::clearPlaybackIssueStatus()
{
    for (const PlaylistItemRef& item : items())
        item->setHadPlaybackIssue(false);
}

// --- observation and the undo of item properties ---

void Playlist::startObservingItem(const PlaylistItemRef& item)
{
    // The connection holds a weak reference, so observing an item does not keep it alive.
    std::weak_ptr<PlaylistItem> weak = item;
    m_observations.insert(item.get(), connect(item.get(), &PlaylistItem::valueChanged, this,
                                              [this, weak](const QString& key, const QVariant& o) {
                                                  observedValueChanged(weak, key, o);
                                              }));
}

void Playlist::stopObservingItem(const PlaylistItem* item)
{
    disconnect(m_observations.take(item));
}

void Playlist::observedValueChanged(const std::weak_ptr<PlaylistItem>& weak, const QString& key,
                                    const QVariant& oldValue)
{
    const PlaylistItemRef item = weak.lock();
    if (!item)
        return;
    const QVariant newValue = item->valueForKey(key);
    // Timing is brought up to date before the undo checks, because it must also follow changes
    // that are not recorded, such as those of freshly inserted items.
    if (key == kPlaybackDurationKey || key == kClipEndBehaviorKey)
        updatePlaylistItemsBlockDurationAndBlockOffsetAndPlaylistDuration();
    if (hasKey(item->nonUndoableKeysAffectingPlaylist(), key))
        updateChangeCount(ChangeDone);
    if (!hasKey(item->keysForValuesToObserveForUndo(), key))
        return;
    if (m_undoGroupInsertedItems.contains(item.get()) || oldValue == newValue)
        return;
    UndoManager* undo = undoManager();
    if (!undo->isUndoRegistrationEnabled())
        return;
    // One undo action serves the whole group. It shares the map, so changes added later in the
    // group are undone by the action registered at the first one.
    if (!m_undoGroupOldProperties) {
        m_undoGroupOldProperties = std::make_shared<PropertyMap>();
        auto map = m_undoGroupOldProperties;
        undo->registerUndo([this, map] { setItemProperties(map); });
    }
    PropertyMap& map = *m_undoGroupOldProperties;
    auto entry = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == item; });
    if (entry == map.end()) {
        map.emplace_back(item, QVariantMap());
        // Adding an element can move the vector's storage, so the iterator is taken anew.
        entry = map.end() - 1;
    }
    // Only the first old value in a group counts: a change from 5 to 6 and then to 7 is undone to
    // 5.
    if (!entry->second.contains(key))
        entry->second.insert(key, oldValue);
    // While undoing or redoing, the replaced values are still recorded for the opposite step, but
    // the action keeps its name.
    if (undo->isUndoing() || undo->isRedoing())
        return;
    QString name = item->presentablePropertyNameForKey(key);
    if (name.isEmpty())
        name = key;
    if (m_undoGroupChangesSeveralProperties)
        return;
    if (m_undoGroupName.isEmpty()) {
        m_undoGroupName = name;
        undo->setActionName(name);
    } else if (m_undoGroupName != name) {
        m_undoGroupChangesSeveralProperties = true;
        undo->setActionName(kMultipleProperties);
    }
}

void Playlist::setItemProperties(const std::shared_ptr<PropertyMap>& properties)
{
    for (const auto& [item, values] : *properties)
        for (auto it = values.begin(); it != values.end(); ++it)
            item->setValueForKey(it.key(), it.value());
}

void Playlist::undoManagerCheckpoint()
{
    m_undoGroupInsertedItems.clear();
    // Drops only the playlist's own reference; the registered undo action still holds the map. The
    // next recorded change starts a new map and with it a new undo action, so calls to this method
    // mark the borders between groups.
    m_undoGroupOldProperties.reset();
    m_undoGroupName.clear();
    m_undoGroupChangesSeveralProperties = false;
}

} // namespace engines
