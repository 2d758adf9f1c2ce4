/*
 * Lets a test run a QLNVideoMixer with scripted media and inspect what comes out, frame by frame.
 * A dictionary from itemDictionary is queued in ScriptedEngineDelegate, turned into a FrameItem by
 * FrameItemFactory, and its pictures are fetched one at a time with pull; FrameItem::stamp then
 * tells which item and frame a picture came from. The delegates and the factory record under their
 * own mutex m because calls may arrive off the main thread, so a test that reads those fields
 * directly while the mixer runs must hold m too.
 */
#pragma once
// Stand-ins around a video mixer: an output the test pulls by hand, an engine delegate handing out
// scripted item dictionaries (recording every call and its thread), a mixer delegate, and media
// items that yield known frames: each picture carries its item tag and frame number in its first
// bytes, each audio sample counts up from the item's base, each timecode is the frame number.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "media/live/QLNLiveSource.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/devices/QLNVideoOutput.h"
#include "playout/mixer/QLNVideoMixer.h"
#include "playout/queue/QLNPlayoutItemKeys.h"

namespace mixertest
{
namespace key = QLNPlayoutItemKey;

// Waits, running the main queue, until the condition holds (false after the time-out, generous for
// a loaded machine: only a failing test waits it out).
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    // The steady clock keeps the deadline right even if the system time is changed during the
    // wait. The condition is tested before the deadline, so one that already holds succeeds even
    // with a time-out of 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Handles events queued for the calling thread; sleeping alone would block the very
        // callbacks that many conditions wait for.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class PullOutput : public QLNVideoOutput
{
public:
    explicit PullOutput(const QString& modeName = QStringLiteral("1080p50"),
                        OSType format = kCVPixelFormatType_422YpCbCr8)
        : QLNVideoOutput(QStringLiteral("Test Output"), QStringLiteral("test-output"), 3)
    {
        setMode(modeName);
        setBufferFormat(format);
    }
    void setMode(const QString& name)
    {
        // A name the lookup does not know still gets a mode object built from that name, so the
        // selected mode is never null.
        QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(name);
        if (!mode)
            mode = std::make_shared<QLNDisplayMode>(name, name, 0, 0, 0, 1000, 50000, 3, false);
        setSelectedDisplayMode(mode);
    }
    void setConnection(const QString& text) { setConnectionDescription(text); }
    void setAvailable(bool available) { setCanBeEnabled(available); }
    // A refused start leaves the running state and the count in starts untouched, and fills the
    // error only if the caller passed one. So starts counts successful starts alone.
    bool startPlayback(Error* error = nullptr) override
    {
        if (failStart) {
            if (error)
                *error = Error(QStringLiteral("Test"), 1,
                               {{NSLocalizedDescriptionKey, QStringLiteral("no link")}});
            return false;
        }
        ++starts;
        setRunning(true);
        return true;
    }
    void stopPlaybackWithReason(const QString& reason) override
    {
        stopReasons << reason;
        setRunning(false);
    }
    bool supportsAudioRoutingDuringKey() const override { return routing; }
    // Changes the running state without touching starts or stopReasons, so a test can imitate a
    // change that came from no start or stop call.
    void markRunning(bool running) { setRunning(running); }

    bool failStart = false;
    bool routing = false;
    int starts = 0;
    QStringList stopReasons;
};

// A media item of `frames` frames. Pictures come from the shared pool the mixer gives it.
class FrameItem : public QLNMediaQueuePlayerItem
{
public:
    // The item is valid, reading and ready from the moment it exists, so a test has no loading
    // phase to wait for.
    FrameItem(int tag, int frames) : m_tag(tag), m_frames(frames)
    {
        setIsValid(true);
        setItemState(QLNQueuePlayerItemStateReading);
        markAsReadyForPlayback();
    }
    // The frame length comes from the output's display mode, which must be set before this call;
    // without a mode it is 0.04 s. For example, 100 frames at 50 frames per second last 100 * 0.02
    // = 2 s.
    void applySettingsFromDictionary(const QVariantMap& dictionary) override
    {
        QLNQueuePlayerItem::applySettingsFromDictionary(dictionary);
        setDisplayName(dictionary.value(key::itemDisplayName).toString());
        setUniqueID(dictionary.value(key::itemUniqueID).toString());
        setPlaylistItemUniqueID(dictionary.value(key::playlistItemUniqueID).toString());
        const QLNDisplayModeRef mode = outputDisplayMode();
        m_frameSeconds = mode ? 1.0 / mode->frameRate() : 0.04;
        setPlaybackDuration(m_frames * m_frameSeconds);
        updateTimes();
    }
    PixelBufferRef nextPixelBufferByAllowingItemToDequeue(bool allowDequeue, uint64_t) override
    {
        {
            // Holds the calling thread here while stall is set, which imitates a slow decoder. The
            // lock ends with this block, so setStall never has to wait for a picture to be made.
            std::unique_lock lock(m_stallLock);
            m_stallWake.wait(lock, [&] { return !stall; });
        }
        // A new frame is made only when dequeuing is allowed and frames are left; otherwise the
        // last picture is repeated. An item of 3 frames gives 0, 1, 2 and then 2 again. m_shown
        // advances even if no picture could be made, and the item then reports its buffer as
        // missing.
        if (allowDequeue && m_shown < m_frames) {
            m_current = makePicture(m_shown);
            ++m_shown;
        }
        setCurrentPixelBufferIsMissing(!m_current);
        updateTimes();
        // The item counts as finished in the same call that hands out its last frame, not in the
        // one after it. An item of 0 frames finishes on its first call, with no picture.
        if (m_shown >= m_frames)
            storeIsFinished(true);
        return m_current;
    }
    PixelBufferRef copyCurrentPixelBuffer() override { return m_current; }
    // Samples are interleaved 32-bit integers, with the same value in each channel of a frame. For
    // tag 2 the first value is 20000000, and after 960 frames the next call starts at 20000960, so
    // a gap or a repeat shows as a jump. Tags up to 214 fit in the integer. The returned pointer
    // holds until the next call, which may reallocate m_audio.
    const uint8_t* nextAudioSamples(uint32_t frames, uint32_t* outSizeInBytes) override
    {
        const uint32_t channels = outputAudioStreamBasicDescription().mChannelsPerFrame;
        m_audio.resize(size_t(frames) * channels);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                m_audio[size_t(f) * channels + c] = m_tag * 10000000 + int32_t(m_audioFrames + f);
        m_audioFrames += frames;
        *outSizeInBytes = uint32_t(m_audio.size() * sizeof(int32_t));
        return reinterpret_cast<const uint8_t*>(m_audio.data());
    }
    SampleBufferRef nextTimecodeSampleBuffer() override
    {
        const QLNDisplayModeRef mode = outputDisplayMode();
        // The tag is part of the number: tag 2 with frame 5 showing gives 2005. The max keeps the
        // count at 0 before the first picture, and items of up to 1000 frames stay clear of the
        // next tag's numbers.
        return QLNTimeValue(m_tag * 1000 + std::max(0, m_shown - 1), mode ? mode->frameRate() : 50, false)
            .createTimecodeSampleBufferWithPTS(MediaTime::zero(), nullptr);
    }
    bool isLiveInput() const override { return false; }
    void setAllowedReadAheadDurationInSeconds(double) override {}
    // A constant, so the reported read-ahead does not shrink as the item nears its end.
    double currentReadAheadDurationInSeconds() override { return 100; }
    void stopReadingAndDecodingFrames() override {}

