/*
 * Runs a media item in a test from its settings to its last frame, with a delegate that notes each
 * report by name. Playback::open must come first: it applies the settings and read-ahead budget on
 * the delegate's serial queue and blocks until the item has reported. After that, pull waits for
 * decoded frames and dequeues on the same queue, and playAll repeats it and keeps the bytes of new
 * frames. Events and log lines have their own locks, because the item can report on one thread
 * while the test reads on another.
 */
#pragma once
// A media item whose lines are caught, a queue-player stand-in that records the item's reports
// and owns the serial queue its session reports on, and helpers that make output modes and
// pictures.
#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "media/sessions/QLNDecompressionSession.h"
#include "media/sessions/QLNSessionBase.h"
#include "media/sessions/tests/SessionTestSupport.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"
#include "playout/queue/QLNMediaQueuePlayerItem.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "playout/queue/QLNQueuePlayerItemDelegate.h"

namespace mediaitemtest
{

// Names of past reports are never cleared, so count gives the total since construction. A change
// of end behaviour leaves no entry.
class ItemDelegate : public QLNQueuePlayerItemDelegate
{
public:
    dispatch::QueuePtr playerItemDelegateDispatchQueue() override { return queue; }
    int64_t fieldToRender() override { return field; }
    void queuePlayerItemDidInitialize(QLNQueuePlayerItem*) override { add("initialized"); }
    void queuePlayerItemDidStartReadingFrames(QLNQueuePlayerItem*) override { add("reading"); }
    void queuePlayerItemDidBecomeReadyForPlayback(QLNQueuePlayerItem*) override { add("ready"); }
    void queuePlayerItemDidReadAllFrames(QLNQueuePlayerItem*) override { add("readAll"); }
    void queuePlayerItemDidDecompressAllFrames(QLNQueuePlayerItem*) override { add("decompressedAll"); }
    void queuePlayerItemDidRenderAllFrames(QLNQueuePlayerItem*) override { add("renderedAll"); }
    void queuePlayerItemBecameInvalid(QLNQueuePlayerItem*) override { add("invalid"); }
    void liveSessionDidNotReceiveAnyFramesSince(QLNLiveInputSession*, double, QLNQueuePlayerItem*) override
    {
        add("noFrames");
    }
    void queuePlayerItemChangedEndBehaviour(QLNQueuePlayerItem*, int32_t, int32_t) override {}

