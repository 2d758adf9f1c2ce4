#pragma once
// The playout engine as a playlist playback controller drives it: the calls of the playout
// engine's service list and nothing more, so that the controller runs on the real engine
// (QLNSmartPlaylistPlayoutEngine) or on a scripted one in tests.
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/devices/QLNVideoOutput.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

class QLNEngineDelegate;

namespace engines
{

class PlaylistPlayoutEngine
{
public:
    using UpdateHandler = std::function<void(const std::optional<QString>& error)>;

    virtual ~PlaylistPlayoutEngine() = default;

    virtual void setDelegate(QLNEngineDelegate* delegate) = 0;
    virtual void setOwnsOutput(bool owns) = 0;
    virtual QLNVideoOutputRef selectedOutput() const = 0;
    virtual void setSelectedOutput(const QLNVideoOutputRef& output) = 0;
    virtual void setEngineASBD(const AudioStreamBasicDescription& asbd) = 0;
    virtual bool engineStarted() const = 0;
    virtual bool startEngine() = 0;
    virtual bool stopEngine() = 0;

    virtual bool startPlayback() = 0;
    virtual bool stopPlayback() = 0;
    virtual void pausePlayback(bool pause) = 0;
    virtual bool forceNextItem() = 0;
    virtual bool setCurrentItemTime(double seconds) = 0;
    virtual void clearQueuedItemsAndAskForNextItem(bool ask) = 0;
    virtual void updateItemWithUniqueID(const QString& uniqueID, const QVariantMap& attributes,
                                        UpdateHandler completionHandler) = 0;
    virtual int32_t enginePlaybackStatus() const = 0;
    // "item" (with "playlistItem" and "elapsedTime") and "status".
    virtual QVariantMap playbackStatus() const = 0;

    // The output thread's pull: *audioSamples stays the engine's until its next pull.
    virtual void copyNextPixelBuffer(PixelBufferRef* pixelBuffer, const void** audioSamples,
                                     uint64_t numberOfSamples, SampleBufferRef* closedCaptionBuffer,
                                     bool preroll) = 0;

    virtual double diskPerformanceRatio() const { return 0; }
    virtual double decompressionPerformanceRatio() const { return 0; }
    virtual double renderingPerformanceRatio() const { return 0; }
    virtual double transferPerformanceRatio() const { return 0; }
};

} // namespace engines
