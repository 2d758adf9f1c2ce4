// The REST form of a playlist, its checks and the all-or-nothing update of its item list.
#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/Playlist.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "platform/foundation/VariantNumbers.h"

namespace engines
{

namespace
{
Error apiError(const QString& text)
{
    return Error::make(Playlist::apiErrorDomain(), -1, text);
}

// Booleans count as numbers here, so both true and 1 pass for 'loop' and 'chain'; character
// variants do not.
bool isJSONNumber(const QVariant& v)
{
    return isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers);
}

template <typename Keys> bool sharesKey(const QVariantMap& entry, const Keys& keys)
{
    for (const auto& key : keys)
        if (entry.contains(key))
            return true;
    return false;
}
} // namespace

// Checks the top level only; the entries inside 'items' are judged later, in
// updateWithJSONPlaylistsItems. Absent keys pass, so a partial dictionary is valid. Checking goes
// on after a failure, and each failure calls setError again.
bool Playlist::validateJSONDictionary(const QVariantMap& j, Error* error) const
{
    bool ok = true;
    auto fail = [&](const QString& text) {
        ok = false;
        setError(error, apiError(text));
    };
    if (j.contains(QStringLiteral("items")) &&
        j.value(QStringLiteral("items")).typeId() != QMetaType::QVariantList)
        fail(QStringLiteral("Invalid 'items' value"));
    if (j.contains(QStringLiteral("name"))) {
        const QVariant name = j.value(QStringLiteral("name"));
        if (name.typeId() != QMetaType::QString || name.toString().isEmpty())
            fail(QStringLiteral("Invalid 'name' value"));
    }
    if (j.contains(QStringLiteral("loop")) && !isJSONNumber(j.value(QStringLiteral("loop"))))
        fail(QStringLiteral("Invalid 'loop' value"));
    if (j.contains(QStringLiteral("chain")) && !isJSONNumber(j.value(QStringLiteral("chain"))))
        fail(QStringLiteral("Invalid 'chain' value"));
    return ok;
}

// Validation is always on here, and a refusal discards the half-built playlist. A 'unique_id' in
// the dictionary is not read, so the new playlist does not take it over.
std::unique_ptr<Playlist> Playlist::initWithJSONDictionary(const QVariantMap& json, Error* error,
                                                           UserDefaults* defaults)
{
    auto playlist = std::make_unique<Playlist>(defaults);
    if (!playlist->updateWithJSONDictionary(json, true, error))
        return nullptr;
    return playlist;
}

bool Playlist::updateWithJSONDictionary(const QVariantMap& j, bool validate, Error* error)
{
    if (validate && !validateJSONDictionary(j, error))
        return false;
    // The items go first because this is the step that can still fail: when it refuses, name, loop
    // and chain are untouched. An empty list is accepted and removes every item.
    if (j.contains(QStringLiteral("items")) &&
        !updateWithJSONPlaylistsItems(j.value(QStringLiteral("items")).toList(), validate, error))
        return false;
    if (j.contains(QStringLiteral("name")))
        setPlaylistDisplayName(j.value(QStringLiteral("name")).toString());
    if (j.contains(QStringLiteral("loop")))
        setLoop(j.value(QStringLiteral("loop")).toBool());
    if (j.contains(QStringLiteral("chain")))
        setChain(j.value(QStringLiteral("chain")).toBool());
    return true;
}