    void add(const QString& e)
    {
        std::lock_guard lk(m_lock);
        m_events << e;
    }
    int count(const QString& e) const
    {
        std::lock_guard lk(m_lock);
        return int(m_events.count(e));
    }
    // Polls every 2 ms and returns true at once if the event was recorded before the call. It
    // therefore cannot wait for a second occurrence of the same event; compare count for that. Do
    // not call it on the delegate's own queue: the reports it waits for need that queue to be
    // free.
    bool waitFor(const QString& e, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (count(e) == 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    dispatch::QueuePtr queue = dispatch::createSerial(QStringLiteral("com.quillonmedia.queueplayer.test"));
    int64_t field = 0;

private:
    mutable std::mutex m_lock;
    QStringList m_events;
};

class MediaTestItem : public QLNMediaQueuePlayerItem
{
public:
    void logMessage(const QString& text, int64_t level, bool) const override
    {
        std::lock_guard lk(m_linesLock);
        // The level is filled in first and the text last, so percent markers inside the text stay
        // as they are. A line reads as the level, a space, then the text.
        m_lines << QStringLiteral("%1 %2").arg(level).arg(text);
    }
    // Counts matching lines, not matches: a line that holds the part twice adds one.
    int linesContaining(const QString& part) const
    {
        std::lock_guard lk(m_linesLock);
        int n = 0;
        for (const QString& l : m_lines)
            n += l.contains(part) ? 1 : 0;
        return n;
    }
    QStringList lines() const
    {
        std::lock_guard lk(m_linesLock);
        return m_lines;
    }
    // A display size without a session (geometry cases).
    QSizeF displaySize;
    QSizeF sessionDisplaySize() const override
    {
        // A default QSizeF is empty, so the session's own size is used until a test sets both
        // width and height above zero.
        return displaySize.isEmpty() ? QLNMediaQueuePlayerItem::sessionDisplaySize() : displaySize;
    }
    using QLNMediaQueuePlayerItem::setCurrentPixelBuffer;

private:
    mutable std::mutex m_linesLock;
    mutable QStringList m_lines;
};

// A displayWidth of 0 means the same as width. The default timing is 1000 / 50000 = 0.02 s a
// frame, or 50 progressive frames a second.
inline QLNDisplayModeRef mode(int width, int height, int displayWidth = 0, int64_t frameDuration = 1000,
                              int32_t timeScale = 50000, int32_t dominance = QLNFieldDominanceProgressive)
{
    return std::make_shared<QLNDisplayMode>(QStringLiteral("test"), QString(), width, height,
                                            displayWidth ? displayWidth : width, frameDuration, timeScale,
                                            dominance, false);
}

using sessiontest::waitUntil;

// A '2vuy' picture whose every pair holds (cb, y0, cr, y1) = (x, y, x+1, y+1) mod 256.
inline PixelBufferRef pattern2vuy(int width, int height)
{
    PixelBufferRef p = PixelBuffer::create(width, height, kCVPixelFormatType_422YpCbCr8);
    p->lockBaseAddress();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = p->baseAddress() + size_t(y) * p->bytesPerRow();
        // Pixel x owns bytes 2x and 2x + 1. In row 1, pixels 2 and 3 give the bytes 3, 7, 4, 10.
        // Padding after the last pixel is not written.
        for (int x = 0; x < width; ++x)
            row[x * 2] = uint8_t(x + y), row[x * 2 + 1] = uint8_t(x * 3 + y);
    }
    p->unlockBaseAddress();
    return p;
}

// The 10-bit component k (Cb Y Cr Y order) of row y of a 'v210' picture.
inline uint16_t v210At(const PixelBuffer& p, int y, int k)
{
    // Takes no lock, so the caller must hold the base address locked while reading.
    const auto* row = reinterpret_cast<const uint32_t*>(p.baseAddress() + size_t(y) * p.bytesPerRow());
    // Each 32-bit word packs three components from the lowest bits up. Component 7 is in word 2,
    // shifted by 10 bits.
    return uint16_t((row[k / 3] >> (10 * (k % 3))) & 0x3FF);
}

inline PixelBufferRef patternV210(int width, int height)
{
    PixelBufferRef p = PixelBuffer::create(width, height, kCVPixelFormatType_422YpCbCr10);
    p->lockBaseAddress();
    // Six pixels take four words, and a partial group is rounded up to a whole one: width 1280
    // gives 214 groups, or 856 words a row.
    const int groups = (width + 5) / 6;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(p->baseAddress() + size_t(y) * p->bytesPerRow());
        for (int w = 0; w < groups * 4; ++w) {
            uint32_t word = 0;
            // Here w * 3 + s is the component index k that v210At takes, so the value stored is (k
            // + 7y) mod 1024: component 5 of row 2 holds 19.
            for (int s = 0; s < 3; ++s)
                word |= uint32_t((w * 3 + s + y * 7) % 1024) << (10 * s);
            row[w] = word;
        }
    }
    p->unlockBaseAddress();
    return p;
}

// The item as the queue player drives it: settings, the read-ahead budget, one pull per frame.
struct Playback {
    ItemDelegate delegate;
    std::shared_ptr<MediaTestItem> item = std::make_shared<MediaTestItem>();
    QLNDisplayModeRef output;

