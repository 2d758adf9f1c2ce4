#pragma once
// Makes the objects a session owns but that higher subsystems implement (engines, playlists,
// documents, players, window, exports). The application installs its factory at start; tests
// install fakes. Without one, the base classes are made (a session without engines or interface).
#include <QVariantMap>
#include <memory>

#include "session/model/ClipMarkersDocument.h"
#include "session/model/Playlist.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNFCPXInterchange.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"

class QLNDeviceController;
class QLNEngineController;

class QLNSessionObjectFactory
{
public:
    virtual ~QLNSessionObjectFactory() = default;

    // The installed factory (the default one until a factory is installed).
    static QLNSessionObjectFactory& shared();
    // Takes ownership; null restores the default. Install before creating sessions.
    static void install(std::unique_ptr<QLNSessionObjectFactory> factory);
    // What the default is: the base factory unless a program names another (a test program
    // recording without the engines subsystem names its stand-ins). Makes it the installed one.
    using DefaultMaker = std::unique_ptr<QLNSessionObjectFactory> (*)();
    static void setDefaultMaker(DefaultMaker maker);

    virtual std::unique_ptr<QLNEngineController> createEngineController(QLNVantrelSession* session);
    // From a saved engine dictionary; null when the dictionary describes no engine.
    virtual std::unique_ptr<QLNVantrelInputEngine> createInputEngine(const QVariantMap& dictionary,
                                                                     QLNVantrelSession* session,
                                                                     QLNEngineController* controller);
    // initWithInput:session:engineController: — for a device that appeared.
    virtual std::unique_ptr<QLNVantrelInputEngine>
    createInputEngineWithInput(const QLNVideoInputRef& input, QLNVantrelSession* session,
                               QLNEngineController* controller);
    // initWithOutputDevice:
    virtual std::unique_ptr<QLNVantrelOutputEngine> createOutputEngine(const QLNVideoOutputRef& output);
    virtual std::unique_ptr<Playlist> createPlaylist();
    virtual std::unique_ptr<ClipMarkersDocument> createClipMarkersDocument();
    virtual std::unique_ptr<PlaylistPlaybackController> createPlaylistPlaybackController();
    virtual std::unique_ptr<QLNVantrelWindowController> createWindowController(QLNVantrelSession* session);
    virtual std::unique_ptr<MovieExportController> createMovieExportController();
    virtual std::unique_ptr<ExportLocationsManager> createExportLocationsManager();
    virtual std::unique_ptr<RulesManager> createRulesManager();
    virtual VantrelApplication& application();
    virtual QLNVantrelAppDelegate& appDelegate();
    // QLNVantrelSessionsController's shared instance unless a test installs another.
    virtual SessionsController& sessionsController();
    // The interchange models; none until subsystem 10 installs them (the export then fails).
    virtual FCPXInterchange* fcpxInterchange() { return nullptr; }
    virtual FinalCutProXUtility& finalCutProXUtility();
    // The device registry sessions observe unless given one: the shared device controller.
    virtual QLNDeviceController& deviceController();
};
