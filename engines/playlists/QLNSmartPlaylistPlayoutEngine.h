/*
 * Declares the playback interface's implementation over a real smart engine, and hands out that
 * same engine to code that needs more than the interface offers.
 */
#pragma once
// The playlist controller's engine in the application: a QLNSmartEngineLib that does not own its
// output (the output engine does), with its direct link left to the output engine too.
#include <memory>

#include "engines/playlists/PlaylistPlayoutEngine.h"

// Only declared here, so includers do not pull in the smart engine's header; code that calls
// through smartEngine() has to include it as well.
class QLNSmartEngineLib;

namespace engines
{

class QLNSmartPlaylistPlayoutEngine : public PlaylistPlayoutEngine
{
public:
    QLNSmartPlaylistPlayoutEngine();
    // Must be defined in the .cpp: unique_ptr needs the complete QLNSmartEngineLib to delete it.
    ~QLNSmartPlaylistPlayoutEngine() override;

    // The reference is valid as long as this object lives. Calls made through it reach the same
    // engine as the overrides below.
    QLNSmartEngineLib& smartEngine() { return *m_engine; }

    void setDelegate(QLNEngineDelegate* delegate) override;
    void setOwnsOutput(bool owns) override;
    QLNVideoOutputRef selectedOutput() const override;
    void setSelectedOutput(const QLNVideoOutputRef& output) override;
    void setEngineASBD(const AudioStreamBasicDescription& asbd) override;
    bool engineStarted() const override;
    bool startEngine() override;
    bool stopEngine() override;
    bool startPlayback() override;
    bool stopPlayback() override;
    void pausePlayback(bool pause) override;
    bool forceNextItem() override;
    bool setCurrentItemTime(double seconds) override;
    void clearQueuedItemsAndAskForNextItem(bool ask) override;
    void updateItemWithUniqueID(const QString& uniqueID, const QVariantMap& attributes,
                                UpdateHandler completionHandler) override;
    int32_t enginePlaybackStatus() const override;
    QVariantMap playbackStatus() const override;
    void copyNextPixelBuffer(PixelBufferRef* pixelBuffer, const void** audioSamples, uint64_t numberOfSamples,
                             SampleBufferRef* closedCaptionBuffer, bool preroll) override;
    double diskPerformanceRatio() const override;
    double decompressionPerformanceRatio() const override;
    double renderingPerformanceRatio() const override;
    double transferPerformanceRatio() const override;

private:
    // Created in the constructor and never replaced, so the overrides use it without a null check.
    std::unique_ptr<QLNSmartEngineLib> m_engine;
};

} // namespace engines
