#pragma once
// The output engine of one video output (a device's output, a virtual output or a multi-device
// group): the device's delegate. The device pulls a frame from it once per device frame on its
// own output thread; the engine answers with the frame its routed input engine rendered for the
// matching engine-controller frame index, or the next frame of its routed playlist player, or
// black and silence. It shows what it sends in its pod, plays a playlist's audio for the
// operator, can forward every frame to the direct-link output, and keeps its settings per output
// in the user defaults ("Outputs").
//
// Threads: routing, modes, start and stop, names, settings and REST on the main thread; the
// pull on the device thread. The names and the warnings may be read from any thread.
// Locks (order): m_pullLock (held by the whole pull; routing and set-up take it to touch what
// the pull uses) before m_outputSourceLock before m_displayNameLock; m_displayModeLock before
// m_deinterlacerLock; m_warningsLock and m_blackLock are leaves.
#include "engines/shared/QLNEnginePod.h"
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log/QLNOSLog.h"
#include "engines/output/QLNOutputAudioBuffer.h"
#include "engines/shared/QLNInOutEngine.h"
#include "engines/shared/QLNOutputFrameSource.h"
#include "engines/shared/QLNPlaylistPlaybackSource.h"
#include "platform/devices/QLNVideoOutputDelegate.h"
#include "session/model/QLNVantrelOutputEngine.h"

class QLNAudioEngine;
class QLNDirectLinkOutput;

