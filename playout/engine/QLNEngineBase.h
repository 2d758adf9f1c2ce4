#pragma once
// The base of the playout engines. Its class side serves every subsystem without an engine: the
// string tables of engine status, resize modes, clip end behaviours and validation reasons, black
// buffers, and the process-wide dispatcher that loads media information and makes thumbnails in
// the background (in queue order, four at a time, each answer on the main thread).
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <mutex>
#include <vector>

#include "core/log/QLNOSLog.h"
#include "media/readers/QLNAssetThumbnailGenerator.h"
#include "platform/devices/QLNVideoOutput.h"
#include "platform/devices/QLNVideoOutputDelegate.h"
#include "platform/foundation/Error.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "recorder/encoders/QLNThumbnailEncoderDelegate.h"

class AudioSampleRateConverter;
class QLNDemuxingOptions;
class QLNEngineBase;
class QLNEngineDelegate;
class QLNSubtitleRecord;
class QLNSubtitlesPacketizer;
class QLNThumbnailEncoder;

// An auxiliary output that is not a device: told when the engine starts and stops, and handed
// every frame (audio as a sample buffer over the engine's own memory, valid for the call only).
class QLNEngineAuxiliaryOutput
{
public:
    virtual ~QLNEngineAuxiliaryOutput() = default;
    virtual void engineWillStart(QLNEngineBase* engine) = 0;
    virtual void engineWillStop(QLNEngineBase* engine) = 0;
    virtual void engineWillSendPixelBuffer(QLNEngineBase* engine, const PixelBufferRef& pixelBuffer,
                                           const SampleBufferRef& audioBuffer,
                                           const SampleBufferRef& ccSampleBuffer,
                                           const SampleBufferRef& timecodeSampleBuffer,
                                           const std::vector<QLNVANCPacketRef>& additionalVANCPackets) = 0;
};

enum QLNEnginePlaybackStatus : int32_t {
    QLNEnginePlaybackStatusClosed = 0,
    QLNEnginePlaybackStatusStopped = 1,
    QLNEnginePlaybackStatusPlaying = 2,
    QLNEnginePlaybackStatusPaused = 3,
    QLNEnginePlaybackStatusHoldLastFrame = 4,
    QLNEnginePlaybackStatusHoldFirstFrame = 5,
    QLNEnginePlaybackStatusExternalInput = 6,
    QLNEnginePlaybackStatusExternalInputPaused = 7,
    QLNEnginePlaybackStatusUndefined = 8,
};

enum QLNResizeMode : int32_t {
    QLNResizeModePanAndScan = 0,
    QLNResizeModeLetterbox = 1,
    QLNResizeModeFill = 2,
    QLNResizeModeNaturalSize = 3,
    QLNResizeModeCustom = 4,
    QLNResizeModeDefault = 5,
};

enum QLNClipEndBehaviour : uint32_t {
    QLNClipEndBehaviourNormal = 0,
    QLNClipEndBehaviourStop = 1,
    QLNClipEndBehaviourHold = 2,
    QLNClipEndBehaviourChain = 3,
    QLNClipEndBehaviourLoop = 4,
    QLNClipEndBehaviourColor = 5,
    QLNClipEndBehaviourImage = 6,
    QLNClipEndBehaviourCueNext = 7,
};

class QLNEngineBase : public QLNVideoOutputDelegate, public QLNThumbnailEncoderDelegate
{
public:
    // The engine starts with one auxiliary output, a direct link to other processes.
    QLNEngineBase();
    ~QLNEngineBase() override;
    QLNEngineBase(const QLNEngineBase&) = delete;
    QLNEngineBase& operator=(const QLNEngineBase&) = delete;

    // --- owner and output ---
    QLNEngineDelegate* delegate() const { return m_delegate; }
    void setDelegate(QLNEngineDelegate* delegate) { m_delegate = delegate; } // not owned
    virtual void setSelectedOutput(const QLNVideoOutputRef&) {}
    virtual QLNVideoOutputRef selectedOutput() const { return {}; }
    bool ownsOutput() const { return m_ownsOutput; }
    void setOwnsOutput(bool owns) { m_ownsOutput = owns; }
    bool engineStarted() const { return m_engineStarted; }
    void setEngineStarted(bool started) { m_engineStarted = started; }
    QUrl screenShotURL() const;
    void setScreenShotURL(const QUrl& url);

    // --- auxiliary outputs (each under the list's lock) ---
    using AuxiliaryOutput = std::variant<QLNVideoOutputRef, std::shared_ptr<QLNEngineAuxiliaryOutput>>;
    void addAuxiliaryOuput(const AuxiliaryOutput& output);
    void removeAuxiliaryOutput(const AuxiliaryOutput& output);
    void
    enumerateAuxiliaryOutputUsingBlock(const std::function<void(const AuxiliaryOutput&, bool* stop)>& block);

    // --- audio ---
    void setEngineASBD(const AudioStreamBasicDescription& asbd);
    AudioStreamBasicDescription engineASBD() const;
    FormatDescriptionRef engineAudioFormatDescription();