    // Returns false when there is no session or an expected report does not come in time. True
    // does not mean playable: an item that initialized as invalid also gives true, so check
    // isValid before pulling.
    bool open(QVariantMap dictionary, QLNDisplayModeRef mode, uint32_t format)
    {
        output = mode;
        item->setDelegate(&delegate);
        item->setOutputDisplayMode(mode);
        item->setOutputBufferFormat(format);
        item->setOutputAudioStreamBasicDescription(AudioStreamBasicDescription::linearPCM(48000, 2, 16));
        // The mode's timing replaces whatever the caller's dictionary holds under these two keys.
        dictionary.insert(QLNPlayoutItemKey::itemTimeScale, mode->timeScale());
        dictionary.insert(QLNPlayoutItemKey::itemFrameDuration, qint64(mode->frameDuration()));
        // On the player's queue, as the mixer does: the session's first report comes after.
        delegate.queue->sync([&] { item->applySettingsFromDictionary(dictionary); });
        if (!item->decompressionSession() || !delegate.waitFor(QStringLiteral("initialized")))
            return false;
        if (!item->isValid())
            return true;
        delegate.queue->sync([&] { item->setAllowedReadAheadDurationInSeconds(10); });
        return delegate.waitFor(QStringLiteral("ready"));
    }
    // Waits until the session has a frame decoded ahead (or has decoded all), as real time would.
    void waitAhead()
    {
        auto* s = dynamic_cast<QLNDecompressionSession*>(item->decompressionSession().get());
        if (!s)
            return;
        // A still image is asked for one frame, anything else for two.
        const int64_t frames = s->isStillImage() ? 1 : 2;
        waitUntil([&] {
            // The status test ends the wait near the end of the source, where fewer than two
            // frames may be left to decode.
            const bool ok = s->decodeAheadFrameCount() >= frames ||
                            s->status() >= QLNSessionBase::kStatusFinishedDecompressing;
            if (!ok)
                s->setAllowedBufferPercentage(1.0);
            return ok;
        });
    }
    // One output frame; *fresh tells whether a new source frame was taken.
    PixelBufferRef pull(bool* fresh = nullptr)
    {
        waitAhead();
        // The time stamp is read before the dequeue so that a repeated picture, which leaves it
        // unchanged, can be told from a new one. Status 2 below is Playing.
        const MediaTime before = item->lastDequeuedFramePTS();
        PixelBufferRef p;
        delegate.queue->sync([&] { p = item->nextPixelBufferByAllowingItemToDequeue(true, 2); });
        if (fresh)
            *fresh = item->lastDequeuedFramePTS() != before;
        return p;
    }
    // Pulls to the end; the bytes of every new frame.
    QList<QByteArray> playAll(int limit = 2000)
    {
        QList<QByteArray> frames;
        // The limit counts pulls, not new frames: 2000 pulls at 50 frames a second cover 40 s of
        // output. Reaching it returns the frames so far without any sign that the item had not
        // finished.
        for (int i = 0; i < limit && !item->isFinished(); ++i) {
            bool fresh = false;
            PixelBufferRef p = pull(&fresh);
            if (fresh && p)
                frames << bytes(*p);
        }
        return frames;
    }
    static QByteArray bytes(PixelBuffer& p)
    {
        p.lockBaseAddress();
        // Only picture bytes are copied, so buffers with different row padding still compare
        // equal. A 1920-pixel row is 5120 bytes in v210 and 3840 otherwise; any other format is
        // taken as two bytes a pixel.
        const qsizetype row = p.pixelFormatType() == kCVPixelFormatType_422YpCbCr10
                                  ? qsizetype((p.width() + 5) / 6) * 16
                                  : qsizetype(p.width()) * 2;
        QByteArray out;
        for (int y = 0; y < p.height(); ++y)
            out.append(reinterpret_cast<const char*>(p.baseAddress() + size_t(y) * p.bytesPerRow()), row);
        p.unlockBaseAddress();
        return out;
    }
    ~Playback()
    {
        // Discarding on the serial queue lets work already queued there finish first.
        delegate.queue->sync([&] { item->discard(); });
        // The item holds a plain pointer to the delegate, so it is cleared here in case another
        // owner keeps the item alive after this object is gone.
        item->setDelegate(nullptr);
    }
};

} // namespace mediaitemtest