    void setStall(bool s)
    {
        {
            // The flag changes under the mutex the waiter uses; otherwise the wake-up could fall
            // between its check and its sleep and be lost.
            std::lock_guard lock(m_stallLock);
            stall = s;
        }
        m_stallWake.notify_all();
    }

    // Tag and frame number of a picture made by any FrameItem; -1 for another picture.
    static std::pair<int, int> stamp(const PixelBufferRef& picture)
    {
        // Reads the first 12 bytes as raw words, whatever the pixel format, so it works on
        // pictures passed through unchanged.
        if (!picture)
            return {-1, -1};
        picture->lockBaseAddress(0);
        uint32_t words[3];
        std::memcpy(words, picture->baseAddress(), sizeof(words));
        picture->unlockBaseAddress(0);
        if (words[0] != kMagic)
            return {-1, -1};
        return {int(words[1]), int(words[2])};
    }

    // Tells a stamped picture from other pixels, whose first bytes would otherwise be taken for a
    // tag and a frame number.
    static constexpr uint32_t kMagic = 0x51554C4E;
    // Read under m_stallLock, so change it through setStall, which also wakes the waiting thread.
    bool stall = false;

private:
    PixelBufferRef makePicture(int frame)
    {
        // Without a pool, or when the pool gives no buffer, the result is null. Only the first 12
        // bytes are written; the rest of the picture keeps whatever the buffer held.
        std::shared_ptr<PixelBufferPool> pool = sharedPixelBufferPool();
        PixelBufferRef picture = pool ? pool->createPixelBuffer() : nullptr;
        if (!picture)
            return nullptr;
        picture->lockBaseAddress(0);
        const uint32_t words[3] = {kMagic, uint32_t(m_tag), uint32_t(frame)};
        std::memcpy(picture->baseAddress(), words, sizeof(words));
        picture->unlockBaseAddress(0);
        return picture;
    }
    void updateTimes()
    {
        // Elapsed and remaining time add up to the whole duration. With 100 frames of 0.02 s, they
        // are 0.02 s and 1.98 s after the first picture.
        setElapsedTime(MediaTime::makeWithSeconds(m_shown * m_frameSeconds, 100000));
        setRemainingTime(MediaTime::makeWithSeconds((m_frames - m_shown) * m_frameSeconds, 100000));
    }

