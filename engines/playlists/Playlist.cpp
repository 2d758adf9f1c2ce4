/*
 * Loads and saves a playlist as a property list, applies attribute edits with undo, and reports
 * playback and export state. Reading parses the data, restores the attributes through the setters
 * and then inserts the items in one go, with undo registration off; saving serializes the
 * dictionary built from the same keys. A setter ignores an unchanged value, registers its inverse,
 * calls the base class setter and then emits its signal. Chain and loop are also stored in the
 * user defaults, from which the constructor takes its starting values.
 */
#include "engines/playlists/Playlist.h"

#include <QElapsedTimer>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/VariantNumbers.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

namespace
{
const QString kChainByDefault = QStringLiteral("ChainByDefault");
const QString kLoopByDefault = QStringLiteral("LoopByDefault");

bool isPlistNumber(const QVariant& v)
{
    return isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers);
}
} // namespace

// The initial values go straight to the base class setters, so construction registers no undo
// step, emits no change signal and writes nothing back to the defaults. A null argument selects
// the standard defaults.
Playlist::Playlist(UserDefaults* defaults)
    : m_defaults(defaults ? defaults : &UserDefaults::standardUserDefaults())
{
    setFileType(fileType());
    ::Playlist::setPlaylistDisplayName(QStringLiteral("Playlist"));
    setAutosavesInPlace(true);
    ::Playlist::setChain(m_defaults->boolForKey(kChainByDefault));
    ::Playlist::setLoop(m_defaults->boolForKey(kLoopByDefault));
    connect(undoManager(), &UndoManager::didCheckpoint, this, &Playlist::undoManagerCheckpoint);
}

Playlist::~Playlist()
{
    // Cut first, so that no checkpoint reaches this object while it is being taken apart.
    disconnect(undoManager(), nullptr, this, nullptr);
    // Drops the items' back references and observations; nothing of it is undoable any more.
    undoManager()->disableUndoRegistration();
    // The removal below would otherwise announce changes of a playlist that is going away.
    blockSignals(true);
    QLNIndexSet all;
    if (const qsizetype n = playlistItemsCount())
        all.addIndexesInRange({0, quint64(n)});
    removePlaylistItemsAtIndexes(all, false);
}

// Cannot fail: keys that are missing or of the wrong type leave the values set by the constructor.
std::unique_ptr<Playlist> Playlist::initWithDictionary(const QVariantMap& dictionary, UserDefaults* defaults)
{
    auto playlist = std::make_unique<Playlist>(defaults);
    playlist->loadFromDict(dictionary);
    return playlist;
}

// --- document ---

bool Playlist::readFromData(const QByteArray& data, const QString&, Error* error)
{
    Error parseError;
    const QVariant root = PropertyList::fromData(data, &parseError);
    // Both refusals come before loadFromDict, so a failed read leaves the playlist as it was.
    if (!root.isValid()) {
        setError(error, parseError);
        return false;
    }
    if (root.typeId() != QMetaType::QVariantMap) {
        setError(error, Error::make(PropertyListErrorDomain, PropertyList::ReadCorrupt,
                                    QStringLiteral("A playlist is a dictionary")));
        return false;
    }
    loadFromDict(root.toMap());
    return true;
}

std::optional<QByteArray> Playlist::dataOfType(const QString&, Error* error)
{
    QElapsedTimer timer;
    timer.start();
    Error writeError;
    const QByteArray data = PropertyList::toXml(dictionaryRepresentation(), &writeError);
    consoleLine(
        QStringLiteral("time to save playlist took %1").arg(double(timer.nsecsElapsed()) / 1e9, 0, 'f', 6));
    // Empty data is the sign of a failed write; only then is the error passed on.
    if (data.isEmpty()) {
        setError(error, writeError);
        return std::nullopt;
    }
    return data;
}

// Uses the ordinary setters, hence the switched-off undo registration. Each value is checked for
// its type first, and one that does not fit leaves the current attribute alone.
void Playlist::restoreFromDict(const QVariantMap& d)
{
    undoManager()->disableUndoRegistration();
    const QVariant id = d.value(QStringLiteral("uniqueID"));
    // An ID that is no single safe file-name component gets a new one: the file is named by it.
    if (id.typeId() == QMetaType::QString && !setUniqueID(id.toString()))
        logMessage(
            QStringLiteral("Playlist: unsafe unique ID '%1' replaced by %2").arg(id.toString(), uniqueID()),
            1, false);
    const QVariant chain = d.value(QStringLiteral("chain"));
    if (isPlistNumber(chain))
        setChain(chain.toBool());
    const QVariant loop = d.value(QStringLiteral("loop"));
    if (isPlistNumber(loop))
        setLoop(loop.toBool());
    const QVariant name = d.value(QStringLiteral("displayName"));
    if (name.typeId() == QMetaType::QString)
        setPlaylistDisplayName(name.toString());
    undoManager()->enableUndoRegistration();
}

