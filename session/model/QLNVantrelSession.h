#pragma once
// The record of one recording session (typically a day): its settings, engines, playlists,
// clips-and-markers document and neighbours, saved as a package folder ("<name>.rpl") holding
// "VantrelSession.plist", "Playlists/", "Clips and Markers.plist" and the recordings.
//
// Driven from the main thread; saveConfig moves itself there. Lock order: the session's own
// lock (the inputs' timecode source) before an engines lock before the playlists lock; nothing
// under the session's lock waits on a capture thread (devices swap the source under their own
// short lock). The sources are split by concern: +Package (life, package, playlists), +Settings
// (video, audio, timecode, pods), +Config (the configuration file and its seed defaults).
#include <QColor>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "control/timecode/QLNTimecodeSource.h"
#include "core/text/QLNIndexSet.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNTimeFormatter.h"
#include "platform/devices/QLNVideoInput.h"
#include "platform/devices/QLNVideoOutput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "session/model/QLNSessionExportTypes.h"
#include "session/model/QLNSessionObjectFactory.h"

class QLNDeviceController;
class QLNEngineArrayController;
class QLNSessionMailbox;
class UserDefaults;

// User defaults of the engines.
inline const QString Inputs = QStringLiteral("Inputs");
inline const QString SavedOutputs = QStringLiteral("SavedOutputs");
// Keys of an output's entry under the user default "Outputs".
inline const QString InputUniqueID = QStringLiteral("InputUniqueID");
inline const QString playerUID = QStringLiteral("playerUID");
// Keys of the saved output information.
inline const QString OutputUniqueID = QStringLiteral("OutputUniqueID");
inline const QString SourceUniqueID = QStringLiteral("SourceUniqueID");
inline const QString CustomOutputDisplayName = QStringLiteral("CustomOutputDisplayName");

// Configuration file keys.
inline const QString Engines = QStringLiteral("Engines");
inline const QString CFCreationDate = QStringLiteral("CFCreationDate");
inline const QString CACreationDate = QStringLiteral("CACreationDate");
inline const QString Codec = QStringLiteral("Codec");
inline const QString Transport = QStringLiteral("Transport");
inline const QString LevelA = QStringLiteral("LevelA");
inline const QString TimecodeSourceType = QStringLiteral("TimecodeSourceType");
inline const QString TimecodeSourceTypeString = QStringLiteral("TimecodeSourceTypeString");
inline const QString SyncSourcesWithTimecode = QStringLiteral("SyncSourcesWithTimecode");
inline const QString IncomingTCIsHalfSourceFrameRate = QStringLiteral("IncomingTCIsHalfSourceFrameRate");
// Named apart from the accessors of the same name.
inline const QString NumberOfAudioChannelsKey = QStringLiteral("numberOfAudioChannels");
inline const QString BitsPerAudioChannelKey = QStringLiteral("bitsPerAudioChannel");
inline const QString OverridenColorSpace = QStringLiteral("OverridenColorSpace");
inline const QString LoopRecording = QStringLiteral("LoopRecording");
inline const QString PresetDuration = QStringLiteral("PresetDuration");
inline const QString UserTimeCodeDelayInFrames = QStringLiteral("UserTimeCodeDelayInFrames");
inline const QString DisplayUserTimecode = QStringLiteral("DisplayUserTimecode");
inline const QString PodsConfiguration = QStringLiteral("PodsConfiguration");
inline const QString PodsEnginesUniqueIDs = QStringLiteral("PodsEnginesUniqueIDs");
inline const QString SelectedPodLayoutUniqueID = QStringLiteral("SelectedPodLayoutUniqueID");
inline const QString MulticamUniqueID = QStringLiteral("MulticamUniqueID");
inline const QString FCPXEventUniqueID = QStringLiteral("FCPXEventUniqueID");
inline const QString Outputs = QStringLiteral("Outputs");
inline const QString DisplayMode = QStringLiteral("DisplayMode");
inline const QString DisplayModeV2 = QStringLiteral("DisplayModeV2");
inline const QString Enabled = QStringLiteral("Enabled");

// Seed defaults of a new session.
inline const QString DefaultCodec = QStringLiteral("DefaultCodec");
inline const QString DefaultVideoMode = QStringLiteral("DefaultVideoMode");
inline const QString DefaultVideoModeName = QStringLiteral("DefaultVideoModeName");
inline const QString DefaultTransport = QStringLiteral("DefaultTransport");
inline const QString DefaultIsLevelA = QStringLiteral("DefaultIsLevelA");
inline const QString DefaultNumberOfAudioChannels = QStringLiteral("DefaultNumberOfAudioChannels");
inline const QString DefaultBitsPerAudioChannel = QStringLiteral("DefaultBitsPerAudioChannel");
inline const QString DefaultDuration = QStringLiteral("DefaultDuration");
inline const QString DefaultLoopRecording = QStringLiteral("DefaultLoopRecording");
inline const QString DefaultSessionPath = QStringLiteral("DefaultSessionPath");
inline const QString PreallocateOnXsan = QStringLiteral("PreallocateOnXsan");
inline const QString DefaultOverridenColorSpace = QStringLiteral("DefaultOverridenColorSpace");
inline const QString DefaultTimecodeSourceType = QStringLiteral("DefaultTimecodeSourceType");
inline const QString DefaultSyncSourcesWithTimecode = QStringLiteral("DefaultSyncSourcesWithTimecode");
inline const QString DefaultIncomingTCIsHalfSourceFrameRate =
    QStringLiteral("DefaultIncomingTCIsHalfSourceFrameRate");