    const int m_tag;
    const int m_frames;
    double m_frameSeconds = 0.04;
    // Number of frames handed out, so the one now showing is m_shown - 1.
    int m_shown = 0;
    // Advances with the audio requests alone, independently of m_shown, so sound goes on after the
    // last picture.
    uint64_t m_audioFrames = 0;
    PixelBufferRef m_current;
    std::vector<int32_t> m_audio;
    std::mutex m_stallLock;
    std::condition_variable m_stallWake;
};

// The name serves as display name and as both identifiers, so items that must be told apart need
// different names. FrameItemFactory reads the two test entries back.
inline QVariantMap itemDictionary(const QString& name, int tag, int frames)
{
    return {{key::itemDisplayName, name},
            {key::itemUniqueID, name},
            {key::playlistItemUniqueID, name},
            {QStringLiteral("testTag"), tag},
            {QStringLiteral("testFrames"), frames}};
}

// The engine delegate of a playlist player: hands out the scripted dictionaries in turn.
class ScriptedEngineDelegate : public QLNEngineDelegate
{
public:
    QVariantMap nextItemAfterItem(const QVariantMap& item, bool becauseOfError, QVariantMap*) override
    {
        std::lock_guard lock(m);
        asks.push_back({item.value(key::itemDisplayName).toString(), becauseOfError});
        // When looping, the front entry moves to the back before it is returned, so the script
        // never runs out. Otherwise entries are used up, and an empty dictionary is the answer
        // once none is left. Either way the request is noted in asks.
        if (loop && !script.empty()) {
            QVariantMap next = script.front();
            script.pop_front();
            script.push_back(next);
            return next;
        }
        if (script.empty())
            return {};
        QVariantMap next = script.front();
        script.pop_front();
        return next;
    }
    void itemWillChange(const QVariantMap& item) override { record("willChange", item); }
    void itemDidChange(const QVariantMap& item) override { record("didChange", item); }
    void queuedItemsDidChange(const QVariantList& items) override
    {
        std::lock_guard lock(m);
        calls << QStringLiteral("queued %1%2")
                     .arg(items.size())
                     .arg(dispatch::isMainThread() ? "" : " off-main");
    }
    void fadeOutItemDidChange(const QVariantMap& item) override { record("fadeOut", item); }
    void fadeInItemDidChange(const QVariantMap& item) override { record("fadeIn", item); }
    void itemDidStop(const QVariantMap& item) override { record("didStop", item); }
    void logMessage(const QString&, int64_t, bool) override {}
    uint32_t optionalMethods() const override { return optional; }
    // The overloads that take a date are recorded with an @, so a test can tell which of the two
    // was called.
    void itemDidChange(const QVariantMap& item, const QDateTime&) override { record("didChange@", item); }
    void itemDidStop(const QVariantMap& item, const QDateTime&) override { record("didStop@", item); }
    void itemsOrStatusChanged(int32_t status, const QVariantMap&, const QVariantMap& current,
                              const QVariantMap&) override
    {
        std::lock_guard lock(m);
        calls << QStringLiteral("v2 %1 %2%3")
                     .arg(status)
                     .arg(current.value(key::itemDisplayName).toString())
                     .arg(dispatch::isMainThread() ? "" : " off-main");
    }
    void playbackStatusDidChange(int32_t status, const QDateTime&) override
    {
        std::lock_guard lock(m);
        calls << QStringLiteral("status@ %1%2").arg(status).arg(dispatch::isMainThread() ? "" : " off-main");
    }
    void playbackStatusDidChange(int32_t status) override
    {
        std::lock_guard lock(m);
        calls << QStringLiteral("status %1%2").arg(status).arg(dispatch::isMainThread() ? "" : " off-main");
    }

