// The session's life, its package folder, playlists and players.
#include "session/model/QLNVantrelSession.h"

#include "core/identifiers/GenerateUniqueID.h"
#include "core/log/QLNLogController.h"
#include "core/text/StringAdditions.h"
#include "platform/devices/QLNVideoInput.h"
#include "platform/devices/QLNVideoOutput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/model/QLNEngineArrayController.h"
#include "session/model/QLNSessionBreadcrumbs.h"
#include "session/model/QLNSessionMailbox.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <utility>

namespace
{

// Thin wrapper round the shared log controller, so the calls below need not fetch it. The last
// argument stays false in ordinary lines; a configuration that can't be written or moved aside
// passes true.
void logLine(const QString& text, qint64 level, bool show = false)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

// Puts quotation marks round a name or path for log lines, so an empty value still shows as a pair
// of marks. Marks inside the text are not escaped, so the result is for reading, not for parsing.
QString quoted(const QString& s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

} // namespace

// Builds a session that has no folder yet: settings come from the user defaults, then one player,
// the engine controller and the managers are made. The package itself arrives later, through
// openPackage or createPackageAtURL.
QLNVantrelSession::QLNVantrelSession(QObject* parent) : QObject(parent)
{
    // The static flag makes the registration run once per process, even if two threads construct
    // sessions together. It has to come before the reads below, which would otherwise miss the
    // registered fallback values.
    static std::once_flag registered;
    std::call_once(registered, [] { registerDefaults(UserDefaults::standardUserDefaults()); });
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QLNSessionObjectFactory& factory = QLNSessionObjectFactory::shared();

    // The two clocks are read back to back, so the pair describes nearly the same moment on both.
    m_CFCreationDate = wallClockNow();
    m_CACreationDate = mediaClockNow();

    m_loopRecording = defaults.value(DefaultLoopRecording).toBool();
    m_warnAboutRemainingDiskSpace = defaults.value(DefaultWarnAboutDiskSpace).toBool();
    m_incomingTCIsHalfSourceFrameRate = defaults.value(DefaultIncomingTCIsHalfSourceFrameRate).toBool();
    m_presetDuration = defaults.value(DefaultDuration).toDouble();
    m_overridenColorSpace = defaults.value(DefaultOverridenColorSpace).toLongLong();

    // A stored mode the device layer no longer knows would leave the session without one (and
    // the loop length dividing by a missing frame duration): fall back to the default mode.
    QLNDisplayModeRef mode;
    // The stored dictionary wins over the stored name. If the dictionary is there but yields no
    // mode, the name is not tried: the default mode is used directly and the log says so.
    const QVariant storedMode = defaults.value(DefaultVideoMode);
    const QVariant storedName = defaults.value(DefaultVideoModeName);
    if (storedMode.typeId() == QMetaType::QVariantMap) {
        mode = QLNDisplayMode::displayModeWithDictionary(storedMode.toMap());
        if (!mode)
            logLine(QStringLiteral("Unknown default video mode %1, using %2")
                        .arg(storedMode.toMap().value(QLNDisplayModeNameKey).toString(),
                             QLNDisplayMode::defaultDisplayMode()->name()),
                    1);
    } else if (storedName.typeId() == QMetaType::QString) {
        mode = QLNDisplayMode::displayModeWithName(storedName.toString());
        if (!mode)
            logLine(QStringLiteral("Unknown default video mode %1, using %2")
                        .arg(storedName.toString(), QLNDisplayMode::defaultDisplayMode()->name()),
                    1);
    }
    setVideoMode(mode ? mode : QLNDisplayMode::defaultDisplayMode());

    setNumberOfAudioChannels(uint32_t(defaults.value(DefaultNumberOfAudioChannels).toUInt()),
                             uint32_t(defaults.value(DefaultBitsPerAudioChannel).toUInt()));
    setInputsTimecodeSourceType(defaults.value(DefaultTimecodeSourceType).toLongLong());

    // This player is the first one added, and defaultPlaylistPlaybackController returns the front
    // of the list, so Player_1 is the default. Its ID is fixed, so
    // playlistPlaybackControllerWithUniqueID finds it in every session.
    auto player = factory.createPlaylistPlaybackController();
    player->setDisplayName(QStringLiteral("Player 1"));
    player->setUniqueID(QStringLiteral("Player_1"));
    addPlaylistPlaybackController(std::move(player));
    m_movieExportController = factory.createMovieExportController();

    for (QLNTimeFormatter* f :
         {&m_timeFormatterWithOffset, &m_timeFormatterWithoutOffset, &m_frameTimeFormatter}) {
        f->setBelowMinimumString(QString());
    }
    m_timeFormatterWithOffset.setFormat(QLNTimeFormatter::Timecode);
    m_timeFormatterWithOffset.setAllowsTimesPast24Hours(false);
    m_timeFormatterWithoutOffset.setFormat(QLNTimeFormatter::Timecode);
    m_timeFormatterWithoutOffset.setAllowsTimesPast24Hours(false);
    m_frameTimeFormatter.setFormat(QLNTimeFormatter::Elapsed);
    m_frameTimeFormatter.setAllowsTimesPast24Hours(true);

    // Holders of the shared token can outlive the session: the QPointer inside turns null once the
    // session object is destroyed, so they can test it instead of keeping a bare pointer.
    m_selfToken = std::make_shared<const QPointer<QLNVantrelSession>>(this);
    m_mailbox = QLNSessionMailbox::create();
    m_engineController = factory.createEngineController(this);
    // The lambda asks for the engine list anew at each call, so the array controller keeps no copy
    // that could go stale. The pointers it hands on are not owned by it. The outputs controller
    // below works the same way.
    m_inputsArrayController = std::make_unique<QLNEngineArrayController>([this] {
        QList<QObject*> out;
        for (QLNVantrelInputEngine* e : inputEngines())
            out.append(e);
        return out;
    });
    m_outputsArrayController = std::make_unique<QLNEngineArrayController>([this] {
        QList<QObject*> out;
        for (QLNVantrelOutputEngine* e : outputEngines())
            out.append(e);
        return out;
    });
    QLNTimecodeSource* history = &m_engineController->timecodeSource();
    connect(history, &QLNTimecodeSource::framesPerSecondChanged, this,
            &QLNVantrelSession::onTimecodeRateOrDropChanged);
    connect(history, &QLNTimecodeSource::dropFrameChanged, this,
            &QLNVantrelSession::onTimecodeRateOrDropChanged);
    // The connections above report later changes only, so the handler is run once by hand to take
    // in the values the timecode source already has.
    onTimecodeRateOrDropChanged();

    m_sessionMulticamUniqueID = GenerateUniqueID::generateUniqueID();
    m_fcpxEportEventUniqueID = GenerateUniqueID::generateUniqueID();
    m_videoPresetName = defaults.value(DefaultCodec).toString();
    m_levelA = defaults.value(DefaultIsLevelA).toBool();
    m_exportLocationsManager = factory.createExportLocationsManager();
    m_rulesManager = factory.createRulesManager();

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The callback captures this, so the observer must end before the session does. Both
    // closeSession and the destructor reset it for that reason.
    m_tcChangeObserver = ScopedObserver(
        center, center.addObserver(UserDefaultTimecodeSettingsChanged, nullptr,
                                   [this](const Notification&) { timecodeSettingsChanged(); }));
}

// Tears the session down whether or not closeSession ran first. After a close the engine lists are
// already empty, so the loops over them do nothing; without one, this is where engines, devices
// and unsaved playlists are dealt with.
QLNVantrelSession::~QLNVantrelSession()
{
    // Observers of the current session hear that it goes while all of it still stands.
    QLNSessionObjectFactory::shared().sessionsController().sessionWillBeDestroyed(this);
    // The window's viewers hold the engines: they let go while every engine still stands.
    m_windowController.reset();
    // The controller's loop reads the session: it ends before anything of the session goes.
    if (m_engineController)
        m_engineController->setSession(nullptr);
    // An engine may outlive the session (a viewer or the render loop still holds it), and a
    // writer's last frames still reach its work queue, which reads the session: as closing does,
    // the engines let go of it first, then their queues finish what may still have read it.
    {
        std::lock_guard g(m_outputEnginesLock);
        for (auto& e : m_outputEngines)
            e->setSession(nullptr);
    }
    // Works on a copied list of references, which keeps every input engine alive through both
    // loops below. Letting go and waiting are separate loops, so no engine still points at the
    // session while another one's queue is being waited for.
    const std::vector<QLNVantrelInputEngineRef> engines = inputEngineRefs();
    for (const QLNVantrelInputEngineRef& e : engines) {
        e->setSession(nullptr);
        // The controller is a member: it goes right after this body.
        e->forgetEngineController();
    }
    for (const QLNVantrelInputEngineRef& e : engines)
        e->syncWithWorkQueue();
    stopPerformanceIndicatorTimer();
    devicesCategoryDealloc();
    m_mailbox->close();
    m_tcChangeObserver.reset();
    // The lock is held to the end of the body. Playlists with unsaved changes are written first,
    // then the players drop their playlists while those objects still exist.
    std::lock_guard g(m_playlistsLock);
    for (auto& p : m_playlists)
        if (p->hasUnautosavedChanges())
            p->saveDocument();
    {
        std::lock_guard lp(m_playlistPlaybackControllersLock);
        for (auto& c : m_playlistPlaybackControllers)
            c->setPlaylist(nullptr);
    }
    if (m_inputsTimecodeSource)
        m_inputsTimecodeSource->stop();
}

// The caller gets a session even when reading the package fails; the failure is reported through
// error alone. When this returns, the last part of the opening is still queued on the main queue,
// as finishOpening.
std::unique_ptr<QLNVantrelSession> QLNVantrelSession::openSession(const QUrl& url, Error* error,
                                                                  const QVariantMap& options)
{
    QLNSessionObjectFactory::shared().application().emitDebugLog(
        QStringLiteral("Opening Session at URL %1").arg(url.toLocalFile()), true);
    auto session = std::make_unique<QLNVantrelSession>();
    session->openPackage(url, error, options);
    return session;
}

// Reads the configuration, sets URL, name and mode, then rebuilds engines, timecode history,
// markers and playlists from it. A configuration that can't be read skips the rebuilding but still
// leaves a session with its URL and mode set. Devices are not touched here; finishOpening does
// that.
void QLNVantrelSession::openPackage(const QUrl& url, Error* error, const QVariantMap& options)
{
    QLNSessionObjectFactory& factory = QLNSessionObjectFactory::shared();
    const QString configPath = QDir(url.toLocalFile()).filePath(kConfigFileName);
    Error firstError;
    QVariant config = PropertyList::readFile(configPath, &firstError);
    // A property list may parse well and still have an array or a string at its root. That counts
    // as corrupt, so the code below can rely on a map, and the existing file is treated as
    // damaged.
    if (config.isValid() && config.typeId() != QMetaType::QVariantMap) {
        config = QVariant();
        firstError = Error::make(PropertyListErrorDomain, PropertyList::ReadCorrupt,
                                 QStringLiteral("The session configuration is not a dictionary"));
    }
    const bool readable = config.isValid();
    // A file that is there but does not read is kept: the next save would replace it by one
    // listing no engine.
    m_configurationDamaged = !readable && QFileInfo::exists(configPath);

    // While this flag is set, saveConfig returns at once, so engines added below can't cause a
    // half-rebuilt configuration to be written. finishOpening clears it.
    setReopeningSession(true);
    setSessionURL(url);
    QString name = QFileInfo(url.toLocalFile()).fileName();
    // Removes the extension together with its dot, hence the extra 1: with a four-letter
    // extension, five characters go. A folder without the extension keeps its whole name.
    if (name.endsWith(QLatin1Char('.') + kPackageExtension))
        name.chop(kPackageExtension.size() + 1);
    setSessionDisplayName(name);
    uint64_t mode = Archive;
    // A stated "Resume", either way, is the opener's answer: the question is not asked again.
    m_resumeAnswered = options.contains(Resume);
    // FakeLive is tested first and so wins if both options are true. With neither, or with Resume
    // stated as false, the session opens in Archive.
    if (options.value(FakeLive).toBool())
        mode = FakeLiveMode;
    else if (options.value(Resume).toBool())
        mode = Live;
    // Tells saveConfig whether it may write. Of the three modes only Live allows it, so a package
    // opened as Archive or FakeLiveMode keeps its configuration file until goBackToLive is called.
    m_recordsPackage = mode == Live;
    m_toldConfigurationNotSaved = false;
    setMode(mode);

    // Atomic because several loading tasks may set it at once. It lives on this stack frame and
    // the tasks hold a reference to it, so the function must not leave before they have ended.
    std::atomic<bool> saveNeeded{false};
    Error lastError = firstError;
    if (readable) {
        const QVariantMap map = config.toMap();
        applyConfiguration(map);

        // Frame indexes load in parallel, one task per engine; opening waits for all of them.
        dispatch::Group loads;
        const QVariantList engines = map.value(Engines).toList();
        for (const QVariant& e : engines) {
            // Entries that are not dictionaries, and those the factory makes no engine from, are
            // skipped, so one bad entry does not stop the others from loading.
            if (e.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap dict = e.toMap();
            auto engine = factory.createInputEngine(dict, this, m_engineController.get());
            if (!engine)
                continue;
            // The raw pointer is taken before ownership moves into the session, and is used
            // afterwards by the enabling call and the loading task.
            QLNVantrelInputEngine* raw = engine.get();
            raw->setLoopDurationInFrames(loopDurationInFrames());
            addInputEngine(std::move(engine));
            if (dict.value(Enabled).toBool())
                enableInputEngine(raw, false);
            loads.async(dispatch::global(dispatch::Priority::High), [raw, &saveNeeded] {
                const QUrl before = raw->timeStampedFramesURL();
                if (before.isEmpty())
                    return;
                // Loading may leave the engine with another URL for its frame index. The saved
                // configuration then names the old one, so a save is asked for once the opening is
                // over.
                raw->loadTimeStampedFramesFromFile();
                if (raw->timeStampedFramesURL() != before)
                    saveNeeded = true;
            });
        }
        // The frames are read right below, and the tasks refer to a local variable, so both need
        // this wait.
        loads.wait(dispatch::kForever);

        // The timecode history, in frame-number order, and drop frame from the newest frame. Each
        // value carries its frame's time stamp and its input's place: where inputs disagree on
        // timecode, the table keeps the first input's frame, as while recording.
        std::vector<std::pair<QLNTimeValue, uint32_t>> all;
        std::optional<QLNTimeStampedFrame> newest;
        const QList<QLNVantrelInputEngine*> loaded = inputEngines();
        for (qsizetype i = 0; i < loaded.size(); ++i) {
            for (const QLNTimeStampedFrame& f : loaded[i]->timeStampeFrames()) {
                if (!f.smpteTimecode.isValid())
                    continue; // a frame without timecode has no place in the table
                // The timecode is copied and the copy gets the frame's own time stamp, which leads
                // from a timecode back to the recorded frame. The loop index is its rank, so the
                // first input has rank 0.
                QLNTimeValue v = f.smpteTimecode;
                v.setTimestamp(f.timeStamp);
                all.emplace_back(v, uint32_t(i));
            }
            const auto last = loaded[i]->lastFrame();
            if (last && (!newest || last->timeStamp > newest->timeStamp))
                newest = last;
        }
        // The sort must be stable: values were gathered input by input, so equal frame numbers
        // stay in input order. If inputs 0 and 1 both hold frame 1500, input 0's entry is added to
        // the table first.
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return a.first.frameNumber() < b.first.frameNumber();
        });
        QLNTimecodeSource& history = m_engineController->timecodeSource();
        for (const auto& [v, rank] : all)
            history.addSMPTEValue(v, rank);
        // Newest is the last frame with the greatest time stamp over all inputs. With no recorded
        // frame at all, drop frame is set to false.
        history.setDropFrame(newest ? newest->smpteTimecode.isDropFrame() : false);

        auto doc = factory.createClipMarkersDocument();
        Error docError;
        // A markers document that can't be read is dropped, not kept half loaded, and its error
        // becomes the one reported. Playlists and outputs are still loaded after it.
        if (doc->readFromURL(m_clipsAndMarkersURL, ClipMarkersDocument::fileType(), &docError)) {
            doc->setSession(this);
            m_clipsAndMarkersDocument = std::move(doc);
        } else {
            lastError = docError;
        }

        loadPlaylistsFromSession();
        // The output dictionaries are only stored here; no output engine is created in this
        // method.
        for (const QVariant& o : map.value(Outputs).toList())
            if (o.typeId() == QMetaType::QVariantMap)
                m_enabledOutputsInfoDictionaries.append(o.toMap());
    }