    // --- start and stop (the subclass calls these from its own) ---
    // Converts engine audio to the selected output's format when the two differ (nothing when
    // there is no output or its format is empty), sets the subtitle mode from the output's
    // display mode, and starts the auxiliary outputs. Always YES.
    virtual bool startEngine();
    virtual bool stopEngine();

    // --- the pull, when the engine is its output's delegate ---
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput* output, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t numberOfSamples,
                                        SampleBufferRef* closedCaptionBuffer,
                                        SampleBufferRef* timecodeSampleBuffer,
                                        std::vector<QLNVANCPacketRef>* additionalVANCPackets, bool preroll,
                                        uint64_t outputPTS, uint64_t streamTimeInFrames) override;
    void videoOutputLogMessage(QLNVideoOutput* output, const QString& text, int level, bool show) override;
    // The engine's own frame source: *audioSamples points at numberOfSamples frames in the engine
    // format, owned by the engine until its next call. The base has none.
    virtual void copyNextPixelBuffer(PixelBufferRef* pixelBuffer, const void** audioSamples,
                                     uint64_t numberOfSamples, SampleBufferRef* closedCaptionBuffer,
                                     SampleBufferRef* timecodeSampleBuffer, bool preroll, uint64_t outputPTS);
    void forwardToAuxiliaryOutputs(const PixelBufferRef& pixelBuffer, const void* audioBuffer,
                                   uint64_t audioSampleCount, const SampleBufferRef& ccSampleBuffer,
                                   const SampleBufferRef& timecodeSampleBuffer,
                                   const std::vector<QLNVANCPacketRef>& additionalVANCPackets,
                                   uint64_t outputPTS);

    // --- log ---
    virtual void logMessage(const QString& text, int64_t level, bool show);
    void logMessageWithLevel(int32_t level, bool show, const QString& message) override;

    // --- VANC, live subtitles, last frame ---
    void addVANCPacket(const QLNVANCPacketRef& packet);
    std::vector<QLNVANCPacketRef> VANCPacketsToInsertInOutputStream();
    bool liveSubtitlingEnabled() const;
    void setLiveSubtitlingEnabled(bool enabled);
    int32_t liveSubtitlingStatus() const;
    bool displaySubtitleRecord(const std::shared_ptr<QLNSubtitleRecord>& record);
    void setLastEnginePixelBuffer(const PixelBufferRef& pixelBuffer);
    PixelBufferRef lastEnginePixelBuffer() const;
    QByteArray thumbnailJPEGData() { return thumbnailJPEGDataUsingHeight(240); }
    // Empty when no frame was handed out yet.
    QByteArray thumbnailJPEGDataUsingHeight(uint64_t height);

    // --- playback, implemented by the subclass ---
    virtual void setResizeMode(int32_t) {}
    virtual int32_t resizeMode() const { return 0; }
    virtual bool startPlayback() { return false; }
    virtual void pausePlayback(bool) {}
    virtual bool stopPlayback() { return false; }
    virtual bool forceNextItem() { return false; }
    virtual void clearQueuedItemsAndAskForNextItem(bool) {}
    virtual QVariantList lockedItems() const { return {}; }
    virtual int32_t enginePlaybackStatus() const { return QLNEnginePlaybackStatusClosed; }
    QString enginePlaybackStatusString() const
    {
        return stringFromEnginePlaybackStatus(enginePlaybackStatus());
    }
    virtual bool setCurrentItemTime(double) { return false; }
    virtual void stepForward() {}
    virtual double diskPerformanceRatio() const { return 0; }
    virtual double decompressionPerformanceRatio() const { return 0; }
    virtual double renderingPerformanceRatio() const { return 0; }
    virtual double transferPerformanceRatio() const { return 0; }

    // --- tables ---
    // "Closed" ... "External Input Paused"; any other value "Undefined".
    static QString stringFromEnginePlaybackStatus(int32_t status);
    // The table's value of the first string that matches; 8 for any other string.
    static int32_t enginePlaybackStatusFromString(const QString& string);
    // media/'s table (one copy): reasons -1 to 29, every other value "".
    static QString stringFromValidationErrorReason(int32_t reason);
    // A null string, and a console line, for a value outside the table.
    static QString stringFromClipEndBehaviour(uint32_t behaviour);
    // Values outside 0 to 5 print as ""; a string that is none of the five named modes parses as
    // 5 (Default), "default" included.
    static QString displayStringFromResizeMode(int32_t mode);
    static int32_t resizeModeFromDisplayString(const QString& string);
    static QString XMLStringFromResizeMode(int32_t mode);
    static int32_t resizeModeFromXMLString(const QString& string);
    static QString JSONStringFromResizeMode(int32_t mode);
    static int32_t resizeModeFromJSONString(const QString& string);

    // --- media helpers answered by media/ ---
    static bool canPlayItemWithURL(const QUrl& url);
    static bool canPlayItemWithURL(const QUrl& url, bool* isImage, bool* isAudioOnly);
    // A black width × height buffer, or null with the platform's code in *error (written only on
    // failure).
    static PixelBufferRef createEmptyPixelBufferWithSize(double width, double height, uint32_t format,
                                                         bool ioSurfaceBacked, int32_t* error);
    static const QLNOSLog& engineValidationOSLog();
    // A logo file for the overlay: a file of an accepted image type from which an image loads.
    static bool isValidOverlayLogoFileAtURL(const QUrl& url);
    // Writes the movie's timecode listing beside it (diagnostic; see the movie reader).
    static bool printTimecodesFromFileAtURL(const QUrl& url);

    // --- media information and thumbnails ---
    using InfoCompletionHandler = std::function<void(const QVariantMap& information)>;
    using ThumbnailCompletionHandler = QLNAssetThumbnailGenerator::CompletionHandler;

    // Queues a job and returns at once; the handler runs once, on the main thread, with the
    // media information dictionary (keys in QLNMediaInformationKeys.h).
    static void loadInfoDictionaryForURL(const QUrl& url, const QString& sourceDescription,
                                         std::shared_ptr<QLNDemuxingOptions> demuxingOptions,
                                         InfoCompletionHandler completionHandler);
    static void loadInfoDictionaryForURL(const QUrl& url, InfoCompletionHandler completionHandler);
    static void loadInfoDictionaryForURL(const QUrl& url, const QString& sourceDescription,
                                         InfoCompletionHandler completionHandler);
    static void loadInfoDictionaryForURL(const QUrl& url, std::shared_ptr<QLNDemuxingOptions> demuxingOptions,
                                         InfoCompletionHandler completionHandler);

    // Queues a job; the handler runs once, on the main thread, with the generator's result (null
    // when no thumbnail could be made, a generator that cannot be made included). Format as the
    // generator's (0 JPEG, 1 ARGB, 2 BGRA).
    static void thumbnailForURL(const QUrl& url, int32_t width, int32_t height, double time, bool precisely,
                                int32_t format, ThumbnailCompletionHandler completionHandler);
    static void thumbnailForURL(const QUrl& url, int32_t width, int32_t height, double time, bool precisely,
                                ThumbnailCompletionHandler completionHandler);
    // JPEG data made on the caller's thread's behalf, outside the dispatcher; empty when none.
    // Must not be called from the main thread when the main thread is what would answer (it is
    // not: the generator answers on its own queue).
    static QByteArray thumbnailForURL(const QUrl& url, int32_t width, int32_t height, double time,
                                      bool precisely);

    // Labels of the dispatcher's two queues.
    static QString workDispatcherQueueLabel()
    {
        return QStringLiteral("com.quillonmedia.workDispatcherQueue");
    }
    static QString workQueueLabel() { return QStringLiteral("com.quillonmedia.workQueue"); }
    static constexpr int kWorkSlots = 4;

    // Every line the dispatcher writes goes to the technical log and, when set, to this observer
    // too (tests read the work list line).
    using LogObserver = std::function<void(const QString& text, int64_t level, bool show)>;
    static void setWorkLogObserver(LogObserver observer);

    // Frames the ring of converted output audio holds.
    static constexpr uint32_t kConvertedAudioFrames = 48000;
    // Frames that still carry captions from the packetizer after live subtitling is switched off.
    static constexpr uint64_t kLiveSubtitlingStoppingFrames = 10;