inline const QString DefaultWarnAboutDiskSpace = QStringLiteral("DefaultWarnAboutDiskSpace");
inline const QString AutoStopThresholdInMinutes = QStringLiteral("AutoStopThresholdInMinutes");
// Recent session packages (newest first) and the one opened last (the sessions controller).
inline const QString SessionsPaths = QStringLiteral("SessionsPaths");
inline const QString LastSessionPath = QStringLiteral("LastSessionPath");

// Keys of the file-system attributes (bytes).
inline const QString NSFileSystemSize = QStringLiteral("NSFileSystemSize");
inline const QString NSFileSystemFreeSize = QStringLiteral("NSFileSystemFreeSize");

// Options of opening.
inline const QString FakeLive = QStringLiteral("FakeLive");
inline const QString Resume = QStringLiteral("Resume");

// Notifications.
inline const QString UserDefaultTimecodeSettingsChanged =
    QStringLiteral("UserDefaultTimecodeSettingsChanged");
inline const QString PodsLayoutSelectionDidChangeNotification =
    QStringLiteral("PodsLayoutSelectionDidChangeNotification");

class QLNVantrelSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quint64 mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QString sessionDisplayName READ sessionDisplayName WRITE setSessionDisplayName NOTIFY
                   sessionDisplayNameChanged)
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY windowTitleChanged)
    Q_PROPERTY(QUrl sessionURL READ sessionURL WRITE setSessionURL NOTIFY sessionURLChanged)
    Q_PROPERTY(QString inputsWriteNeededAsString READ inputsWriteNeededAsString NOTIFY
                   inputsWriteNeededAsStringChanged)
    // The objects the control surfaces' key paths run through.
    Q_PROPERTY(QObject* engineController READ engineControllerObject CONSTANT)
    Q_PROPERTY(QObject* windowController READ windowControllerObject NOTIFY windowControllerChanged)
    Q_PROPERTY(QObject* inputsArrayController READ inputsArrayControllerObject CONSTANT)
    Q_PROPERTY(QObject* outputsArrayController READ outputsArrayControllerObject CONSTANT)
    Q_PROPERTY(QObject* defaultPlaylistPlaybackController READ defaultPlaylistPlaybackControllerObject NOTIFY
                   playlistPlaybackControllersChanged)
    // The viewer grid follows the list's changes (not its elements).
    Q_PROPERTY(qsizetype playlists READ playlistsCount NOTIFY playlistsChanged)