    logSessionConfigurationWithContext(QStringLiteral("opened"));
    if (!lastError.isNull())
        setError(error, lastError);

    // Copied to a plain bool because the block runs after this function, and its atomic, are gone.
    // The QPointer covers the other case: a session destroyed before the main queue gets to the
    // block is left alone.
    const bool save = saveNeeded;
    dispatch::main()->async([self = QPointer<QLNVantrelSession>(this), save] {
        if (self)
            self->finishOpening(save);
    });
}

// Second half of the opening, run on the main queue once the caller has its session. Devices are
// bound and the pods layout restored before saving is allowed again.
void QLNVantrelSession::finishOpening(bool saveNeeded)
{
    // Still reopening: engines bound again to their devices do not rewrite their saved output
    // information while they are enabled from it.
    devicesCategoryInit();
    restorePodsConfiguration();
    if (!m_podsSelectedLayoutUniqueID.isEmpty()) {
        // The notification carries the address of this local copy, which ends with the block, so
        // observers have to read the string during the call and not keep the pointer.
        const QString id = m_podsSelectedLayoutUniqueID;
        NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, &id);
    }
    // Has to come before the save below, since saveConfig does nothing while the session counts as
    // reopening.
    setReopeningSession(false);
    if (saveNeeded)
        saveConfig();
}