namespace engines
{

class QLNEnginePod;

// Keys of the per-output user default "Outputs" and of the REST form.
namespace outputkeys
{
inline const QString Outputs = QStringLiteral("Outputs");
inline const QString AllowDeinterlace = QStringLiteral("AllowDeinterlace");
inline const QString UniqueID = QStringLiteral("uniqueID");
inline const QString DisplayName = QStringLiteral("DisplayName");
inline const QString CustomDisplayName = QStringLiteral("CustomDisplayName");
inline const QString InputUniqueID = QStringLiteral("InputUniqueID");
inline const QString PlayerDisplayName = QStringLiteral("playerDisplayName");
inline const QString PlayerUID = QStringLiteral("playerUID");
inline const QString EnableDirectLink = QStringLiteral("enableDirectLink");
inline const QString PasteboardType = QStringLiteral("com.quillonmedia.vantrel.outputType");
// REST.
inline const QString JSONName = QStringLiteral("name");
inline const QString JSONUniqueID = QStringLiteral("unique_id");
inline const QString JSONDeviceType = QStringLiteral("device_type");
inline const QString JSONPlaylistName = QStringLiteral("playlist_name");
inline const QString JSONInputUniqueID = QStringLiteral("input_unique_id");
inline const QString JSONInputIndex = QStringLiteral("input_index");
inline const QString JSONInputName = QStringLiteral("input_name");
inline const QString JSONEnabled = QStringLiteral("enabled");
inline const QString JSONSelected = QStringLiteral("selected");
} // namespace outputkeys

// The engine controller as the pull reads it (any thread).
class QLNOutputEngineClock
{
public:
    virtual ~QLNOutputEngineClock() = default;
    // The newest finished render pass, or 2^63 - 1 before the first.
    virtual int64_t lastReadyEngineControllerFrameIndex() const = 0;
    virtual SampleBufferRef createTimecodeSampleBufferForEngineControllerFrameIndex(uint64_t index) const = 0;
};

class QLNVantrelOutputEngine : public ::QLNVantrelOutputEngine,
                               public QLNInOutEngine,
                               public QLNReplayOutputEngine,
                               private QLNVideoOutputDelegate
{
    Q_OBJECT
    Q_PROPERTY(QStringList warnings READ warnings NOTIFY warningsChanged)
    Q_PROPERTY(bool hasWarnings READ hasWarnings NOTIFY warningsChanged)
    Q_PROPERTY(QString warningString READ warningString NOTIFY warningsChanged)
    Q_PROPERTY(QObject* inputEngine READ inputEngineObject NOTIFY inputEngineChanged)
    Q_PROPERTY(QObject* playlistPlaybackController READ playlistPlaybackControllerObject NOTIFY
                   playlistPlaybackControllerChanged)

public:
    static constexpr int64_t kNotAnchored = std::numeric_limits<int64_t>::max();
    static constexpr uint64_t kNoIndex = uint64_t(std::numeric_limits<int64_t>::max());
    // The largest sample-frame count of one frame at 48 kHz (the 24000/1001 rate).
    static constexpr uint64_t kMaximumSamplesPerFrame = 2002;

    // initWithOutputDevice:
    explicit QLNVantrelOutputEngine(const QLNVideoOutputRef& device);
    ~QLNVantrelOutputEngine() override;

    // --- device ---
    QLNVideoOutput* selectedOutput() const override;
    QLNVideoOutputRef selectedOutputRef() const override;
    void setSelectedOutput(const QLNVideoOutputRef& device) override;
    QString outputUniqueID() const override;
    bool isVirtualOutput() const override { return m_isVirtualOutput.load(); }
    void setIsVirtualOutput(bool virtualOutput) { m_isVirtualOutput.store(virtualOutput); }
    QLNDisplayModeRef displayMode() const override;
    void setDisplayMode(const QLNDisplayModeRef& mode);
    // The clock the pull reads; null: the session's engine controller. Not owned; set it before
    // the device starts.
    void setClock(QLNOutputEngineClock* clock) { m_clock.store(clock); }

    // --- routing (main thread) ---
    ::QLNVantrelInputEngine* inputEngine() const override;
    ::PlaylistPlaybackController* playlistPlaybackController() const override;
    QObject* inputEngineObject() const;
    QObject* playlistPlaybackControllerObject() const;
    void setPlaylistPlaybackController(::PlaylistPlaybackController* controller)
    {
        setInputEnginePlaylistPlaybackController(nullptr, controller, true);
    }
    void setInputEnginePlaylistPlaybackController(::QLNVantrelInputEngine* input,
                                                  ::PlaylistPlaybackController* controller,
                                                  bool saveChangeToUserDefaults) override;
    int recordingStatus() const override;
    void gotoNextAvailableFrame() override;
    void gotoPreviousAvailableFrame() override;

    // --- start and stop (main thread) ---
    bool applyDisplayMode(const QLNDisplayModeRef& mode, bool warnAboutUnsupportedFormat) override;
    bool prepare(Error* error);
    bool startOutput(Error* error) override;
    bool prepareForSynchronizedPlayback(Error* error) override;
    // The message form of the session's synchronized start ("Failed to prepare ..."); empty on
    // success.
    bool prepareForSynchronizedPlaybackWithMessage(QString* message);
    bool startSynchronizedPlayback(Error* error) override;
    void stopOutputWithReason(const QString& reason) override;
    void closeWithReason(const QString& reason) override;
    int32_t synchronizedPlaybackGroup() const override;
    void setSynchronizedPlaybackGroup(int32_t group) override;
    void startUsingDirectLink() override;
    void stopUsingDirectLink() override;
    void setPreviewAudioVolume(double volume) override;
    double audioVolume() const { return m_audioVolume.load(); }
    void setupAudioEnginesAndBuffers();
    void cleanUpAudioEnginesAndBuffers();
    void setupBlackPixelBuffer();
    PixelBufferRef blackPixelBuffer() const;

    // --- stream-time mapping (device thread) ---
    // With an input routed, the engine anchors only on a pass the input renders.
    uint64_t
    engineControllerStreamTimeForOutputStreamTimeInFrames(uint64_t streamTime,
                                                          const QLNOutputFrameSource* input = nullptr);
    void resetEngineControllerFrameIndexAtOutputStreamTime0ToFillOutputBuffer(uint64_t streamTime);
    // After a pull that missed a pass not yet finished: the next pull asks for it again.
    void holdBackAfterUnfinishedPass(uint64_t index);
    int64_t engineControllerFrameIndexAtOutputStreamTime0() const { return m_anchor.load(); }
    void setEngineControllerFrameIndexAtOutputStreamTime0(int64_t anchor) { m_anchor.store(anchor); }
    bool shouldResetECOffset() const { return m_shouldResetECOffset.load(); }
    void setShouldResetECOffset(bool reset) override { m_shouldResetECOffset.store(reset); }

    // --- names (any thread reads) ---
    QString outputDisplayName() const;
    void setOutputDisplayName(const QString& name);
    QString customOutputDisplayName() const override;
    void setCustomOutputDisplayName(const QString& name) override;
    QString displayName() const override;
    void setDisplayName(const QString& name);
    void updateDisplayName();
    QString playerDisplayName() const;
    QString playerUniqueID() const;
    QString inputUniqueID() const;
    QString sourceUniqueID() const override;

    // --- state and settings (main thread) ---
    bool isEnabled() const override { return ::QLNVantrelOutputEngine::isEnabled(); }
    void setEnabled(bool enabled) override;
    void setEnableDirectLinkOutput(bool enable) override;
    bool enableDirectLinkOutput() const override { return m_enableDirectLinkOutput.load(); }
    bool readyToBeEnabled() const override { return m_readyToBeEnabled.load(); }
    void setReadyToBeEnabled(bool ready);
    bool allowDeinterlace() const { return m_allowDeinterlace.load(); }
    bool canBeUsedAsMain() const { return m_canBeUsedAsMain; }
    void setCanBeUsedAsMain(bool main) { m_canBeUsedAsMain = main; }
    void updateUserDefaults();
    QVariantMap userDefaultsDictionaryRepresentation() const;
    QVariantMap dictionaryRepresentation() const override;
    QStringList writableTypesForPasteboard() const override { return {outputkeys::PasteboardType}; }
    QVariantMap pasteboardPropertyListForType(const QString&) const override
    {
        return dictionaryRepresentation();
    }

    // --- REST ---
    QVariantMap JSONDescription() const;
    bool validateJSONDictionary(const QVariantMap& json, QString* errorDescription) const;
    bool updateWithJSONDictionary(const QVariantMap& json, bool validateDictionary,
                                  QString* errorDescription);
    bool isSelectedOutputEngine() const;

    // --- warnings (any thread reads) ---
    QStringList warnings() const;
    void addWarning(const QString& warning) override;
    void insertWarnings(const QStringList& warnings, qsizetype index);
    void removeWarningsAtIndexes(qsizetype index, qsizetype count);
    void clearWarnings() override;
    bool hasWarnings() const override;
    QString warningString() const override;

    // --- performance (main thread) ---
    void updatePerformanceValues() override;
    void clearPerformancePeakValues();
    double reading() const { return m_reading; }
    double decompression() const { return m_decompression; }
    double rendering() const { return m_rendering; }
    double transferPerformanceRatio() const { return m_transferPerformanceRatio; }

    // --- the rest of the viewers' interface ---
    QLNVantrelSession* session() const override { return ::QLNVantrelOutputEngine::session(); }
    void setPod(PodViewController* pod) override;
    PodViewController* pod() const override { return m_podSlot.load(); }
    bool isOutput() const override { return true; }
    bool isInput() const { return false; }
    QString inputOrOutputUniqueID() const override { return outputUniqueID(); }
    QString inputOrOutputUniqueIDPrefixedByDirection() const
    {
        return ::QLNVantrelOutputEngine::inputOrOutputUniqueIDPrefixedByDirection();
    }
    bool isHFR() const override;
    bool isLeaf() const { return !isHFR(); }
    QList<QLNVideoOutputRef> subDevices() const;
    void simulateReadyToStart() override;
    void debugAction();
    void emitSignPostForCurrentSource();
    uint64_t selectedInputSourceIntervalSignPostID() const { return m_sourceIntervalID; }

    // --- counters (any thread) ---
    // Pulls answered; of them, pulls after anchoring that had a routed input but no picture
    // (black sent), and pulls that sent black for any reason.
    uint64_t pulls() const { return m_pulls.load(std::memory_order_relaxed); }
    uint64_t missedFrames() const { return m_missedFrames.load(std::memory_order_relaxed); }
    uint64_t blackPulls() const { return m_blackPulls.load(std::memory_order_relaxed); }
    // The output audio buffer, between prepare and stop (tests read it with the device stopped).
    const QLNOutputAudioBuffer* outputAudioBuffer() const { return m_outputAudioBuffer.get(); }
    bool hasOutputAudioConverterEngine() const { return m_outputAudioConverterEngine != nullptr; }
    QLNDirectLinkOutput* directLinkOutput() const { return m_directLinkOutput.get(); }
    bool directLinkStarted() const { return m_directLinkStarted.load(); }

signals:
    void warningsChanged();
    void inputEngineChanged();
    void playlistPlaybackControllerChanged();
    void readyToBeEnabledChanged();
    void performanceValuesChanged();

private:
    // The device delegate.
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput* output, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t numberOfSamples,
                                        SampleBufferRef* closedCaptionBuffer,
                                        SampleBufferRef* timecodeSampleBuffer,
                                        std::vector<QLNVANCPacketRef>* additionalVANCPackets, bool preroll,
                                        uint64_t outputPTS, uint64_t streamTimeInFrames) override;
    void videoOutputLogMessage(QLNVideoOutput* output, const QString& message, int level, bool show) override;

