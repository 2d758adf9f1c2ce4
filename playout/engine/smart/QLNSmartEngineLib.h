#pragma once
// The playout engine of one playlist player. It owns a video mixer, whose main queue player plays
// the items its delegate hands out, and a graphics projects playback controller. Playback calls
// are thin forwards to the mixer or its player; what the engine decides is the order of starting
// and stopping, the engine playback status and its reports, and the watch on the output's
// connection.
//
// Threads: start, stop, output changes and every delegate report on the main thread; the status
// is also set from the mixer's callbacks on the queue player's threads, under the recursive status
// lock; the frame pull on the output's thread goes straight to the mixer.
#include <QDateTime>
#include <QObject>
#include <memory>
#include <mutex>

#include "graphics/render/QLNCGProjectsPlaybackController.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/mixer/QLNVideoMixer.h"

class QLNSmartEngineLib : public QLNEngineBase, public QLNVideoMixerDelegate
{
public:
    QLNSmartEngineLib();
    // The GPU path: the renderer draws every frame; the mixer leaves stopping it to its owner.
    explicit QLNSmartEngineLib(QLNCGCompositionRendererRef compositionRenderer);
    ~QLNSmartEngineLib() override;

    // --- output ---
    void setSelectedOutput(const QLNVideoOutputRef& output) override;
    QLNVideoOutputRef selectedOutput() const override;

    // --- start and stop ---
    bool startEngine() override;
    bool stopEngine() override;

    // --- playback ---
    bool startPlayback() override;
    void pausePlayback(bool pause) override;
    bool stopPlayback() override;
    void stepForward() override;
    bool forceNextItem() override;
    void claimNextItem();
    bool setCurrentItemTime(double seconds) override;
    // fadeOutItem, item, fadeInItem (extended item dictionaries, when there is such an item) and
    // status (the engine playback status).
    QVariantMap playbackStatus() const;
    int32_t enginePlaybackStatus() const override;
    void setEnginePlaybackStatus(int32_t status);
    void updateItemWithUniqueID(const QString& uniqueID, const QVariantMap& attributes,
                                std::function<void(const std::optional<QString>&)> completionHandler);
    void setAndUpdateOverlayLogo(const QUrl& url);
    void addSubtitleRecordsToCurrentlyPlayingItem(const QList<QLNSubtitleRecordRef>& records);
    void deleteSubtitleRecordsFromCurrentlyPlayingItem();
    QList<QLNSubtitleRecordRef> subtitleRecordsFromCurrentlyPlayingItem();
    void setShouldHoldBlackFrameInsteadOfLastFrame(bool hold);
    void setPreview(void*) {}
    void setDebugOutputKeyOnly(bool keyOnly);
    void setSubtitleOverlayOptions(const QVariantMap& options);
    QVariantMap subtitleOverlayOptions() const;
    // The composition renderer's audio effect view; none without a renderer.
    void* audioEffectView() const;

    double diskPerformanceRatio() const override { return m_videoMixer->diskPerformanceRatio(); }
    double decompressionPerformanceRatio() const override
    {
        return m_videoMixer->decompressionPerformanceRatio();
    }
    double renderingPerformanceRatio() const override { return m_videoMixer->renderingPerformanceRatio(); }
    double transferPerformanceRatio() const override { return m_videoMixer->transferPerformanceRatio(); }

    // --- the pull ---
    void copyNextPixelBuffer(PixelBufferRef* pixelBuffer, const void** audioSamples, uint64_t numberOfSamples,
                             SampleBufferRef* closedCaptionBuffer, SampleBufferRef* timecodeSampleBuffer,
                             bool preroll, uint64_t outputPTS) override;
    // The same pull with the sample count the mixer chose for the frame.
    void copyNextPixelBuffer(PixelBufferRef* pixelBuffer, const void** audioSamples,
                             uint32_t* numberOfSamples, SampleBufferRef* closedCaptionBuffer,
                             SampleBufferRef* timecodeSampleBuffer);

    QLNVideoMixer& videoMixer() { return *m_videoMixer; }
    QLNGraphicContext& graphicContext() { return m_videoMixer->graphicContext(); }
    std::shared_ptr<QLNCGProjectsPlaybackController> projectsPlaybackController() const { return m_projects; }

    // --- GPU path (nothing in this system turns it on) ---
    bool metalAPIEnabled() const { return m_metalAPIEnabled; }
    void setMetalAPIEnabled(bool enabled);
    void setEnableMetalAPI(bool enabled) { setMetalAPIEnabled(enabled); }

    // --- QLNVideoMixerDelegate ---
    AudioStreamBasicDescription engineASBD() const override { return QLNEngineBase::engineASBD(); }
    // Only a version-2 delegate is told of the items.
    bool wantsItemDictionaries() const override { return delegateIsVersion2(); }
    void itemsOrStatusChanged(int32_t status, const QVariantMap& fadeOutItem, const QVariantMap& currentItem,
                              const QVariantMap& fadeInItem) override;
    bool answersVideoMixerStatusDidChange() const override { return true; }
    void videoMixerStatusDidChange(QLNVideoMixer* mixer, uint64_t status) override;

    // --- class side ---
    static int32_t engineStatusFromQLNPlaybackStatus(uint64_t status)
    {
        return QLNVideoMixer::engineStatusFromQLNPlaybackStatus(status);
    }
    static std::optional<Error> errorFromClass(const QString& className, const QString& description)
    {
        return QLNVideoMixer::errorFromClass(className, description);
    }
    // YES when the system has a default GPU device, else NO with the reason.
    static bool isHardwareCompatible(QString* reason);

private:
    bool delegateIsVersion2() const;
    void connectionDescriptionChanged(const QString& newValue);

    std::unique_ptr<QLNVideoMixer> m_videoMixer;
    std::shared_ptr<QLNCGProjectsPlaybackController> m_projects;

    mutable std::recursive_mutex m_enginePlaybackStatusLock; // the status and its change report
    int32_t m_enginePlaybackStatus = QLNEnginePlaybackStatusClosed;
    bool m_metalAPIEnabled = false;

    mutable std::mutex m_valuesLock; // guards the output and the overlay options
    QLNVideoOutputRef m_selectedOutput;
    QVariantMap m_subtitleOverlayOptions;

    // Main thread only: the connection description last seen, and the watch on it.
    QString m_lastConnectionDescription;
    std::unique_ptr<QObject> m_connectionWatch;
    // Blocks queued on the main queue that outlive the engine do nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