// Makes the folder on the calling thread and does the rest on the main queue, waiting for it. A
// folder that already exists counts as created. Even on failure the session switches to Live, but
// it then has no URL from here and nothing is written.
bool QLNVantrelSession::createPackageAtURL(const QUrl& url, Error* error)
{
    const QString path = url.toLocalFile();
    const bool created = QDir().mkpath(path);
    dispatch::main()->sync([&] {
        if (created) {
            // The URL comes first because it sets the paths of the playlists folder and the
            // markers file, which the next two calls use.
            setSessionURL(url);
            createClipMarkersDocument();
            createPlaylistDirectory();
            saveConfig();
            QLNSessionObjectFactory::shared().sessionsController().updateLastOpenSession(this);
        }
        setMode(Live);
        logSessionConfigurationWithContext(QStringLiteral("created"));
    });
    if (!created) {
        // mkpath gives no reason for a failure, so the error is built by hand: the text names the
        // last path component and the full path goes into the user info.
        Error e = Error::make(QStringLiteral("NSCocoaErrorDomain"), 513,
                              QStringLiteral("The folder \u201c%1\u201d couldn\u2019t be created.")
                                  .arg(QFileInfo(path).fileName()));
        e.userInfo().insert(NSFilePathErrorKey, path);
        setError(error, e);
    }
    return created;
}

