/*
 * Holds the process-wide factory that sessions ask for their collaborators, with base
 * implementations that answer when nothing richer is installed. shared() reads a single slot,
 * filled on first use by calling the current default maker; install() and setDefaultMaker()
 * replace its contents. The create functions give the caller ownership of a new object, or null
 * for input and output engines, while the accessors at the end return references to shared objects
 * the caller does not own. The slot has no lock, so replacing the factory must not overlap with
 * its use on another thread.
 */
#include "session/model/QLNSessionObjectFactory.h"

#include <mutex>

#include "playout/devices/QLNDeviceController.h"
#include "session/controller/QLNVantrelSessionsController.h"

namespace
{

std::unique_ptr<QLNSessionObjectFactory> makeBaseFactory()
{
    return std::make_unique<QLNSessionObjectFactory>();
}

QLNSessionObjectFactory::DefaultMaker& defaultMaker()
{
    // A function-local static is initialised on first call, so the maker is ready even if another
    // static's constructor asks for a factory early.
    static QLNSessionObjectFactory::DefaultMaker maker = &makeBaseFactory;
    return maker;
}

std::unique_ptr<QLNSessionObjectFactory>& installedFactory()
{
    // Only the first call runs the maker here. Later calls return the same slot whatever the maker
    // has become, which is why setDefaultMaker assigns the slot as well.
    static std::unique_ptr<QLNSessionObjectFactory> f = defaultMaker()();
    return f;
}

} // namespace

QLNSessionObjectFactory& QLNSessionObjectFactory::shared()
{
    return *installedFactory();
}

void QLNSessionObjectFactory::install(std::unique_ptr<QLNSessionObjectFactory> factory)
{
    // The assignment destroys the factory held before, so a reference kept from shared() dangles
    // afterwards and must be fetched again.
    installedFactory() = factory ? std::move(factory) : defaultMaker()();
}

void QLNSessionObjectFactory::setDefaultMaker(DefaultMaker maker)
{
    // Stored first because the next statement calls it. If the slot was never used, the maker runs
    // twice, once to initialise it and once for the value assigned.
    defaultMaker() = maker ? maker : &makeBaseFactory;
    installedFactory() = defaultMaker()();
}

std::unique_ptr<QLNEngineController>
QLNSessionObjectFactory::createEngineController(QLNVantrelSession* session)
{
    return std::make_unique<QLNEngineController>(session);
}

// The engines are the engines subsystem's (its factory); without it a session has none.
std::unique_ptr<QLNVantrelInputEngine>
QLNSessionObjectFactory::createInputEngine(const QVariantMap&, QLNVantrelSession*, QLNEngineController*)
{
    return nullptr;
}

std::unique_ptr<QLNVantrelInputEngine>
QLNSessionObjectFactory::createInputEngineWithInput(const QLNVideoInputRef&, QLNVantrelSession*,
                                                    QLNEngineController*)
{
    return nullptr;
}

std::unique_ptr<QLNVantrelOutputEngine> QLNSessionObjectFactory::createOutputEngine(const QLNVideoOutputRef&)
{
    return nullptr;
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
    // The session is not passed on to the controller here.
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
    // One object per process, not per factory: it outlives a replaced factory, and derived
    // factories that keep this base version share it.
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
