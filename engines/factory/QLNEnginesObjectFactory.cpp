/*
 * Makes the engines subsystem's own controller, clip markers document, playlist objects and input
 * and output engines for the session, each returned in a unique_ptr that the caller owns. The
 * input engine calls check their argument first and give null when there is no input to work with;
 * the others construct at once.
 */
#include "engines/factory/QLNEnginesObjectFactory.h"

#include "engines/clips/ClipMarkersDocument.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/input/QLNVantrelInputEngine.h"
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
}

std::unique_ptr<::Playlist> QLNEnginesObjectFactory::createPlaylist()
{
    return std::make_unique<Playlist>();
}

std::unique_ptr<::PlaylistPlaybackController> QLNEnginesObjectFactory::createPlaylistPlaybackController()
{
    return std::make_unique<PlaylistPlaybackController>();
}

std::unique_ptr<::QLNVantrelOutputEngine>
QLNEnginesObjectFactory::createOutputEngine(const QLNVideoOutputRef& output)
{
    return std::make_unique<QLNVantrelOutputEngine>(output);
}

std::unique_ptr<::QLNVantrelInputEngine>
QLNEnginesObjectFactory::createInputEngine(const QVariantMap& dictionary, QLNVantrelSession* session,
                                           ::QLNEngineController* controller)
{
    // A missing key gives an invalid QVariant whose string is empty, so a dictionary without the
    // ID and one with a blank ID are both refused.
    if (dictionary.value(QStringLiteral("InputUniqueID")).toString().isEmpty())
        return nullptr;
    return std::make_unique<QLNVantrelInputEngine>(dictionary, session, controller);
}

std::unique_ptr<::QLNVantrelInputEngine>
QLNEnginesObjectFactory::createInputEngineWithInput(const QLNVideoInputRef& input, QLNVantrelSession* session,
                                                    ::QLNEngineController* controller)
{
    // The null check comes before construction, so the engine's constructor is not run with an
    // empty reference.
    return input ? std::make_unique<QLNVantrelInputEngine>(input, session, controller) : nullptr;
}

void QLNEnginesObjectFactory::install()
{
    // The base class must be named here, because this class's own install hides the one that takes
    // a factory.
    QLNSessionObjectFactory::install(std::make_unique<QLNEnginesObjectFactory>());
}

} // namespace engines
