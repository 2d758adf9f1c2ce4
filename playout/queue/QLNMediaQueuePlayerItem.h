#pragma once
// The queue-player item that plays one file, recorded clip or live input through a playback
// session. This holds what the queue player reads of a media item: its read-ahead budget, the
// transition that plays before it, its overlay logo, and the per-frame data beside the picture
// (audio, captions, timecode, VANC, subtitles), the play-head move and the two field settings.
// The session-backed implementation overrides the per-frame hooks; the defaults give nothing.
#include <QList>
#include <QUrl>
#include <memory>

#include "platform/captions/QLNSubtitleRecord.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/media/SampleBuffer.h"
#include "playout/queue/QLNQueuePlayerItem.h"

class QLNSessionBase;

class QLNMediaQueuePlayerItem : public QLNQueuePlayerItem
{
public:
    ~QLNMediaQueuePlayerItem() override;

    QString queuePlayerTypeString() const override;

    // Seconds of play time the player reads ahead; the player adopts the value of each item it
    // receives.
    double readAheadBufferInSeconds() const
    {
        return m_readAheadBufferInSeconds.load(std::memory_order_relaxed);
    }
    void setReadAheadBufferInSeconds(double s)
    {
        m_readAheadBufferInSeconds.store(s, std::memory_order_relaxed);
    }
    // The transition item queued right before this one, or none.
    QLNQueuePlayerItemRef startTransition() const;
    void setStartTransition(QLNQueuePlayerItemRef transition);
    QUrl staticOverlayLogoURL() const;
    void setStaticOverlayLogoURL(const QUrl& url);

    // The session the item reads through (its performance counters); none before it opens.
    virtual std::shared_ptr<QLNSessionBase> decompressionSession() const { return nullptr; }

    // --- per-frame data, on the player's queue ---
    // Audio in the output format for `frames` sample frames, valid until the next call; none
    // without audio. *outSizeInBytes gets the size of the block (0 without).
    virtual const uint8_t* nextAudioSamples(uint32_t frames, uint32_t* outSizeInBytes);
    virtual SampleBufferRef nextClosedCaptionSampleBuffer() { return nullptr; }
    virtual SampleBufferRef nextTimecodeSampleBuffer() { return nullptr; }
    virtual QList<QLNVANCPacketRef> VANCPackets() { return {}; }
    virtual void addSubtitleRecords(const QList<QLNSubtitleRecordRef>&) {}
    virtual void deleteSubtitleRecords() {}
    virtual QList<QLNSubtitleRecordRef> subtitleRecords() const { return {}; }

    // --- changes while queued ---
    virtual void scrubToTime(double /*seconds*/, bool /*precisely*/) {}
    virtual void setAllowDeinterlace(bool) {}
    virtual void setExplicitFieldInversion(bool) {}

protected:
    QLNMediaQueuePlayerItem();

private:
    mutable std::mutex m_mediaLock; // guards the whole values below; never held calling out
    QLNQueuePlayerItemRef m_startTransition;
    QUrl m_staticOverlayLogoURL;
    std::atomic<double> m_readAheadBufferInSeconds{10.0};
};

using QLNMediaQueuePlayerItemRef = std::shared_ptr<QLNMediaQueuePlayerItem>;