    QLNOutputEngineClock* clock() const;
    void log(const QString& text, qint64 level, bool show) const;
    void startObservingDevice();
    void readUserDefaults();
    void canBeEnabledChanged();
    void playbackStarted();
    void playbackFailedToStartWithError(const Error& error);
    // The zeroed sample frame that keeps 1000/1001 modes' audio phase when the source changes;
    // the caller holds m_pullLock.
    bool advanceByOneSampleForNTSCRate() const;
    void takeInputAudio(const SampleBufferRef& audio, uint64_t* sampleFrames);
    void postMeterLevels(bool hasLevels);

    // Pull-thread state; guarded by m_pullLock.
    std::mutex m_pullLock;
    std::unique_ptr<QLNAudioEngine> m_outputAudioConverterEngine;
    std::unique_ptr<QLNOutputAudioBuffer> m_outputAudioBuffer;
    std::vector<uint8_t> m_silenceAudioBuffer;
    std::unique_ptr<QLNAudioEngine> m_playlistPreviewAudioEngine;
    uint64_t m_convertedBytes = 0; // bytes the converter's callback wrote in this pull
    bool m_loggedDroppedAudio = false;
    bool m_loggedOversizedRequest = false;
    // Whether the last pull's pass had no frame yet: a run of them is logged once, at its first.
    bool m_missingPass = false;
    std::vector<float> m_levels;