// Works in two passes: the loop matches, builds and checks, then the rest applies. With items A,
// B, C and the array [C, new X, A], the order becomes C=0, X=1, A=2; B is removed, X is appended
// to give A, C, X, and sorting yields C, X, A.
bool Playlist::updateWithJSONPlaylistsItems(const QVariantList& array, bool validate, Error* error)
{
    std::vector<std::pair<PlaylistItemRef, QVariantMap>> toUpdate;
    QList<PlaylistItemRef> toAdd;
    // Starts as the whole list; each matched entry takes its item out, so what remains was not
    // named by the array.
    QList<PlaylistItemRef> toRemove = items();
    qint64 k = 0;
    bool ok = true;
    // The new order is kept aside until everything has passed: a refused entry changes nothing.
    QHash<const PlaylistItem*, qint64> order;
    for (const QVariant& v : array) {
        const QVariantMap e = v.toMap();
        const QVariant id = e.value(QStringLiteral("unique_id"));
        // An ID that is absent, unknown or not a string falls through to making a new item.
        if (const PlaylistItemRef o =
                id.typeId() == QMetaType::QString ? playlistItemWithUniqueID(id.toString()) : nullptr) {
            if (validate && !o->validateJSONDictionary(e, error))
                return false;
            // If an ID occurs twice, the later position replaces the earlier one, while both
            // entries are applied in turn.
            order.insert(o.get(), k++);
            toUpdate.emplace_back(o, e);
            toRemove.removeAll(o);
            continue;
        }
        PlaylistItemRef made;
        // External keys are tested first, so an entry with keys of both kinds becomes an external
        // item.
        if (sharesKey(e, ExternalPlaylistItem::editableJSONKeys())) {
            auto file = std::make_shared<ExternalPlaylistItem>();
            if (!file->updateWithJSONDictionary(e, validate, error))
                return false;
            made = file;
        } else if (sharesKey(e, VantrelPlaylistItem::editableJSONKeys())) {
            auto clip = std::make_shared<VantrelPlaylistItem>();
            // The clip and input are looked up in this playlist's session.
            clip->updateWithSession(session());
            if (!clip->updateWithJSONDictionary(e, validate, error))
                return false;
            made = clip;
        } else {
            setError(error, apiError(QStringLiteral("Invalid value in 'items'")));
            // The loop goes on, so later entries are still checked; the flag stops the update
            // after it.
            ok = false;
            continue;
        }
        order.insert(made.get(), k++);
        toAdd.append(made);
    }
    if (!ok)
        return false;

    UndoManager* undo = undoManager();
    // The former state is remembered so that a caller who had already switched registration off
    // does not find it on again.
    const bool wasEnabled = undo->isUndoRegistrationEnabled();
    if (wasEnabled)
        undo->disableUndoRegistration();
    for (const auto& [item, entry] : toUpdate)
        item->updateWithJSONDictionary(entry, false, nullptr);
    removePlaylistItemsAtIndexes(indexesOfPlaylistItems(toRemove), false);
    QLNIndexSet tail;
    // The count is read after the removal: with two items left and three to add, the range starts
    // at 2 and has length 3.
    if (!toAdd.isEmpty())
        tail.addIndexesInRange({quint64(playlistItemsCount()), quint64(toAdd.size())});
    insertPlaylistItems(toAdd, tail, false);
    for (const PlaylistItemRef& item : items())
        item->setReorderingIndex(order.value(item.get(), 0));
    sortPlaylistItemUsingReorderingIndex();
    if (wasEnabled)
        undo->enableUndoRegistration();
    // The item edits above ran without undo registration, so the change is reported to the
    // document explicitly.
    updateChangeCount(ChangeDone);
    return true;
}

QVariantMap Playlist::JSONDictionary() const
{
    QVariantMap j;
    if (!uniqueID().isEmpty())
        j.insert(QStringLiteral("unique_id"), uniqueID());
    // A null name is left out, whereas an empty one is written.
    if (!playlistDisplayName().isNull())
        j.insert(QStringLiteral("name"), playlistDisplayName());
    QVariantList list;
    for (const PlaylistItemRef& item : items())
        list.append(item->JSONDictionary());
    j.insert(QStringLiteral("items"), list);
    j.insert(QStringLiteral("loop"), loop());
    j.insert(QStringLiteral("chain"), chain());
    j.insert(QStringLiteral("duration"), duration());
    return j;
}

} // namespace engines