    void record(const char* what, const QVariantMap& item)
    {
        std::lock_guard lock(m);
        // Gives entries such as "willChange A", or "willChange A off-main" from another thread.
        // Passing the strings in one arg call keeps a name that contains a % marker from being
        // substituted again.
        calls << QStringLiteral("%1 %2%3").arg(
            QLatin1String(what), item.value(key::itemDisplayName).toString(),
            dispatch::isMainThread() ? QString() : QStringLiteral(" off-main"));
    }
    // Returns a copy, which the test can examine while other threads go on recording.
    QStringList callsSnapshot()
    {
        std::lock_guard lock(m);
        return calls;
    }
    void push(const QVariantMap& item)
    {
        std::lock_guard lock(m);
        script.push_back(item);
    }

    // Not recursive: a method that holds it must not call record, push or callsSnapshot.
    std::mutex m;
    std::deque<QVariantMap> script;
    bool loop = false;
    std::vector<std::pair<QString, bool>> asks;
    QStringList calls;
    uint32_t optional = 0;
};

class TestMixerDelegate : public QLNVideoMixerDelegate
{
public:
    AudioStreamBasicDescription engineASBD() const override
    {
        // The 32-bit samples match the integers that FrameItem writes.
        return AudioStreamBasicDescription::linearPCM(48000, 2, 32);
    }
    void itemsOrStatusChanged(int32_t status, const QVariantMap&, const QVariantMap& current,
                              const QVariantMap&) override
    {
        // Both lists grow together under the lock, so the same index in each describes one report.
        std::lock_guard lock(m);
        statuses.push_back(status);
        currents.push_back(current.value(key::itemDisplayName).toString());
    }
    std::mutex m;
    std::vector<int32_t> statuses;
    std::vector<QString> currents; // the current item's name in each report
};

// The factory the tests give the mixer: a FrameItem per dictionary, remembering what it saw.
struct FrameItemFactory {
    // The returned function keeps a pointer to this object, which must therefore outlive the mixer
    // that uses it.
    QLNVideoMixer::ItemFactory factory()
    {
        return [this](const QVariantMap& dictionary) -> QLNMediaQueuePlayerItemRef {
            // A dictionary without the test entries yields tag 0 and 0 frames, an item that
            // finishes on its first dequeue.
            auto item = std::make_shared<FrameItem>(dictionary.value(QStringLiteral("testTag")).toInt(),
                                                    dictionary.value(QStringLiteral("testFrames")).toInt());
            std::lock_guard lock(m);
            // dictionaries[i] is what items[i] was made from. Holding the item here keeps it alive
            // for the test after the mixer has let go of it.
            dictionaries.push_back(dictionary);
            items.push_back(item);
            return item;
        };
    }
    std::mutex m;
    std::vector<QVariantMap> dictionaries;
    std::vector<std::shared_ptr<FrameItem>> items;
};

struct Pulled {
    PixelBufferRef picture;
    // Points into memory this struct does not own, unlike the picture, captions and timecode,
    // which are held by reference.
    const void* audio = nullptr;
    uint32_t samples = 0;
    SampleBufferRef captions;
    SampleBufferRef timecode;
};

// Asks for one frame the way an output would. Whatever the mixer does not fill in stays null or 0.
inline Pulled pull(QLNVideoMixer& mixer)
{
    Pulled p;
    mixer.copyNextPixelBuffer(&p.picture, &p.audio, 0, &p.captions, &p.timecode, false, 0, &p.samples);
    return p;
}
} // namespace mixertest
