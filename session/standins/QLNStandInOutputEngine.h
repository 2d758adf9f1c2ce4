#pragma once
// The output engine a session uses until the engines subsystem provides its own: it drives its
// device and answers every pull with black and silence. It remembers its source (an input
// engine or a player) for routing and the saved output information, but shows nothing of it.
//
// Threads: the session calls it on the main thread; pulls come on the device's output thread
// and touch only the black frame and the silence made at start, and the pull counter.
#include <QString>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/devices/QLNVideoOutput.h"
#include "platform/devices/QLNVideoOutputDelegate.h"
#include "session/model/QLNVantrelOutputEngine.h"

class QLNStandInOutputEngine : public QLNVantrelOutputEngine, private QLNVideoOutputDelegate
{
    Q_OBJECT

public:
    explicit QLNStandInOutputEngine(const QLNVideoOutputRef& output);
    ~QLNStandInOutputEngine() override;

    QString outputUniqueID() const override;
    QString displayName() const override;
    QString customOutputDisplayName() const override;
    void setCustomOutputDisplayName(const QString& name) override;
    void setEnabled(bool enabled) override;
    bool readyToBeEnabled() const override;

    QLNVideoOutput* selectedOutput() const override;
    QLNVideoOutputRef selectedOutputRef() const override;
    void setSelectedOutput(const QLNVideoOutputRef& output) override;
    bool isVirtualOutput() const override;
    // The engines' pasteboard form: "com.quillonmedia.vantrel.outputType" with the dictionary form.
    QStringList writableTypesForPasteboard() const override
    {
        return {QStringLiteral("com.quillonmedia.vantrel.outputType")};
    }
    QVariantMap pasteboardPropertyListForType(const QString& type) const override
    {
        return writableTypesForPasteboard().contains(type) ? dictionaryRepresentation() : QVariantMap();
    }

    QLNVantrelInputEngine* inputEngine() const override;
    PlaylistPlaybackController* playlistPlaybackController() const override;
    void setInputEnginePlaylistPlaybackController(QLNVantrelInputEngine* input,
                                                  PlaylistPlaybackController* player,
                                                  bool saveChangeToUserDefaults) override;

    void clearWarnings() override;
    void addWarning(const QString& warning) override;
    QStringList warnings() const;
    bool applyDisplayMode(const QLNDisplayModeRef& mode, bool warnAboutUnsupportedFormat) override;
    bool startOutput(Error* error) override;
    void stopOutputWithReason(const QString& reason) override;
    void closeWithReason(const QString& reason) override;
    int32_t synchronizedPlaybackGroup() const override;
    void setSynchronizedPlaybackGroup(int32_t group) override;
    bool prepareForSynchronizedPlayback(Error* error) override;
    void setEnableDirectLinkOutput(bool enable) override { m_directLink = enable; }
    bool enableDirectLinkOutput() const override { return m_directLink; }
    // Without a direct-link output of its own it counts the calls (for the panes' tests).
    void startUsingDirectLink() override;
    void stopUsingDirectLink() override;
    bool startSynchronizedPlayback(Error* error) override;
    bool hasWarnings() const override;
    int directLinkStarts() const { return m_directLinkStarts.load(); }
    int directLinkStops() const { return m_directLinkStops.load(); }
    int synchronizedPlaybackStarts() const { return m_synchronizedPlaybackStarts.load(); }

    // Pulls answered since the engine was made.
    uint64_t framesPulled() const { return m_pulled.load(std::memory_order_relaxed); }
    QString lastStopReason() const;

private:
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput* output, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t numberOfSamples,
                                        SampleBufferRef* closedCaptionBuffer,
                                        SampleBufferRef* timecodeSampleBuffer,
                                        std::vector<QLNVANCPacketRef>* additionalVANCPackets, bool preroll,
                                        uint64_t outputPTS, uint64_t streamTimeInFrames) override;
    // The black picture of the device's mode and a second of silence.
    bool prepareFrames(Error* error);

    mutable std::mutex m_lock; // guards the members down to m_silentSamples
    QLNVideoOutputRef m_output;
    QString m_outputUniqueID;
    QString m_outputName;
    QString m_customName;
    QLNVantrelInputEngine* m_inputEngine = nullptr;
    PlaylistPlaybackController* m_player = nullptr;
    QStringList m_warnings;
    QString m_lastStopReason;
    int32_t m_syncGroup = 0;

    // Set before the device starts and left alone while it runs (read by its output thread);
    // the picture and the silence are shared by every output.
    PixelBufferRef m_black;
    uint64_t m_silentSamples = 0;
    std::atomic<uint64_t> m_pulled{0};
    bool m_directLink = true;
    std::atomic<int> m_directLinkStarts{0};
    std::atomic<int> m_directLinkStops{0};
    std::atomic<int> m_synchronizedPlaybackStarts{0};
};