private:
    void setUpAudioConversion(const AudioStreamBasicDescription& outputFormat);
    void freeAudioConversion();

    QLNEngineDelegate* m_delegate = nullptr;
    bool m_engineStarted = false;
    bool m_ownsOutput = true;
    mutable std::mutex m_screenShotLock;
    QUrl m_screenShotURL;

    std::mutex m_auxiliaryLock;
    std::vector<AuxiliaryOutput> m_auxiliaryOutputs;

    mutable std::recursive_mutex m_lastPixelBufferLock;
    PixelBufferRef m_lastEnginePixelBuffer;
    std::unique_ptr<QLNThumbnailEncoder> m_thumbnailEncoder;

    std::mutex m_vancLock;
    std::vector<QLNVANCPacketRef> m_additionalVANCPackets;

    std::unique_ptr<QLNSubtitlesPacketizer> m_liveSubtitlesPacketizer;
    std::atomic<int32_t> m_liveSubtitlingStatus{0}; // 0 off, 1 on, 2 stopping
    uint64_t m_liveSubtitlingStoppingCounter = 0;

    mutable std::mutex m_audioFormatLock;
    AudioStreamBasicDescription m_engineASBD;
    FormatDescriptionRef m_engineAudioFormatDescription;
    // Engine audio in the output's format: the converter (only when the formats differ), a ring of
    // kConvertedAudioFrames output frames and the write position in it.
    std::unique_ptr<AudioSampleRateConverter> m_videoOutputConverter;
    std::vector<uint8_t> m_videoOutputConvertedDataBuffer;
    AudioStreamBasicDescription m_videoOutputFormat;
    uint32_t m_videoOutputConvertedDataSampleOffset = 0;
};