// restoreFromDict switches undo registration off and on again by itself, so it has to be switched
// off once more for the insertion of the items.
void Playlist::loadFromDict(const QVariantMap& d)
{
    restoreFromDict(d);
    undoManager()->disableUndoRegistration();
    // Appended in one insertion: the blocks are computed once, not once per item.
    QList<PlaylistItemRef> loaded;
    for (const QVariant& v : d.value(QStringLiteral("playlistItems")).toList()) {
        if (v.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = v.toMap();
        const QVariant typeValue = entry.value(QStringLiteral("type"));
        // A missing or non-numeric type becomes 0 and is skipped like a stored 0; the text "2",
        // for instance, does not count as a number.
        const qint64 type = isPlistNumber(typeValue) ? typeValue.toLongLong() : 0;
        if (type == 0)
            continue;
        // Unknown and wrongly typed entries make no item and are skipped.
        if (std::unique_ptr<PlaylistItem> item = PlaylistItem::playlistItemWithDictionary(entry))
            loaded.append(PlaylistItemRef(std::move(item)));
    }
    if (!loaded.isEmpty()) {
        QLNIndexSet tail;
        // The new items go behind those already there: three items loaded into an empty playlist
        // get the indexes 0 to 2.
        tail.addIndexesInRange({quint64(playlistItemsCount()), quint64(loaded.size())});
        insertPlaylistItems(loaded, tail, false);
    }
    undoManager()->enableUndoRegistration();
}

QVariantMap Playlist::dictionaryRepresentation() const
{
    QVariantMap d;
    if (!uniqueID().isEmpty())
        d.insert(QStringLiteral("uniqueID"), uniqueID());
    // Only a null name is omitted; an empty one is saved, so the two stay distinct after loading.
    if (!playlistDisplayName().isNull())
        d.insert(QStringLiteral("displayName"), playlistDisplayName());
    d.insert(QStringLiteral("loop"), loop());
    d.insert(QStringLiteral("chain"), chain());
    QVariantList list;
    for (const PlaylistItemRef& item : items())
        list.append(item->dictionaryRepresentation());
    d.insert(QStringLiteral("playlistItems"), list);
    return d;
}

void Playlist::setSession(QLNVantrelSession* session)
{
    ::Playlist::setSession(session);
    // Held for the whole loop so that no other thread changes the list meanwhile. The lock is
    // recursive, so code called from here may take it again on this thread.
    std::lock_guard lock(m_itemsLock);
    for (const PlaylistItemRef& item : m_items)
        item->updateWithSession(session);
}

// --- attributes ---

void Playlist::setPlaylistDisplayName(const QString& name)
{
    const QString old = playlistDisplayName();
    // Qt compares a null string equal to an empty one. The second test lets a change between the
    // two through, which matters because saving treats them differently.
    if (old == name && old.isNull() == name.isNull())
        return;
    UndoManager* undo = undoManager();
    // Undoing calls this setter again, which registers the opposite step and so provides redo.
    undo->registerUndo([this, old] { setPlaylistDisplayName(old); });
    if (!undo->isUndoing())
        undo->setActionName(QStringLiteral("Rename"));
    ::Playlist::setPlaylistDisplayName(name);
    emit playlistDisplayNameChanged();
}

void Playlist::setChain(bool value)
{
    // This return also makes the undo step right: past it the old value must be !value. Switching
    // chain from false to true registers setChain(false).
    if (chain() == value)
        return;
    UndoManager* undo = undoManager();
    undo->registerUndo([this, value] { setChain(!value); });
    if (!undo->isUndoing())
        undo->setActionName(QStringLiteral("Chain"));
    ::Playlist::setChain(value);
    // Runs after the base class setter so that the blocks are computed with the new chain value.
    updatePlaylistItemsBlockDurationAndBlockOffsetAndPlaylistDuration();
    m_defaults->setValue(kChainByDefault, value);
    emit chainChanged();
}

void Playlist::setLoop(bool value)
{
    if (loop() == value)
        return;
    UndoManager* undo = undoManager();
    undo->registerUndo([this, value] { setLoop(!value); });
    if (!undo->isUndoing())
        undo->setActionName(QStringLiteral("Loop"));
    ::Playlist::setLoop(value);
    // The latest change becomes the starting value of playlists created later with these defaults.
    m_defaults->setValue(kLoopByDefault, value);
    emit loopChanged();
}

// Playing is not stored in the playlist; it is derived from the queues of the session's
// controllers. One queued item that belongs to this playlist is enough, and without a session the
// answer is false.
bool Playlist::isPlaying() const
{
    QLNVantrelSession* s = session();
    if (!s)
        return false;
    bool playing = false;
    s->enumeratePlaylistsPlaybackControllersUsingBlock(
        [&](::PlaylistPlaybackController* c, qsizetype, bool& stop) {
            // Controllers of another class have no queue to look at here and are passed over.
            const auto* controller = dynamic_cast<const PlaylistPlaybackController*>(c);
            if (!controller)
                return;
            for (const PlaylistItemRef& item : controller->queuedPlaylistItems())
                if (item->playlist() == this)
                    playing = stop = true;
        });
    return playing;
}

// --- export ---

bool Playlist::exportInProgressOrPending() const
{
    const std::shared_ptr<MovieExportSession> s = movieExportSession();
    // Any status below 3 counts as pending or running; without an export session the answer is
    // false.
    return s && s->status() < 3;
}

QString Playlist::exportProgressProgression() const
{
    const std::shared_ptr<MovieExportSession> s = movieExportSession();
    // Rounded to whole percent: a progress of 0.426 gives "43 %", and no session gives "0 %".
    return QString::asprintf("%.0f %%", (s ? s->exportProgress() : 0.0) * 100);
}

QString Playlist::exportProgressTitle() const
{
    return QStringLiteral("Exporting %1").arg(playlistDisplayName());
}

// Gives just the first URL when an export produced several. An empty URL means either no export
// session or no exported file yet.
QUrl Playlist::exportedFileURL() const
{
    const std::shared_ptr<MovieExportSession> s = movieExportSession();
    if (!s)
        return {};
    const QList<QUrl> urls = s->exportedFileURLs();
    return urls.isEmpty() ? QUrl() : urls.first();
}

void Playlist::clearWarnings()
{
    if (const std::shared_ptr<MovieExportSession> s = movieExportSession())
        s->removeWarnings();
}

} // namespace engines