public:
    enum Mode : uint64_t { Live = 0, Archive = 1, FakeLiveMode = 2 };
    using MainQueuePoster = std::function<void(std::function<void(QLNVantrelSession&)>)>;
    static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();
    static inline const QString kPackageExtension = QStringLiteral("rpl");
    static inline const QString kConfigFileName = QStringLiteral("VantrelSession.plist");
    // What a stored configuration may hold: the sheet's largest channel count and duration (25
    // hours), and a timecode delay of a day at 120 frames a second.
    static constexpr double kMaximumNumberOfAudioChannels = 128;
    static constexpr double kMaximumPresetDuration = 90000;
    static constexpr double kMaximumTimecodeDelayInFrames = 86400.0 * 120;
    // Where a damaged configuration file is kept before the next save replaces it.
    static inline const QString kCorruptConfigFileName = QStringLiteral("VantrelSession.plist.corrupt");

    // Wall clock (seconds since 2001) and host media clock (seconds); scripted by tests.
    struct Clocks {
        std::function<double()> wall;
        std::function<double()> media;
    };
    static void setClocks(Clocks clocks); // empty members: the system's clocks
    static double wallClockNow();
    static double mediaClockNow();

    // The seed defaults (class initialisation); QLNVantrelSession's constructor registers them
    // in the standard user defaults once.
    static void registerDefaults(UserDefaults& defaults);

    // init: a new live session without a package.
    explicit QLNVantrelSession(QObject* parent = nullptr);
    ~QLNVantrelSession() override;

    // initWithURL:error:options: — the session is answered also when *error is set.
    static std::unique_ptr<QLNVantrelSession> openSession(const QUrl& url, Error* error,
                                                          const QVariantMap& options = {});
    // Called off the main thread; does its session work synchronously on the main queue.
    bool createPackageAtURL(const QUrl& url, Error* error);
    void makeWindowController();
    void saveConfig();
    // Saves asked for on the main thread while a batch is open are made once, when the outermost
    // batch closes (a confirmation sets a dozen settings, each of which saves on its own).
    class SaveBatch
    {
    public:
        explicit SaveBatch(QLNVantrelSession& session);
        ~SaveBatch();
        SaveBatch(const SaveBatch&) = delete;
        SaveBatch& operator=(const SaveBatch&) = delete;

    private:
        QLNVantrelSession& m_session;
    };
    QVariantMap dictionaryRepresentation() const;
    void stopAndArchive();
    void goBackToLive();
    void closeSession();

    uint64_t mode() const { return m_mode; }
    void setMode(uint64_t mode);
    bool isLiveOrFakeLiveMode() const { return m_mode == Live || m_mode == FakeLiveMode; }
    bool shouldShowResumeDialog() const;
    QUrl sessionURL() const { return m_sessionURL; }
    void setSessionURL(const QUrl& url);
    QString path() const { return m_sessionURL.toLocalFile(); }
    QString sessionDisplayName() const { return m_sessionDisplayName; }
    void setSessionDisplayName(const QString& name);
    QString windowTitle() const;
    void logSessionConfigurationWithContext(const QString& context) const;
    QVariantMap breadCrumbMetadata() const;
    bool hasRecordingEngines() const;
    // An output that runs and shows an input or a player with a current item.
    bool hasPlayingEngines() const;
    bool hasOngoingExports() const { return m_movieExportController->hasCurrentSession(); }
    bool hasUnautosavedChanges() const;
    bool isReopeningSession() const { return m_reopeningSession; }
    void setReopeningSession(bool reopening) { m_reopeningSession = reopening; }
    bool isClosingSession() const { return m_closingSession; }

    QLNEngineController& engineController() const { return *m_engineController; }
    QLNVantrelWindowController* windowController() const { return m_windowController.get(); }
    QObject* engineControllerObject() const;
    QObject* windowControllerObject() const;
    QObject* inputsArrayControllerObject() const;
    QObject* outputsArrayControllerObject() const;
    QObject* defaultPlaylistPlaybackControllerObject() const;
    MovieExportController& movieExportController() const { return *m_movieExportController; }
    ExportLocationsManager& exportLocationsManager() const { return *m_exportLocationsManager; }
    RulesManager& rulesManager() const { return *m_rulesManager; }
    ClipMarkersDocument* clipsAndMarkersDocument() const { return m_clipsAndMarkersDocument.get(); }
    QUrl clipsAndMarkersURL() const { return m_clipsAndMarkersURL; }
    QUrl playlistDirectoryURL() const { return m_playlistDirectoryURL; }

    // --- limits, performance and disk space (+Limits) ---
    // The free and total bytes of the volume holding a path; none when it cannot be read.
    struct FileSystemSpace {
        qint64 freeBytes = 0;
        qint64 totalBytes = 0;
    };
    using FileSystemQuery = std::function<std::optional<FileSystemSpace>(const QString& path)>;
    // Tests script the volume; empty: statvfs of the path (the bytes available to this user).
    static void setFileSystemQuery(FileSystemQuery query);
    static std::optional<FileSystemSpace> fileSystemSpaceAtPath(const QString& path);
    // The text of the free space and the recording time left, with its colour.
    struct RemainingSpaceDescription {
        QString string;
        QColor color;
        Qt::Alignment alignment = Qt::AlignLeft;
    };
    struct PerformanceTimer; // the tick's queue and cancel flag (+Limits)
    // The one-second tick on "com.quillonmedia.PerformanceIndicatorQueue"; stopping cancels it
    // and waits for a tick under way, so none outlives the session.
    void startPerformanceIndicatorTimer();
    void stopPerformanceIndicatorTimer();
    bool isPerformanceIndicatorTimerRunning() const;
    // One tick's work on the calling thread (the timer's handler; tests and benchmarks call it).
    void performanceIndicatorTick();
    // Nanoseconds the last tick held the input-engines lock.
    int64_t lastTickInputLockHoldNanoseconds() const { return m_lastTickInputLockHoldNs.load(); }
    void updateRemainingDiskSpace();
    void displayStorageRemainingInfosWithDict(const QVariantMap& attributes);
    void checkSpaceLeft();
    void maxDurationReachedForEngine(QLNVantrelInputEngine* engine);
    // Empty when unknown. Any thread.
    QVariantMap attributesOfFileSystem() const;
    void setAttributesOfFileSystem(const QVariantMap& attributes);
    RemainingSpaceDescription remainingSpaceDescription() const;
    void setRemainingSpaceDescription(const RemainingSpaceDescription& description);
    double inputsWriteNeeded() const;
    QString inputsWriteNeededAsString() const;
    double audioBytesPerSecondPerInput() const;
    double totalBytesPerSecond() const;
    double remainingDiskSpaceInMinutes() const;
    // Disk-space refreshes completed on the main thread (for tests and the status display).
    uint64_t remainingDiskSpaceUpdateCount() const { return m_diskSpaceUpdates.load(); }

    // --- exports (+Exports) ---
    void exportClip(ClipMarkerInfo* clip, ExportLocation* location);
    void exportPlaylistItems(const QList<PlaylistItem*>& items, Playlist* playlist, ExportLocation* location);
    // The lists of a clip's export (every list filled).
    void getInfoForClip(const ClipMarkerInfo* clip, const ExportLocation* location,
                        MovieExportLists* lists) const;
    // Returns at once; the document is written on an operation queue (asset facts load at most
    // four at a time). The returned group is left when the document is written or has failed.
    std::shared_ptr<dispatch::Group> exportFCPXMLToURL(const QUrl& url, bool send);
    QString ffRenderFormat() const;
    // The asset identifier of a media path: FNV-1a (64 bits) of its UTF-8 bytes as 20 digits, the
    // same in every process.
    static QString fcpxAssetUniqueIDForPath(const QString& path);

    // --- engines (+Engines) ---
    // Lock order: m_enginesLock before m_outputEnginesLock; both recursive, so a block given to
    // an enumeration may call back into the session. The main thread changes the lists; the
    // render loop and the performance timer read them from their own threads. engineListsChanged
    // is emitted with neither lock held. The raw pointers answered are for the main thread, which
    // alone removes engines, and for blocks run under the lock.
    QList<QLNVantrelInputEngine*> inputEngines() const;
    // Each with a reference, for a caller that outlives the session's hold (a quit waiting for
    // the recordings' files).
    std::vector<QLNVantrelInputEngineRef> inputEngineRefs() const;
    QList<QLNVantrelInputEngine*> inputEnginesAtIndexes(const QLNIndexSet& indexes) const;
    QLNVantrelInputEngine* inputEngineAtIndex(qsizetype index) const;
    qsizetype inputEnginesCount() const;
    qsizetype indexOfInputEngine(const QLNVantrelInputEngine* engine) const; // -1 when absent
    void enumerateInputEnginesUsingBlock(
        const std::function<void(QLNVantrelInputEngine*, bool& stop)>& block) const;
    void addInputEngine(std::unique_ptr<QLNVantrelInputEngine> engine);
    void insertInputEngines(std::vector<std::unique_ptr<QLNVantrelInputEngine>> engines,
                            const QLNIndexSet& indexes);
    void removeInputEngine(QLNVantrelInputEngine* engine);
    void removeInputEnginesAtIndexes(const QLNIndexSet& indexes);
    QList<QLNVantrelInputEngine*> enabledInputEngines() const;
    QLNVantrelInputEngine* enabledInputEngineAtIndex(qsizetype index) const;
    qsizetype enabledInputEnginesCount() const;
    // Enabled engines shown in a viewer or taken by an output. The second form fills the
    // caller's list (cleared first), so a render loop that keeps its list allocates nothing.
    // The render loop uses them after the lock, while the main thread may remove them or close
    // the session: each is handed out with a reference, and an engine the session has let go
    // goes when the last holder lets it go, on the main thread.
    QList<QLNVantrelInputEngineRef> inUseInputEngines() const;
    void inUseInputEngines(std::vector<QLNVantrelInputEngineRef>& engines) const;
    QLNVantrelInputEngine* defaultPlaylistItemInputEngine() const;
    QLNVantrelInputEngine* inputEngineWithDevice(const QLNVideoInput* device) const;
    QLNVantrelInputEngine* inputEngineWithDeviceUniqueID(const QString& uniqueID) const;
    QLNVantrelInputEngine* inputEngineWithName(const QString& name) const;
    void enableInputEngine(QLNVantrelInputEngine* engine, bool shouldSaveChanges);
    void disableInputEngine(QLNVantrelInputEngine* engine, bool shouldSaveChanges, const QString& reason);

    QList<QLNVantrelOutputEngine*> outputEngines() const;
    QLNVantrelOutputEngine* outputEngineAtIndex(qsizetype index) const;
    QList<QLNVantrelOutputEngine*> outputEnginesAtIndexes(const QLNIndexSet& indexes) const;
    qsizetype indexOfOutputEngine(const QLNVantrelOutputEngine* engine) const; // -1 when absent
    void enumerateOutputEnginesUsingBlock(
        const std::function<void(QLNVantrelOutputEngine*, bool& stop)>& block) const;
    void addOutputEngine(std::unique_ptr<QLNVantrelOutputEngine> engine);
    void insertOutputEngines(std::vector<std::unique_ptr<QLNVantrelOutputEngine>> engines,
                             const QLNIndexSet& indexes);
    void removeOutputEngines(const QList<QLNVantrelOutputEngine*>& engines);
    void removeOutputEnginesAtIndexes(const QLNIndexSet& indexes);
    void stopUsingOutputsAtIndexes(const QLNIndexSet& indexes, const QString& reason);
    QList<QLNVantrelOutputEngine*> enabledOutputEngines() const;
    QLNVantrelOutputEngine* enabledOutputEngineAtIndex(qsizetype index) const;
    qsizetype enabledOutputEnginesCount() const;
    QLNVantrelOutputEngine* firstEnabledOutputEngine() const;
    QList<QLNVantrelOutputEngine*> startedOutputEngines() const;
    QLNVantrelOutputEngine* outputEngineWithVideoOutput(const QLNVideoOutput* device) const;
    QLNVantrelOutputEngine* outputEngineWithVideoOutputUniqueID(const QString& uniqueID) const;
    void enableOutputEngine(QLNVantrelOutputEngine* engine);
    void disableOutputEngine(QLNVantrelOutputEngine* engine, const QString& reason);
    void setInputEngineToOuputEngineAtIndex(QLNVantrelInputEngine* engine, qsizetype index);
    void assignToOutputEngineEnabledInputEngineAtIndex(QLNVantrelOutputEngine* engine, qsizetype index);
    void assignInputsOrPlaylistsToOutputsBasedOnUserDefaults();
    // Writes the output's source into the user default "Outputs" (InputUniqueID or playerUID).
    static void saveOutputEngineRouting(const QLNVantrelOutputEngine* engine);

    // The input engines, then the output engines.
    QList<QObject*> allEngines() const;
    QObject* engineWithUniqueIDPrefixedByDirection(const QString& uniqueID) const;
    QString displayNameForEngine(const QObject* engine, const QString& proposedDisplayName) const;

    // Saved output information ("Outputs" of the configuration file), main thread.
    std::optional<QVariantMap> savedOutputInfoDictForOutputWithUniqueID(const QString& uniqueID,
                                                                        int64_t* outIndex = nullptr) const;
    void addOutputEngineToOutputInfoDictionaries(const QLNVantrelOutputEngine* engine);
    void removeOutputEngineToOutputInfoDictionaries(const QLNVantrelOutputEngine* engine);
    void updateOutputInfoForOutputEngine(const QLNVantrelOutputEngine* engine);
    QList<QVariantMap> enabledOutputsInfoDictionaries() const { return m_enabledOutputsInfoDictionaries; }
    void appendEnabledOutputInfoDictionary(const QVariantMap& info)
    {
        m_enabledOutputsInfoDictionaries.append(info);
    }

    // Virtual outputs through the device controller.
    std::unique_ptr<QLNVantrelOutputEngine> createVirtualOutputEngineWithName(const QString& name,
                                                                              bool hidden);
    QLNVantrelOutputEngine* addNewVirtualOutput();
    QString firstAvailableVirtualOutputName() const;
    void createVirtualOutput();
    QLNVantrelOutputEngine* virtualOutputEngine() const { return m_virtualOutputEngine.get(); }

    // The recording dictionary every input engine records with (main thread: it reads the
    // shared preset, of which it adapts a copy).
    QVariantMap recordingSettings() const;

    // The oldest session time stamp still recorded (render loop); changes invalidate clips and
    // playlist items before it, on the main queue.
    void updateOldestEnginesTimestamp();
    void setOldestEnginesTimestamp(double timestamp);
    double oldestEnginesTimestamp() const { return m_oldestEnginesTimestamp.load(std::memory_order_acquire); }

    // The models the inputs and outputs lists bind to (main thread).
    QLNEngineArrayController& inputsArrayController() const { return *m_inputsArrayController; }
    QLNEngineArrayController& outputsArrayController() const { return *m_outputsArrayController; }

    // --- devices (+Devices), main thread ---
    // Starts observing the device controller and handles every device already listed. The
    // controller given here or set before (it must outlive the observation), else the factory's.
    // Opening a package starts it on the main queue once the package is read.
    void devicesCategoryInit(QLNDeviceController* controller = nullptr);
    void setDeviceController(QLNDeviceController* controller) { m_deviceController = controller; }
    void devicesCategoryDealloc();
    bool deviceObservationStarted() const { return m_deviceObservationStarted; }
    QLNDeviceController& deviceController() const;
    void handleInputsConnection(const QList<QLNVideoInputRef>& devices);
    void handleInputsDisconnection(const QList<QLNVideoInputRef>& devices);
    void handleOutputsConnection(const QList<QLNVideoOutputRef>& devices);
    void handleOutputsDisconnection(const QList<QLNVideoOutputRef>& devices);
    void inputBecameEligibleForMakingReplayInputEngine(const QLNVideoInputRef& device);
    void outputBecameEligibleForMakingReplayOutputEngine(const QLNVideoOutputRef& device);
    void stopInputEngineForInput(const QLNVideoInput* device, const QString& reason);
    static void removeInputEngineUserDefaultsForInputWithUniqueID(const QString& uniqueID);
    static void removeOutputEngineUserDefaultsForOutputWithUniqueID(const QString& uniqueID);
    static void removeFromUserDefaultsEngineWithUniqueID(const QString& uniqueID, const QString& key);
    QList<QLNVideoInputRef> observedInputs() const { return m_observedInputs; }
    QList<QLNVideoOutputRef> observedOutputs() const { return m_observedOutputs; }

    // Playlists, kept sorted; the playlists lock is recursive, so a block may call back in.
    QList<Playlist*> playlists() const;
    qsizetype playlistsCount() const;
    Playlist* playlistAtIndex(qsizetype index) const;
    Playlist* playlistWithUniqueID(const QString& uniqueID) const;
    Playlist* playlistWithDisplayName(const QString& name) const;
    void enumeratePlaylistsUsingBlock(const std::function<void(Playlist*, bool& stop)>& block) const;
    void addPlaylist(std::unique_ptr<Playlist> playlist);
    void removePlaylist(Playlist* playlist);
    Playlist* addNewPlaylist();
    void createDefaultPlaylist();
    void writePlaylist(Playlist* playlist);
    void erasePlaylistAtURL(const QUrl& url);
    void createPlaylistDirectory();
    void loadPlaylistsFromSession();
    void createClipMarkersDocument();
    void addPlaylistPlaybackController(std::unique_ptr<PlaylistPlaybackController> controller);
    PlaylistPlaybackController* playlistPlaybackControllerWithUniqueID(const QString& uniqueID) const;
    PlaylistPlaybackController* defaultPlaylistPlaybackController() const;
    void enumeratePlaylistsPlaybackControllersUsingBlock(
        const std::function<void(PlaylistPlaybackController*, qsizetype, bool& stop)>& block) const;

    // Settings.
    static AudioStreamBasicDescription asbdWithNumberOfChannels(uint32_t channels, uint32_t bitsPerChannel);
    QLNDisplayModeRef videoMode() const { return m_videoMode; }
    void setVideoMode(const QLNDisplayModeRef& mode);
    int transport() const { return m_transport; }
    void setTransport(int transport);
    bool levelA() const { return m_levelA; }
    void setLevelA(bool levelA);
    int64_t overridenColorSpace() const { return m_overridenColorSpace; }
    void setOverridenColorSpace(int64_t code);
    bool incomingTCIsHalfSourceFrameRate() const { return m_incomingTCIsHalfSourceFrameRate; }
    void setIncomingTCIsHalfSourceFrameRate(bool half);
    void setNumberOfAudioChannels(uint32_t channels, uint32_t bitsPerChannel);
    uint32_t numberOfAudioChannels() const { return asbd().mChannelsPerFrame; }
    uint32_t bitsPerAudioChannel() const { return asbd().mBitsPerChannel; }
    AudioStreamBasicDescription asbd() const;
    void setAsbd(const AudioStreamBasicDescription& asbd);
    double presetDuration() const { return m_presetDuration; }
    void setPresetDuration(double seconds);
    bool loopRecording() const { return m_loopRecording; }
    void setLoopRecording(bool loop);
    int64_t loopDurationInFrames() const;
    QString videoPresetName() const { return m_videoPresetName; }
    void setVideoPresetName(const QString& name);
    int64_t inputsTimecodeSourceType() const;
    void setInputsTimecodeSourceType(int64_t type);
    QLNTimecodeSourceRef timecodeSourceBasedOnPrefs() const;
    QLNTimecodeSourceRef inputsTimecodeSource() const;
    void setInputsTimecodeSource(const QLNTimecodeSourceRef& source, int64_t type);
    int64_t userTimecodeDelayInFrames() const { return m_userTimecodeDelayInFrames; }
    void setUserTimecodeDelayInFrames(int64_t frames);
    bool displayUserTimecode() const { return m_displayUserTimecode; }
    void setDisplayUserTimecode(bool display);
    QLNTimeFormatter& timeFormatterHHMMSSFFWithOffset() { return m_timeFormatterWithOffset; }
    QLNTimeFormatter& timeFormatterHHMMSSFFWithoutOffset() { return m_timeFormatterWithoutOffset; }
    QLNTimeFormatter& frameTimeFormatter() { return m_frameTimeFormatter; }
    double CATimeOffset() const { return m_CATimeOffset; }
    void setCATimeOffset(double seconds) { m_CATimeOffset = seconds; }
    double CFCreationDateValue() const { return m_CFCreationDate; }
    double CACreationDateValue() const { return m_CACreationDate; }
    QString sessionMulticamUniqueID() const { return m_sessionMulticamUniqueID; }
    void setSessionMulticamUniqueID(const QString& id) { m_sessionMulticamUniqueID = id; }
    QString fcpxEportEventUniqueID() const { return m_fcpxEportEventUniqueID; }
    void setFcpxEportEventUniqueID(const QString& id) { m_fcpxEportEventUniqueID = id; }
    bool warnAboutRemainingDiskSpace() const { return m_warnAboutRemainingDiskSpace; }
    void setupInputEngineWithSessionSettings(QLNVantrelInputEngine* engine);
    void setupOutputEngineWithSessionSettings(QLNVantrelOutputEngine* engine);

    // Pods (viewers) of the main window.
    QVariantMap podsConfigurationDictionary() const;
    void setPodsConfigurationEngineUniqueID(const QString& uniqueID, int64_t podIndex);
    QString podsConfigurationEngineUniqueIDForPodIndex(int64_t index) const;
    int64_t podsConfigurationPodIndexForEngineWithUniqueID(const QString& uniqueID) const;
    QString podsConfigurationSelectedPodLayoutUniqueID() const { return m_podsSelectedLayoutUniqueID; }
    void setPodsConfigurationSelectedPodLayoutUniqueID(const QString& id)
    {
        m_podsSelectedLayoutUniqueID = id;
    }
    QStringList podsConfigurationEnginesUniqueIDs() const { return m_podsEnginesUniqueIDs; }
    void setPodsConfigurationEnginesUniqueIDs(const QStringList& ids) { m_podsEnginesUniqueIDs = ids; }
    void restorePodsConfiguration();

    // Times saveConfig wrote the file (for tests and the performance view).
    uint64_t saveCount() const { return m_saveCount; }

