// Playlists and their items: reading, the default player's commands, creation, update, deletion.
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/commands/QLNOperatorCommandSet.h"
#include "control/rest/QLNVantrelWebConnectionPrivate.h"
#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/Playlist.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "engines/playlists/VantrelPlaylistItem.h"

#include <QPointer>
#include <QUrl>

using namespace rest;

namespace
{

engines::PlaylistPlaybackController* defaultPlayer(QLNVantrelSession* session)
{
    return dynamic_cast<engines::PlaylistPlaybackController*>(session->defaultPlaylistPlaybackController());
}

bool playerHasOutput(engines::PlaylistPlaybackController* player)
{
    return player && player->outputEngine();
}

// Whether the item still belongs to the playlist (it may have been removed meanwhile).
bool contains(engines::Playlist* playlist, const engines::PlaylistItemRef& item)
{
    return playlist->indexOfPlaylistItem(item.get()) >= 0;
}

} // namespace

engines::Playlist* QLNVantrelWebConnection::playlistFromComponent(QLNVantrelSession* session,
                                                                  const QString& component) const
{
    if (const std::optional<qint64> index = indexFromComponent(component)) {
        if (*index == -1) {
            // The playlist the main window shows: asked of the window's command set on its thread.
            QString uniqueID;
            onMain([&] {
                if (QLNOperatorCommandSet* set = QLNOperatorCommandRegistry::frontCommandSet())
                    uniqueID = set->shownPlaylistUniqueID();
            });
            return uniqueID.isEmpty()
                       ? nullptr
                       : dynamic_cast<engines::Playlist*>(session->playlistWithUniqueID(uniqueID));
        }
        return dynamic_cast<engines::Playlist*>(session->playlistAtIndex(*index));
    }
    const QString name = QUrl::fromPercentEncoding(component.toUtf8());
    ::Playlist* found = session->playlistWithUniqueID(name);
    if (!found)
        found = session->playlistWithDisplayName(name);
    return dynamic_cast<engines::Playlist*>(found);
}

engines::PlaylistItemRef QLNVantrelWebConnection::itemFromComponent(engines::Playlist* playlist,
                                                                    const QString& component)
{
    if (const std::optional<qint64> index = indexFromComponent(component))
        return *index >= 0 ? playlist->playlistItemAtIndex(*index) : nullptr;
    const QString name = QUrl::fromPercentEncoding(component.toUtf8());
    engines::PlaylistItemRef item = playlist->playlistItemWithUniqueID(name);
    return item ? item : playlist->playlistItemWithName(name);
}

std::optional<qint64>
QLNVantrelWebConnection::potentialInsertionIndexInPathComponents(const QStringList& components, qsizetype at)
{
    if (at != components.size() - 1)
        return std::nullopt;
    return indexFromComponent(components.at(at));
}

