#include "session/model/QLNSessionObjectFactory.h"

#include <mutex>

#include "playout/devices/QLNDeviceController.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/standins/QLNStandInInputEngine.h"
#include "session/standins/QLNStandInOutputEngine.h"

namespace
{

std::unique_ptr<QLNSessionObjectFactory>& installedFactory()
{
    static std::unique_ptr<QLNSessionObjectFactory> f = std::make_unique<QLNSessionObjectFactory>();
    return f;
}

} // namespace

QLNSessionObjectFactory& QLNSessionObjectFactory::shared()
{
    return *installedFactory();
}

void QLNSessionObjectFactory::install(std::unique_ptr<QLNSessionObjectFactory> factory)
{
    installedFactory() = factory ? std::move(factory) : std::make_unique<QLNSessionObjectFactory>();
}

std::unique_ptr<QLNEngineController>
QLNSessionObjectFactory::createEngineController(QLNVantrelSession* session)
{
    return std::make_unique<QLNEngineController>(session);
}

// Until the engines subsystem installs its factory, sessions record through the stand-ins.
std::unique_ptr<QLNVantrelInputEngine>
QLNSessionObjectFactory::createInputEngine(const QVariantMap& dictionary, QLNVantrelSession* session,
                                           QLNEngineController*)
{
    if (dictionary.value(InputUniqueID).toString().isEmpty())
        return nullptr;
    return std::make_unique<QLNStandInInputEngine>(dictionary, session);
}

std::unique_ptr<QLNVantrelInputEngine>
QLNSessionObjectFactory::createInputEngineWithInput(const QLNVideoInputRef& input, QLNVantrelSession* session,
                                                    QLNEngineController*)
{
    return input ? std::make_unique<QLNStandInInputEngine>(input, session) : nullptr;
}

std::unique_ptr<QLNVantrelOutputEngine>
QLNSessionObjectFactory::createOutputEngine(const QLNVideoOutputRef& output)
{
    return output ? std::make_unique<QLNStandInOutputEngine>(output) : nullptr;
}

std::unique_ptr<Playlist> QLNSessionObjectFactory::createPlaylist()
{
    return std::make_unique<Playlist>();
}

std::unique_ptr<ClipMarkersDocument> QLNSessionObjectFactory::createClipMarkersDocument()
{
    return std::make_unique<ClipMarkersDocument>();
}

std::unique_ptr<PlaylistPlaybackController> QLNSessionObjectFactory::createPlaylistPlaybackController()
{
    return std::make_unique<PlaylistPlaybackController>();
}

std::unique_ptr<QLNVantrelWindowController>
QLNSessionObjectFactory::createWindowController(QLNVantrelSession*)
{
    return std::make_unique<QLNVantrelWindowController>();
}

std::unique_ptr<MovieExportController> QLNSessionObjectFactory::createMovieExportController()
{
    return std::make_unique<MovieExportController>();
}

std::unique_ptr<ExportLocationsManager> QLNSessionObjectFactory::createExportLocationsManager()
{
    return std::make_unique<ExportLocationsManager>();
}

std::unique_ptr<RulesManager> QLNSessionObjectFactory::createRulesManager()
{
    return std::make_unique<RulesManager>();
}

VantrelApplication& QLNSessionObjectFactory::application()
{
    static VantrelApplication app;
    return app;
}

QLNVantrelAppDelegate& QLNSessionObjectFactory::appDelegate()
{
    static QLNVantrelAppDelegate delegate;
    return delegate;
}

SessionsController& QLNSessionObjectFactory::sessionsController()
{
    return QLNVantrelSessionsController::sharedController();
}

FinalCutProXUtility& QLNSessionObjectFactory::finalCutProXUtility()
{
    static FinalCutProXUtility utility;
    return utility;
}

QLNDeviceController& QLNSessionObjectFactory::deviceController()
{
    return QLNDeviceController::sharedDeviceController();
}