// Safe to call repeatedly: a second call keeps the window controller that exists.
void QLNVantrelSession::makeWindowController()
{
    if (m_windowController)
        return;
    m_windowController = QLNSessionObjectFactory::shared().createWindowController(this);
    m_windowController->setSession(this);
    emit windowControllerChanged();
    // Connected last, so a layout selected while the window takes on its session does not trigger
    // a save. An empty ID is ignored, which keeps the last real layout in the configuration.
    connect(m_windowController.get(), &QLNVantrelWindowController::selectedPodsLayoutUniqueIDChanged, this,
            [this](const QString& id) {
                if (id.isEmpty())
                    return;
                m_podsSelectedLayoutUniqueID = id;
                saveConfig();
            });
}

// Writes the configuration on the main queue and waits for it. Reopening, a missing URL, an open
// batch, a playback-only session or a damaged file that can't be moved each stop the write.
void QLNVantrelSession::saveConfig()
{
    if (m_reopeningSession || m_sessionURL.isEmpty())
        return;
    dispatch::main()->sync([this] {
        // The same test as above, repeated because the state may have changed between the call and
        // the moment the main queue runs the block.
        if (m_reopeningSession || m_sessionURL.isEmpty())
            return;
        if (m_saveBatchDepth > 0) {
            m_saveBatchPending = true;
            return;
        }
        if (!m_recordsPackage) {
            // exchange returns the old value while setting the new one, so the first refused save
            // logs the message and later ones stay quiet. openPackage resets the flag.
            if (!std::exchange(m_toldConfigurationNotSaved, true))
                logLine(QStringLiteral("Session: %1 is open for playback only: its configuration file "
                                       "stays as the recording left it")
                            .arg(quoted(path())),
                        2);
            return;
        }
        keepDamagedConfigurationAside();
        if (m_configurationDamaged)
            return; // could not be moved aside: not replaced either
        // A failed write is logged and not thrown or returned, so callers don't learn of it.
        // m_saveCount rises on success alone.
        Error e;
        if (!PropertyList::writeFile(QDir(path()).filePath(kConfigFileName), dictionaryRepresentation(), &e))
            logLine(e.localizedDescription(), 0, true);
        else
            ++m_saveCount;
    });
}

// While a batch object lives, saves are noted instead of written, so a run of changes costs one
// write. Batches nest: the depth counts how many are open.
QLNVantrelSession::SaveBatch::SaveBatch(QLNVantrelSession& session) : m_session(session)
{
    ++m_session.m_saveBatchDepth;
}

// With two nested batches and three saves asked for inside, the inner destructor lowers the depth
// from 2 to 1 and returns; the outer one reaches 0 and writes once. If no save was asked for,
// nothing is written.
QLNVantrelSession::SaveBatch::~SaveBatch()
{
    if (--m_session.m_saveBatchDepth > 0 || !m_session.m_saveBatchPending)
        return;
    // Cleared before the save, so the next batch starts without a leftover request.
    m_session.m_saveBatchPending = false;
    m_session.saveConfig();
}