QByteArray QLNVantrelWebConnection::responseForGETPlaylists()
{
    setOutgoingContentTypeStringForType(JSON);
    const Context c = context();
    const QStringList parts = pathComponents();
    if (!c.session)
        return result(false);
    if (parts.size() <= 1) {
        QVariantList list;
        for (::Playlist* p : c.session->playlists())
            if (auto* playlist = dynamic_cast<engines::Playlist*>(p))
                list << playlist->JSONDictionary();
        return json(list);
    }
    engines::Playlist* playlist = playlistFromComponent(c.session, parts.at(1));
    if (!playlist)
        return result(false);
    if (parts.size() == 2)
        return json(playlist->JSONDictionary());
    engines::PlaylistPlaybackController* player = defaultPlayer(c.session);
    QLNVantrelSession* session = c.session;
    QPointer<engines::Playlist> guardedPlaylist(playlist);
    const QString second = parts.at(2).toLower();
    if (second == QLatin1String("items")) {
        if (parts.size() == 3) {
            QVariantList list;
            for (const engines::PlaylistItemRef& item : playlist->items())
                list << item->JSONDictionary();
            return json(list);
        }
        const engines::PlaylistItemRef item = itemFromComponent(playlist, parts.at(3));
        if (!item)
            return result(false);
        if (parts.size() == 4)
            return json(item->JSONDictionary());
        if (!playerHasOutput(player))
            return result(false);
        const QString command = parts.at(4).toLower();
        if (command == QLatin1String("stop")) {
            if (player->currentPlaylistItem() != item)
                return result(false);
        } else if (command != QLatin1String("play") && command != QLatin1String("pause")) {
            return result(false);
        }
        dispatch::main()->async([session, guardedPlaylist, item, command] {
            if (!stillCurrent(session) || !guardedPlaylist || !contains(guardedPlaylist, item))
                return;
            engines::PlaylistPlaybackController* p = defaultPlayer(session);
            if (!playerHasOutput(p))
                return;
            const bool current = p->currentPlaylistItem() == item;
            if (command == QLatin1String("play")) {
                if (p->isPaused() && current)
                    p->resume();
                else
                    p->playClip(item);
            } else if (command == QLatin1String("pause")) {
                if (!current)
                    p->cueClip(item);
                else if (p->isPaused())
                    p->resume();
                else
                    p->pause();
            } else if (current) {
                p->stopPlayback();
            }
        });
        return result(true);
    }
    if (!playerHasOutput(player))
        return result(false);
    const QString command = second;
    const bool ownsCurrent = [&] {
        const engines::PlaylistItemRef current = player->currentPlaylistItem();
        return current && current->playlist() == playlist;
    }();
    if (command == QLatin1String("pause")) {
        if (!player->isPlayingOrPaused() && playlist->playlistItemsCount() == 0)
            return result(false);
    } else if (command == QLatin1String("stop") || command == QLatin1String("skip_previous") ||
               command == QLatin1String("skip_next")) {
        if (!ownsCurrent)
            return result(false);
    } else if (command != QLatin1String("play")) {
        return result(false);
    }
    dispatch::main()->async([session, guardedPlaylist, command] {
        if (!stillCurrent(session) || !guardedPlaylist)
            return;
        engines::PlaylistPlaybackController* p = defaultPlayer(session);
        if (!playerHasOutput(p))
            return;
        engines::Playlist* list = guardedPlaylist;
        if (command == QLatin1String("play")) {
            if (p->isPaused())
                p->resume();
            else if (!p->isPlaying())
                if (const engines::PlaylistItemRef first = list->firstPlaylistItem())
                    p->playClip(first);
        } else if (command == QLatin1String("pause")) {
            if (p->isPlayingOrPaused()) {
                if (p->isPaused())
                    p->resume();
                else
                    p->pause();
            } else if (const engines::PlaylistItemRef first = list->firstPlaylistItem()) {
                p->cueClip(first);
            }
        } else {
            const engines::PlaylistItemRef current = p->currentPlaylistItem();
            if (!current || current->playlist() != list)
                return;
            if (command == QLatin1String("stop"))
                p->stopPlayback();
            else if (command == QLatin1String("skip_previous"))
                p->skipToPrevious();
            else
                p->skipToNext();
        }
    });
    return result(true);
}

QByteArray QLNVantrelWebConnection::responseForPUTPlaylist()
{
    setOutgoingContentTypeStringForType(JSON);
    QString error;
    const std::optional<QVariantMap> dictionary = requestDictionary(&error);
    if (!dictionary)
        return result(false, error);
    const Context c = context();
    const QStringList parts = pathComponents();
    engines::Playlist* playlist = c.session ? playlistFromComponent(c.session, parts.value(1)) : nullptr;
    if (!playlist)
        return result(false, QStringLiteral("Playlist not found"));
    engines::PlaylistItemRef item;
    if (parts.size() > 2) {
        if (parts.at(2).toLower() != QLatin1String("items") || parts.size() < 4)
            return result(false, QStringLiteral("Bad request"));
        item = itemFromComponent(playlist, parts.at(3));
        if (!item)
            return result(false, QStringLiteral("Clip not found"));
    }
    bool success = false;
    QLNVantrelSession* session = c.session;
    QPointer<engines::Playlist> guarded(playlist);
    onMain([&] {
        if (!stillCurrent(session) || !guarded) {
            error = QStringLiteral("Playlist not found");
            return;
        }
        Error e;
        if (item) {
            if (!contains(guarded, item)) {
                error = QStringLiteral("Clip not found");
                return;
            }
            success = item->updateWithJSONDictionary(*dictionary, true, &e);
        } else {
            success = guarded->updateWithJSONDictionary(*dictionary, true, &e);
        }
        if (!success)
            error = e.localizedDescription();
    });
    return success ? result(true) : result(false, error);
}