    // Routes (m_outputSourceLock).
    mutable std::recursive_mutex m_outputSourceLock;
    ::QLNVantrelInputEngine* m_inputEngine = nullptr;
    QLNOutputFrameSource* m_inputSource = nullptr;
    ::PlaylistPlaybackController* m_playlistPlaybackController = nullptr;
    QLNPlaylistPlaybackSource* m_playerSource = nullptr;

    mutable std::recursive_mutex m_displayModeLock;
    mutable std::recursive_mutex m_deviceLock; // guards m_selectedOutput and m_displayMode
    QLNVideoOutputRef m_selectedOutput;
    QLNDisplayModeRef m_displayMode;

    // Names (m_displayNameLock).
    mutable std::recursive_mutex m_displayNameLock;
    QString m_outputDisplayName;
    QString m_customOutputDisplayName;
    bool m_hasCustomOutputDisplayName = false;
    QString m_displayName;
    QString m_playerDisplayName;
    QString m_playerUniqueID;
    QString m_inputUniqueID;
    QString m_outputUniqueID;
    std::shared_ptr<QLNOSLog> m_debugLog;

    int32_t m_synchronizedPlaybackGroup = 0;
    std::atomic<bool> m_isVirtualOutput{false};
    std::atomic<double> m_audioVolume{1.0};
    bool m_initializing = true;

    mutable std::mutex m_blackLock;
    PixelBufferRef m_blackPixelBuffer;

    // Pushes from the device thread go through it; setPod returns once none runs.
    QLNEnginePodSlot m_podSlot;
    std::atomic<bool> m_metersPending{false};
    std::mutex m_metersLock; // guards m_pendingLevels
    std::vector<float> m_pendingLevels;
    bool m_pendingHasLevels = false;

    mutable std::recursive_mutex m_warningsLock;
    QStringList m_warnings;

    std::recursive_mutex m_deinterlacerLock;
    std::shared_ptr<void> m_deinterlacer; // no deinterlacer exists in this system
    std::shared_ptr<void> m_deinterlacePixelBufferPool;
    int32_t m_failedDeinterlacing = 0;
    std::atomic<bool> m_allowDeinterlace{false};

    double m_reading = 0, m_decompression = 0, m_rendering = 0, m_transferPerformanceRatio = 0;
    bool m_canBeUsedAsMain = false;
    std::atomic<bool> m_enableDirectLinkOutput{false};
    std::unique_ptr<QLNDirectLinkOutput> m_directLinkOutput;
    // Frames go to the direct link only once it started.
    std::atomic<bool> m_directLinkStarted{false};
    uint64_t m_sourceIntervalID = 0;
    uint64_t m_nextIntervalID = 1;

    std::atomic<int64_t> m_anchor{kNotAnchored};
    std::atomic<bool> m_shouldResetECOffset{false};
    std::atomic<bool> m_readyToBeEnabled{false};
    std::atomic<QLNOutputEngineClock*> m_clock{nullptr};
    std::unique_ptr<QLNOutputEngineClock> m_sessionClock;

    std::atomic<uint64_t> m_pulls{0};
    std::atomic<uint64_t> m_missedFrames{0};
    std::atomic<uint64_t> m_blackPulls{0};

    QList<QMetaObject::Connection> m_deviceConnections;
    // A routed source that goes away unroutes itself (main thread).
    QMetaObject::Connection m_inputDestroyed, m_playerDestroyed;
    QMetaObject::Connection m_defaultsConnection;
};

} // namespace engines