// Renames a configuration that could not be read, so that saveConfig may write a new one. The flag
// is the result: it stays true if the rename fails, and saveConfig then leaves the file in place.
void QLNVantrelSession::keepDamagedConfigurationAside()
{
    if (!m_configurationDamaged)
        return;
    const QDir dir(path());
    const QString from = dir.filePath(kConfigFileName);
    // If the file has gone in the meantime there is nothing left to protect, and saving may go on.
    if (!QFileInfo::exists(from)) {
        m_configurationDamaged = false;
        return;
    }
    // An earlier damaged file is never overwritten: the next free name.
    QString to = dir.filePath(kCorruptConfigFileName);
    // The plain name is tried first, then the name followed by 2, 3 and so on until one is unused.
    // With the plain name and number 2 taken, the file becomes number 3.
    for (int n = 2; QFileInfo::exists(to); ++n)
        to = dir.filePath(QStringLiteral("%1 %2").arg(kCorruptConfigFileName).arg(n));
    if (QFile::rename(from, to)) {
        logLine(QStringLiteral("Session: the damaged configuration was kept as %1").arg(quoted(to)), 1);
        m_configurationDamaged = false;
    } else {
        logLine(QStringLiteral(
                    "Session: the damaged configuration %1 could not be moved aside; not saving over it")
                    .arg(quoted(from)),
                0, true);
    }
}

// Ends a live recording and turns the session into an archive at its start. Any other mode,
// FakeLiveMode included, returns without effect, so calling it twice does no harm.
void QLNVantrelSession::stopAndArchive()
{
    if (m_mode != Live)
        return;
    QLNSessionBreadcrumbs::shared().leaveBreadcrumb(
        QStringLiteral("Stop and archive session %1").arg(quoted(m_sessionDisplayName)),
        breadCrumbMetadata());
    logLine(QStringLiteral("STOPPING and ARCHIVING session ") + quoted(path()), 2);
    for (QLNVantrelInputEngine* engine : inputEngines()) {
        // Recording is stopped before the input that feeds it.
        engine->stopRecording();
        engine->stopInputWithReason(QStringLiteral("Archiving Session"));
    }
    // Playback is halted before the mode changes, and the position is moved to the start once the
    // session is an archive.
    m_engineController->setPlaybackRate(0);
    setMode(Archive);
    m_engineController->setSessionCurrentTimeStamp(0);
    m_engineController->gotoStart();
}

void QLNVantrelSession::goBackToLive()
{
    // Set before the mode change, so saves made from here on reach the file, even in a package
    // that was opened for playback only.
    m_recordsPackage = true;
    setMode(Live);
    // Binds the input engines to their devices again, which starts the enabled ones.
    if (m_deviceObservationStarted)
        handleInputsConnection(deviceController().availableInputs());
    m_engineController->gotoLive();
}

// Ends the session step by step while its objects still exist; the order matters. The
// configuration is saved first because the engine lists are emptied further down, and a later save
// would describe a session without engines.
void QLNVantrelSession::closeSession()
{
    logLine(QStringLiteral("Session: Closing session ") + quoted(m_sessionDisplayName), 2);
    m_closingSession = true;
    saveConfig();
    // The recordings end first: their writers finish the files while the outputs and devices
    // below stop (an output's stop can take seconds under load), rather than recording on.
    {
        std::lock_guard g(m_enginesLock);
        for (auto& e : m_inputEngines)
            e->stopRecording();
    }
    devicesCategoryDealloc();
    m_tcChangeObserver.reset();
    if (m_virtualOutputEngine)
        m_virtualOutputEngine->stopOutputWithReason(QStringLiteral("Closing session"));
    // All signals from the window to the session are cut before the engines go, so a layout change
    // during closing can't reach the saving lambda set up in makeWindowController.
    if (m_windowController) {
        disconnect(m_windowController.get(), nullptr, this, nullptr);
        m_windowController->sessionWillCloseEngines();
    }
    {
        std::lock_guard g(m_playlistPlaybackControllersLock);
        for (auto& c : m_playlistPlaybackControllers)
            c->stopPlayback();
    }
    stopPerformanceIndicatorTimer();
    m_engineController->setStopRequested(true);
    {
        std::lock_guard g(m_playlistsLock);
        // Playlists are saved if needed, closed and cut off from the session, but stay in the
        // list; the objects go with the session.
        for (auto& p : m_playlists) {
            if (p->hasUnautosavedChanges())
                p->writeToURL(p->fileURL(), Playlist::fileType(), nullptr);
            p->close();
            p->setSession(nullptr);
        }
    }
    m_movieExportController->terminate();
    if (m_clipsAndMarkersDocument) {
        if (m_clipsAndMarkersDocument->hasUnautosavedChanges())
            m_clipsAndMarkersDocument->saveDocument();
        m_clipsAndMarkersDocument->close();
        m_clipsAndMarkersDocument->setSession(nullptr);
    }
    // Observers of the lists read the selection while the engines go: clear it first.
    m_engineController->setSelectedOutputEngine(nullptr);
    {
        // Outputs are closed and dropped before inputs, because an output can have an input engine
        // as its source.
        std::lock_guard g(m_outputEnginesLock);
        for (auto& e : m_outputEngines) {
            e->closeWithReason(QStringLiteral("Closing session"));
            e->setSession(nullptr);
        }
        m_outputEngines.clear();
    }
    {
        std::lock_guard g(m_enginesLock);
        for (auto& e : m_inputEngines) {
            e->closeWithReason(QStringLiteral("Closing session"));
            e->setSession(nullptr);
        }
        m_inputEngines.clear();
    }
    // Sent after both locks are released and both lists are empty, so a receiver that asks for the
    // engines sees the final state.
    emit engineListsChanged();
    rearrangeInputs();
    rearrangeOutputs();
    m_engineController->setSession(nullptr);
    if (m_windowController) {
        m_windowController->setSession(nullptr);
        m_windowController->sessionWillClose();
    }
    // Keep this as the last statement. Nothing of the session is used after it, so the method
    // holds up even if the controller lets the session go during the call.
    QLNSessionObjectFactory::shared().sessionsController().closeSession(this);
}