QByteArray QLNVantrelWebConnection::responseForPOSTPlaylist()
{
    QString error;
    const std::optional<QVariantMap> dictionary = requestDictionary(&error);
    if (!dictionary)
        return result(false, error);
    const Context c = context();
    const QStringList parts = pathComponents();
    QLNVantrelSession* session = c.session;
    if (!session)
        return result(false, QStringLiteral("No current session found"));
    if (parts.size() <= 1) {
        Error e;
        std::unique_ptr<engines::Playlist> made = engines::Playlist::initWithJSONDictionary(*dictionary, &e);
        if (!made) {
            const QString text = e ? e.localizedDescription() : QString();
            return result(false, text.isEmpty() ? QStringLiteral("Cannot create playlist") : text);
        }
        auto pending = std::make_shared<std::unique_ptr<engines::Playlist>>(std::move(made));
        dispatch::main()->async([session, pending] {
            if (!stillCurrent(session) || !*pending)
                return;
            engines::Playlist* playlist = pending->get();
            session->addPlaylist(std::move(*pending));
            session->writePlaylist(playlist);
        });
        setOutgoingContentTypeStringForType(JSON);
        return result(true);
    }
    if (parts.size() < 3 || parts.at(2).toLower() != QLatin1String("items"))
        return result(false, QStringLiteral("Bad request"));
    engines::Playlist* playlist = playlistFromComponent(session, parts.at(1));
    if (!playlist)
        return result(false, QStringLiteral("Playlist not found"));
    qint64 index = playlist->playlistItemsCount();
    if (parts.size() > 3) {
        const std::optional<qint64> at = potentialInsertionIndexInPathComponents(parts, 3);
        if (!at)
            return result(false, QStringLiteral("Bad request"));
        index = *at;
    }
    if (index < 0 || index > playlist->playlistItemsCount())
        return result(false, QStringLiteral("Clip index out of bounds"));
    const QStringList keys = dictionary->keys();
    const auto shares = [&](const QSet<QString>& editable) {
        for (const QString& k : keys)
            if (editable.contains(k))
                return true;
        return false;
    };
    Error e;
    std::shared_ptr<engines::PlaylistItem> item;
    if (shares(engines::ExternalPlaylistItem::editableJSONKeys()))
        item = engines::PlaylistItem::itemWithJSONDictionary<engines::ExternalPlaylistItem>(*dictionary, true,
                                                                                            &e);
    else if (shares(engines::VantrelPlaylistItem::editableJSONKeys()))
        item = engines::PlaylistItem::itemWithJSONDictionary<engines::VantrelPlaylistItem>(*dictionary, true,
                                                                                           &e);
    else
        return result(false, QStringLiteral("Cannot create clip"));
    if (!item) {
        const QString text = e ? e.localizedDescription() : QString();
        return result(false, text.isEmpty() ? QStringLiteral("Cannot create clip") : text);
    }
    QPointer<engines::Playlist> guarded(playlist);
    dispatch::main()->async([session, guarded, item, index] {
        if (!stillCurrent(session) || !guarded)
            return;
        // The list may have shrunk meanwhile: the item then goes at the end.
        const qint64 at = std::min<qint64>(index, guarded->playlistItemsCount());
        guarded->insertPlaylistItems({item}, QLNIndexSet(at), false);
    });
    setOutgoingContentTypeStringForType(JSON);
    return result(true);
}

QByteArray QLNVantrelWebConnection::responseForDELETEPlaylist()
{
    setOutgoingContentTypeStringForType(JSON);
    const Context c = context();
    const QStringList parts = pathComponents();
    QLNVantrelSession* session = c.session;
    engines::Playlist* playlist = session ? playlistFromComponent(session, parts.value(1)) : nullptr;
    if (!playlist)
        return result(false, QStringLiteral("Playlist not found"));
    if (playlist->isPlaying())
        return result(false, QStringLiteral("Playlist is playing"));
    QPointer<engines::Playlist> guarded(playlist);
    if (parts.size() == 2) {
        if (session->playlistsCount() < 2)
            return result(false, QStringLiteral("Playlist cannot be deleted"));
        dispatch::main()->async([session, guarded] {
            if (!stillCurrent(session) || !guarded || guarded->isPlaying() || session->playlistsCount() < 2)
                return;
            session->removePlaylist(guarded);
        });
        return result(true);
    }
    if (parts.at(2).toLower() != QLatin1String("items") || parts.size() < 4)
        return result(false, QStringLiteral("Bad request"));
    const engines::PlaylistItemRef item = itemFromComponent(playlist, parts.at(3));
    if (!item)
        return result(false, QStringLiteral("Clip not found"));
    // The item is removed where it is when the main thread gets to it, and not at all when it
    // has gone: an index taken here may name another item by then.
    dispatch::main()->async([session, guarded, item] {
        if (!stillCurrent(session) || !guarded)
            return;
        const qsizetype at = guarded->indexOfPlaylistItem(item.get());
        if (at >= 0)
            guarded->removePlaylistItemsAtIndexes(QLNIndexSet(at), false);
    });
    return result(true);
}
