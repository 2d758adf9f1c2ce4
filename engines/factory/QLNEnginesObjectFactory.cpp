#include "engines/factory/QLNEnginesObjectFactory.h"

#include "engines/clips/ClipMarkersDocument.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/playlists/PlaylistPlaybackController.h"

namespace engines
{

std::unique_ptr<::QLNEngineController>
QLNEnginesObjectFactory::createEngineController(QLNVantrelSession* session)
{
    return std::make_unique<QLNEngineController>(session);
}

std::unique_ptr<::ClipMarkersDocument> QLNEnginesObjectFactory::createClipMarkersDocument()
{
    return std::make_unique<ClipMarkersDocument>();
std::unique_ptr<::Playlist> QLNEnginesObjectFactory::createPlaylist()
    return std::make_unique<Playlist>();
}

std::unique_ptr<::PlaylistPlaybackController> QLNEnginesObjectFactory::createPlaylistPlaybackController()
    return std::make_unique<PlaylistPlaybackController>();
}

std::unique_ptr<::QLNVantrelOutputEngine>
QLNEnginesObjectFactory::createOutputEngine(const QLNVideoOutputRef& output)
    return std::make_unique<QLNVantrelOutputEngine>(output);
}

void QLNEnginesObjectFactory::install()
{
    QLNSessionObjectFactory::install(std::make_unique<QLNEnginesObjectFactory>());
}

} // namespace engines