// The mode is passed to the input engines and the controller even if it has not changed, while the
// signals are sent on a real change only. The title signal is needed because windowTitle depends
// on the mode.
void QLNVantrelSession::setMode(uint64_t mode)
{
    const bool changed = m_mode != mode;
    m_mode = mode;
    for (QLNVantrelInputEngine* engine : inputEngines())
        engine->setMode(mode);
    if (m_engineController)
        m_engineController->sessionModeChangedTo(mode);
    if (changed) {
        emit modeChanged();
        emit windowTitleChanged();
    }
}

// Asks whether the user should be offered to resume. A live session or one whose opener already
// stated Resume says no; otherwise one recently written recording is enough.
bool QLNVantrelSession::shouldShowResumeDialog() const
{
    if (m_mode == Live || m_resumeAnswered)
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (QLNVantrelInputEngine* engine : inputEngines()) {
        const QDateTime d = engine->recordedFileLastModificationDate();
        // 86400 seconds are 24 hours: a file last written 23 hours ago (82800 s) counts, one
        // written exactly 24 hours ago does not. A date ahead of the clock gives a negative
        // difference and counts as well.
        if (d.isValid() && d.secsTo(now) < 86400)
            return true;
    }
    return false;
}

// Stores the package folder and everything derived from it. Setting the same URL again returns
// early, so the disk figures are not read again and the timer is not started a second time.
void QLNVantrelSession::setSessionURL(const QUrl& url)
{
    if (url == m_sessionURL)
        return;
    m_sessionURL = url;
    // Stays empty when the file system can't be queried, so figures from an earlier location are
    // not carried over.
    QVariantMap attributes;
    if (const auto space = readFileSystemSpace())
        attributes = {{NSFileSystemSize, space->totalBytes}, {NSFileSystemFreeSize, space->freeBytes}};
    setAttributesOfFileSystem(attributes);
    const QDir dir(url.toLocalFile());
    m_playlistDirectoryURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Playlists")));
    m_clipsAndMarkersURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Clips and Markers.plist")));
    emit sessionURLChanged();
    updateRemainingDiskSpace();
    startPerformanceIndicatorTimer();
}

// An empty name is ignored and the old one kept. The window title is refreshed in any case, even
// when the name did not change.
void QLNVantrelSession::setSessionDisplayName(const QString& name)
{
    if (!name.isEmpty() && name != m_sessionDisplayName) {
        m_sessionDisplayName = name;
        emit sessionDisplayNameChanged();
        emit windowTitleChanged();
    }
    if (m_windowController)
        m_windowController->updateWindowTitle();
}

QString QLNVantrelSession::windowTitle() const
{
    return m_mode == Archive ? m_sessionDisplayName + QStringLiteral(" (Archived)") : m_sessionDisplayName;
}

// Builds one line holding the settings that matter when reading a log later. The duration is
// printed without decimals, so 90.4 appears as 90s. The engine controller must exist, as it is
// read without a test.
void QLNVantrelSession::logSessionConfigurationWithContext(const QString& context) const
{
    const AudioStreamBasicDescription a = asbd();
    const int64_t tcType = inputsTimecodeSourceType();
    const QString line =
        QStringLiteral("Session ") + context + QStringLiteral(": name=") + quoted(m_sessionDisplayName) +
        QStringLiteral(", path=") + quoted(path()) + QStringLiteral(", presetDuration=") +
        QString::number(m_presetDuration, 'f', 0) + QStringLiteral("s, loopRecording=") +
        (m_loopRecording ? QStringLiteral("YES") : QStringLiteral("NO")) + QStringLiteral(", codec=") +
        quoted(m_videoPresetName) + QStringLiteral(", videoMode=") +
        quoted(m_videoMode ? m_videoMode->oldName() : QString()) + QStringLiteral(", colorSpace=") +
        QString::number(m_overridenColorSpace) + QStringLiteral(", audioChannels=") +
        QString::number(a.mChannelsPerFrame) + QStringLiteral(", audioSampleSize=") +
        QString::number(a.mBitsPerChannel) + QStringLiteral(", timecodeSource=") +
        quoted(QLNTimecodeSource::stringFromQLNTimecodeSourceType(tcType)) + QStringLiteral(" (") +
        QString::number(tcType) + QStringLiteral("), incomingTCIsHalfSourceFrameRate=") +
        (m_incomingTCIsHalfSourceFrameRate ? QStringLiteral("YES") : QStringLiteral("NO")) +
        QStringLiteral(", syncInputsUsingTimecode=") +
        (m_engineController->syncInputsUsingTimecode() ? QStringLiteral("YES") : QStringLiteral("NO"));
    logLine(line, 2);
}

QVariantMap QLNVantrelSession::breadCrumbMetadata() const
{
    return {{QStringLiteral("displayModeName"), m_videoMode ? m_videoMode->name() : QString()},
            {QStringLiteral("loop"), m_loopRecording ? QStringLiteral("YES") : QStringLiteral("NO")},
            {QStringLiteral("presetDuration"), m_presetDuration}};
}

bool QLNVantrelSession::hasRecordingEngines() const
{
    for (QLNVantrelInputEngine* e : inputEngines())
        if (e->isRecording())
            return true;
    return false;
}

// An output counts as playing when its device is running and it has something to show: an input
// engine, or a player with a current item. A running device without a source does not count.
bool QLNVantrelSession::hasPlayingEngines() const
{
    for (QLNVantrelOutputEngine* e : outputEngines()) {
        const QLNVideoOutput* device = e->selectedOutput();
        if (!device || !device->isRunning())
            continue;
        const PlaylistPlaybackController* player = e->playlistPlaybackController();
        if (e->hasInputEngine() || (player && player->hasCurrentPlaylistItem()))
            return true;
    }
    return false;
}

