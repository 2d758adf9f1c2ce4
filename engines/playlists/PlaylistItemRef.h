#pragma once
// Items are shared: a playlist, an undo step that removed them, the playback controller and the
// playout engine's queued dictionaries (their "playlistItem" entry) may each hold one.
#include <QMetaType>
#include <memory>

#include "engines/playlists/PlaylistItem.h"

namespace engines
{
using PlaylistItemRef = std::shared_ptr<PlaylistItem>;
} // namespace engines

Q_DECLARE_METATYPE(engines::PlaylistItemRef)