signals:
    void modeChanged();
    void windowControllerChanged();
    void playlistPlaybackControllersChanged();
    void sessionDisplayNameChanged();
    void windowTitleChanged();
    void sessionURLChanged();
    void videoModeChanged();
    void playlistsChanged();
    void inputsTimecodeSourceChanged();
    void audioFormatChanged();
    void presetDurationChanged();
    void loopRecordingChanged();
    void engineListsChanged();
    void inputsWriteNeededAsStringChanged();
    void remainingSpaceDescriptionChanged();
    void displayUserTimecodeChanged();
    void userTimecodeDelayInFramesChanged();

private:
    // +Config
    void applyConfiguration(const QVariantMap& config);
    void applyCreationDates(const QVariantMap& config);
    // Moves a damaged configuration file aside once, so the next save cannot replace it.
    void keepDamagedConfigurationAside();
    // +Settings
    void timecodeSettingsChanged();
    void onTimecodeRateOrDropChanged();
    // +Engines
    void sortInputEnginesLocked();
    // Tells each input engine its place in the list.
    void numberInputEnginesLocked();
    void rearrangeInputs() const;
    void rearrangeOutputs() const;
    void startInputEngine(QLNVantrelInputEngine* engine);
    // Runs the function on the main thread later, if the session still exists (any thread). The
    // poster does the same without the session: threads that may outlive it keep one.
    void postToMainQueue(std::function<void(QLNVantrelSession&)> work) const;
    MainQueuePoster mainQueuePoster() const;
    // +Devices
    void startObservingDevices();
    void stopObservingDevices();
    void startObservingInput(const QLNVideoInputRef& device);
    void stopObservingInput(const QLNVideoInputRef& device);
    void startObservingOutput(const QLNVideoOutputRef& device);
    void stopObservingOutput(const QLNVideoOutputRef& device);
    void stopObservingInputs();
    void stopObservingOutputs();
    void inputGroupChanged(const QLNVideoInputRef& device, bool hadGroup, bool hasGroup);
    void outputGroupChanged(const QLNVideoOutputRef& device, bool hadGroup, bool hasGroup);
    // +Limits
    std::optional<FileSystemSpace> readFileSystemSpace() const;
    void tickOnMainThread(double maximum, double recorded);
    // +Exports
    bool appendExportElement(QLNVantrelInputEngine* engine, double inTime, double outTime,
                             const QString& name, std::optional<QLNTimeValue> inTC,
                             std::optional<QLNTimeValue> outTC, double duration,
                             MovieExportLists* lists) const;
    // +Package
    void openPackage(const QUrl& url, Error* error, const QVariantMap& options);
    void finishOpening(bool saveNeeded);
    void sortPlaylistsLocked();

    std::unique_ptr<QLNVantrelWindowController> m_windowController;
    std::unique_ptr<QLNEngineController> m_engineController;
    uint64_t m_mode = Live;
    QString m_sessionDisplayName = QStringLiteral("Untitled Session");
    std::vector<QLNVantrelInputEngineRef> m_inputEngines;
    mutable std::recursive_mutex m_enginesLock;
    QLNDisplayModeRef m_videoMode;
    bool m_levelA = false;
    bool m_incomingTCIsHalfSourceFrameRate = true;
    int m_transport = 1;
    int64_t m_overridenColorSpace = 1635087471;
    mutable std::mutex m_asbdLock;
    AudioStreamBasicDescription m_asbd;
    bool m_loopRecording = false;
    double m_presetDuration = 10800;
    QUrl m_sessionURL;
    QUrl m_clipsAndMarkersURL;
    std::unique_ptr<ClipMarkersDocument> m_clipsAndMarkersDocument;
    QLNTimeFormatter m_timeFormatterWithOffset;
    QLNTimeFormatter m_timeFormatterWithoutOffset;
    QLNTimeFormatter m_frameTimeFormatter;
    int64_t m_userTimecodeDelayInFrames = 0;
    bool m_displayUserTimecode = false;
    mutable std::recursive_mutex m_outputEnginesLock;
    std::vector<std::unique_ptr<QLNVantrelOutputEngine>> m_outputEngines;
    QUrl m_playlistDirectoryURL;
    std::vector<std::unique_ptr<Playlist>> m_playlists;
    mutable std::recursive_mutex m_playlistsLock;
    std::vector<std::unique_ptr<PlaylistPlaybackController>> m_playlistPlaybackControllers;
    mutable std::recursive_mutex m_playlistPlaybackControllersLock;
    std::unique_ptr<MovieExportController> m_movieExportController;
    mutable std::mutex m_limitsLock; // guards the two below
    QVariantMap m_attributesOfFileSystem;
    RemainingSpaceDescription m_remainingSpaceDescription;
    bool m_reopeningSession = false;
    bool m_closingSession = false;
    double m_CFCreationDate = 0;
    double m_CACreationDate = 0;
    double m_CATimeOffset = 0;
    QString m_podsSelectedLayoutUniqueID;
    QStringList m_podsEnginesUniqueIDs;
    QList<QVariantMap> m_enabledOutputsInfoDictionaries;
    QString m_sessionMulticamUniqueID;
    QString m_fcpxEportEventUniqueID;
    int64_t m_inputsTimecodeSourceType = 0;
    QLNTimecodeSourceRef m_inputsTimecodeSource;
    mutable std::recursive_mutex m_sessionLock; // the inputs' timecode source and its type
    std::unique_ptr<ExportLocationsManager> m_exportLocationsManager;
    std::unique_ptr<RulesManager> m_rulesManager;
    ScopedObserver m_tcChangeObserver;
    bool m_warnAboutRemainingDiskSpace = true;
    QString m_videoPresetName;
    // The file held something that did not read as a configuration: keep it before saving.
    bool m_configurationDamaged = false;
    bool m_resumeAnswered = false; // the opening options said whether to resume
    // Whether this program records the package (created it, opened it live or went back to
    // live). An archive or fake live opened beside another program that still records it keeps
    // its settings in memory: the configuration file is the recording program's.
    bool m_recordsPackage = true;
    bool m_toldConfigurationNotSaved = false;
    uint64_t m_saveCount = 0;
    int m_saveBatchDepth = 0; // main thread
    bool m_saveBatchPending = false;

    // +Limits (main thread, but the timer)
    std::shared_ptr<PerformanceTimer> m_performanceIndicatorTimer;
    double m_lastRemainingDiskSpaceUpdate = -1e300;
    double m_previousTimeLeft = 0; // seconds; the first tick never warns
    std::atomic<uint64_t> m_diskSpaceUpdates{0};
    std::atomic<int64_t> m_lastTickInputLockHoldNs{0};

    // +Engines
    std::unique_ptr<QLNVantrelOutputEngine> m_virtualOutputEngine;
    std::atomic<double> m_oldestEnginesTimestamp{std::numeric_limits<double>::max()};
    std::unique_ptr<QLNEngineArrayController> m_inputsArrayController;
    std::unique_ptr<QLNEngineArrayController> m_outputsArrayController;
    // +Devices (main thread)
    bool m_deviceObservationStarted = false;
    QLNDeviceController* m_deviceController = nullptr;
    // Made on the main thread; other threads (plug-in announcements, the render loop) only copy
    // it into blocks for the main queue, which look at it there.
    std::shared_ptr<const QPointer<QLNVantrelSession>> m_selfToken;
    // Their blocks for the main thread go through it (the hand-over is visible to the sanitizer).
    std::shared_ptr<QLNSessionMailbox> m_mailbox;
    QList<QMetaObject::Connection> m_deviceControllerConnections;
    QList<QLNVideoInputRef> m_observedInputs;
    QList<QLNVideoOutputRef> m_observedOutputs;
    QHash<const QObject*, QMetaObject::Connection> m_groupObservations;
};