// The markers document is asked first, and the playlists are looked at, under their lock, only if
// it has no changes.
bool QLNVantrelSession::hasUnautosavedChanges() const
{
    if (m_clipsAndMarkersDocument && m_clipsAndMarkersDocument->hasUnautosavedChanges())
        return true;
    std::lock_guard g(m_playlistsLock);
    return std::any_of(m_playlists.begin(), m_playlists.end(),
                       [](const auto& p) { return p->hasUnautosavedChanges(); });
}

// ---------------------------------------------------------------------------------------------
// Playlists and players.

void QLNVantrelSession::sortPlaylistsLocked()
{
    std::stable_sort(m_playlists.begin(), m_playlists.end(),
                     [](const auto& a, const auto& b) { return Playlist::sortsBefore(*a, *b); });
}

// The list is a copy, but its pointers still belong to the session: one of them dies when
// removePlaylist is called for it, so don't keep them for long.
QList<Playlist*> QLNVantrelSession::playlists() const
{
    std::lock_guard g(m_playlistsLock);
    QList<Playlist*> out;
    for (const auto& p : m_playlists)
        out.append(p.get());
    return out;
}

qsizetype QLNVantrelSession::playlistsCount() const
{
    std::lock_guard g(m_playlistsLock);
    return qsizetype(m_playlists.size());
}

Playlist* QLNVantrelSession::playlistAtIndex(qsizetype index) const
{
    std::lock_guard g(m_playlistsLock);
    // The sign is tested before the cast, since -1 would turn into a huge unsigned number.
    // Anything out of range gives null.
    return index >= 0 && size_t(index) < m_playlists.size() ? m_playlists[size_t(index)].get() : nullptr;
}

Playlist* QLNVantrelSession::playlistWithUniqueID(const QString& uniqueID) const
{
    std::lock_guard g(m_playlistsLock);
    for (const auto& p : m_playlists)
        if (p->uniqueID() == uniqueID)
            return p.get();
    return nullptr;
}

// If several playlists share a name, the first in sorted order is returned.
Playlist* QLNVantrelSession::playlistWithDisplayName(const QString& name) const
{
    std::lock_guard g(m_playlistsLock);
    for (const auto& p : m_playlists)
        if (p->playlistDisplayName() == name)
            return p.get();
    return nullptr;
}

// The lock is held during the whole walk, so other threads wait until the block has run for the
// last playlist or has set stop. Keep the block short.
void QLNVantrelSession::enumeratePlaylistsUsingBlock(const std::function<void(Playlist*, bool&)>& block) const
{
    std::lock_guard g(m_playlistsLock);
    bool stop = false;
    for (size_t i = 0; i < m_playlists.size() && !stop; ++i)
        block(m_playlists[i].get(), stop);
}

// Takes ownership and links the playlist to the session before it becomes visible in the list. The
// signal comes after this method's own lock is released, though addNewPlaylist and
// createDefaultPlaylist still hold theirs around the call. A null playlist is ignored.
void QLNVantrelSession::addPlaylist(std::unique_ptr<Playlist> playlist)
{
    if (!playlist)
        return;
    {
        std::lock_guard g(m_playlistsLock);
        playlist->setSession(this);
        m_playlists.push_back(std::move(playlist));
        sortPlaylistsLocked();
    }
    emit playlistsChanged();
}

void QLNVantrelSession::removePlaylist(Playlist* playlist)
{
    // Declared outside the locked block, so the playlist outlives its list entry: receivers of the
    // signal run and its file URL is read before it is destroyed at the end. A playlist not in the
    // list changes nothing and erases no file.
    std::unique_ptr<Playlist> removed;
    {
        std::lock_guard g(m_playlistsLock);
        auto it = std::find_if(m_playlists.begin(), m_playlists.end(),
                               [playlist](const auto& p) { return p.get() == playlist; });
        if (it == m_playlists.end())
            return;
        removed = std::move(*it);
        m_playlists.erase(it);
    }
    emit playlistsChanged();
    erasePlaylistAtURL(removed->fileURL());
}

Playlist* QLNVantrelSession::addNewPlaylist()
{
    // Held from collecting the names to adding the playlist, so two threads can't pick the same
    // free name. addPlaylist locks it again on the same thread, which requires a recursive mutex.
    std::lock_guard g(m_playlistsLock);
    QStringList names;
    for (const auto& p : m_playlists)
        names << p->playlistDisplayName();
    auto playlist = QLNSessionObjectFactory::shared().createPlaylist();
    playlist->setPlaylistDisplayName(firstUnusedSuffixedString(QStringLiteral("Playlist"), names));
    Playlist* raw = playlist.get();
    addPlaylist(std::move(playlist));
    writePlaylist(raw);
    return raw;
}

// Does nothing if the session has a playlist already. The lock spans the test and the adding, so
// two callers can't both find the list empty.
void QLNVantrelSession::createDefaultPlaylist()
{
    std::lock_guard g(m_playlistsLock);
    if (!m_playlists.empty())
        return;
    auto playlist = QLNSessionObjectFactory::shared().createPlaylist();
    playlist->setPlaylistDisplayName(QStringLiteral("Playlist 1"));
    Playlist* raw = playlist.get();
    addPlaylist(std::move(playlist));
    writePlaylist(raw);
}

void QLNVantrelSession::writePlaylist(Playlist* playlist)
{
    if (!playlist || m_playlistDirectoryURL.isEmpty())
        return;
    // The file name is the unique ID; one that could name a path outside the folder is replaced.
    if (!Playlist::isSafeUniqueID(playlist->uniqueID()))
        playlist->setUniqueID(QString());
    // The ID is read again here, after a possible replacement above, so the file name matches the
    // ID the playlist now has.
    const QUrl url =
        QUrl::fromLocalFile(QDir(m_playlistDirectoryURL.toLocalFile()).filePath(playlist->uniqueID()));
    // The file URL is set after a successful write only, so a failed one leaves the playlist with
    // the URL it had.
    if (playlist->writeToURL(url, Playlist::fileType(), nullptr))
        playlist->setFileURL(url);
}

void QLNVantrelSession::erasePlaylistAtURL(const QUrl& url)
{
    if (url.isEmpty() || m_playlistDirectoryURL.isEmpty())
        return;
    // Only a file directly inside this package's playlists folder.
    const QFileInfo file(url.toLocalFile());
    // Canonical paths resolve links and dots before comparing. For a path ending in
    // Playlists/../Clips and Markers.plist the parent resolves to the package folder, not to
    // Playlists, so it is refused. A folder that does not exist gives an empty path and is refused
    // too.
    const QString folder = QFileInfo(m_playlistDirectoryURL.toLocalFile()).canonicalFilePath();
    if (folder.isEmpty() || QFileInfo(file.absolutePath()).canonicalFilePath() != folder ||
        !Playlist::isSafeUniqueID(file.fileName())) {
        logLine(QStringLiteral("Session: not erasing %1, which is outside the playlists folder")
                    .arg(quoted(url.toLocalFile())),
                1);
        return;
    }
    QFile::remove(file.absoluteFilePath());
}

// An existing folder counts as success. A failure is only warned about, and creating the package
// goes on.
void QLNVantrelSession::createPlaylistDirectory()
{
    if (!QDir().mkpath(m_playlistDirectoryURL.toLocalFile()))
        qWarning().noquote() << QStringLiteral("Playlists directory creation failed with error: %1")
                                    .arg(QStringLiteral("cannot create ") +
                                         m_playlistDirectoryURL.toLocalFile());
}

// Reads each file of the playlists folder in name order. Files that don't read as playlists are
// skipped without an error, and a missing folder simply gives no entries.
void QLNVantrelSession::loadPlaylistsFromSession()
{
    const QDir dir(m_playlistDirectoryURL.toLocalFile());
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        auto playlist = QLNSessionObjectFactory::shared().createPlaylist();
        if (!playlist->readFromURL(QUrl::fromLocalFile(entry.absoluteFilePath()), Playlist::fileType(),
                                   nullptr))
            continue;
        Playlist* raw = playlist.get();
        // Undo is off while the playlist is added, so the user can't undo its loading. The raw
        // pointer is needed because ownership has moved into the list by the time undo is turned
        // on again.
        raw->disableUndoRegistration();
        addPlaylist(std::move(playlist));
        raw->enableUndoRegistration();
    }
}

// Creates the markers document once and keeps it even if the write fails, so the session can still
// collect markers in memory. It gets its file URL only when the file was written.
void QLNVantrelSession::createClipMarkersDocument()
{
    if (m_clipsAndMarkersDocument)
        return;
    auto doc = QLNSessionObjectFactory::shared().createClipMarkersDocument();
    doc->setSession(this);
    Error e;
    if (doc->writeToURL(m_clipsAndMarkersURL, ClipMarkersDocument::fileType(), &e))
        doc->setFileURL(m_clipsAndMarkersURL);
    else
        qWarning().noquote()
            << QStringLiteral("Failed to create Clips/Marker document %1").arg(e.description());
    m_clipsAndMarkersDocument = std::move(doc);
}

// New players go to the end, so the default player, at the front, stays the same.
void QLNVantrelSession::addPlaylistPlaybackController(std::unique_ptr<PlaylistPlaybackController> controller)
{
    {
        std::lock_guard g(m_playlistPlaybackControllersLock);
        m_playlistPlaybackControllers.push_back(std::move(controller));
    }
    emit playlistPlaybackControllersChanged();
}

QObject* QLNVantrelSession::engineControllerObject() const
{
    return m_engineController.get();
}

// Null until makeWindowController has run. As with the other accessors here, the session keeps
// ownership of the object.
QObject* QLNVantrelSession::windowControllerObject() const
{
    return m_windowController.get();
}

QObject* QLNVantrelSession::inputsArrayControllerObject() const
{
    return m_inputsArrayController.get();
}

QObject* QLNVantrelSession::outputsArrayControllerObject() const
{
    return m_outputsArrayController.get();
}

QObject* QLNVantrelSession::defaultPlaylistPlaybackControllerObject() const
{
    return defaultPlaylistPlaybackController();
}

// Returns null if no player has this ID. The pointer is used after the lock is released, so it
// holds only as long as the session keeps the player.
PlaylistPlaybackController*
QLNVantrelSession::playlistPlaybackControllerWithUniqueID(const QString& uniqueID) const
{
    std::lock_guard g(m_playlistPlaybackControllersLock);
    for (const auto& c : m_playlistPlaybackControllers)
        if (c->uniqueID() == uniqueID)
            return c.get();
    return nullptr;
}

// The block also gets the player's position in the list, and ends the walk by setting stop. The
// lock is held throughout, as in the playlist version.
void QLNVantrelSession::enumeratePlaylistsPlaybackControllersUsingBlock(
    const std::function<void(PlaylistPlaybackController*, qsizetype, bool& stop)>& block) const
{
    std::lock_guard g(m_playlistPlaybackControllersLock);
    bool stop = false;
    for (size_t i = 0; i < m_playlistPlaybackControllers.size() && !stop; ++i)
        block(m_playlistPlaybackControllers[i].get(), qsizetype(i), stop);
}

PlaylistPlaybackController* QLNVantrelSession::defaultPlaylistPlaybackController() const
{
    std::lock_guard g(m_playlistPlaybackControllersLock);
    return m_playlistPlaybackControllers.empty() ? nullptr : m_playlistPlaybackControllers.front().get();
}
