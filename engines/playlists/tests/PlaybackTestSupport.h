/*
 * Answers playlist tests from plain fields in place of real playout, media and export, so the test
 * decides the replies itself. Commands given to the engine become text lines in calls, in the
 * order made; a test runs a step, takes the lines, compares them and goes on from an empty list.
 * drainMainQueue suits work that is already posted, waitUntil work that another thread finishes
 * later. LogCapture holds the log sink for its own lifetime and locks its lines.
 */
#pragma once
// Stand-ins for the playlist tests: a playout engine that records every call and answers a
// scripted status, items of a given length without media, a log capture, defaults in memory and
// an export batch with a settable state.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/PlaylistPlayoutEngine.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/mixer/tests/MixerTestSupport.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelInputEngine.h"

namespace playbacktest
{

using mixertest::waitUntil;

// Runs what is queued on the main queue now.
inline void drainMainQueue()
{
    // Several passes give work posted by a handler another chance to run. At up to 5 ms a pass
    // this ends after about 25 ms unless a handler runs longer, and it serves only the calling
    // thread.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class ScriptedPlayoutEngine : public engines::PlaylistPlayoutEngine
{
public:
    void setDelegate(QLNEngineDelegate* d) override { delegate = d; }
    void setOwnsOutput(bool owns) override { ownsOutput = owns; }
    QLNVideoOutputRef selectedOutput() const override { return output; }
    void setSelectedOutput(const QLNVideoOutputRef& o) override
    {
        output = o;
        calls << QStringLiteral("setSelectedOutput %1").arg(o ? o->uniqueID() : QStringLiteral("none"));
    }
    void setEngineASBD(const AudioStreamBasicDescription& a) override { asbd = a; }
    bool engineStarted() const override { return started; }
    bool startEngine() override
    {
        calls << QStringLiteral("startEngine");
        started = true;
        return true;
    }
    bool stopEngine() override
    {
        calls << QStringLiteral("stopEngine");
        started = false;
        return true;
    }
    bool startPlayback() override
    {
        calls << QStringLiteral("startPlayback");
        return true;
    }
    bool stopPlayback() override
    {
        calls << QStringLiteral("stopPlayback");
        return true;
    }
    void pausePlayback(bool pause) override
    {
        calls << QStringLiteral("pausePlayback %1").arg(pause ? "YES" : "NO");
    }
    bool forceNextItem() override
    {
        calls << QStringLiteral("forceNextItem");
        // The call is already in calls when the hook runs, so lines the hook causes come after
        // forceNextItem. The hook runs on the caller's thread and ends before the caller gets its
        // answer.
        if (beforeSwitch) // what the engine's threads do before its switch is marked
            beforeSwitch();
        return true;
    }
    bool setCurrentItemTime(double seconds) override
    {
        calls << QStringLiteral("setCurrentItemTime %1").arg(seconds);
        return true;
    }
    void clearQueuedItemsAndAskForNextItem(bool ask) override
    {
        calls << QStringLiteral("clearQueuedItemsAndAskForNextItem %1").arg(ask ? "YES" : "NO");
    }
    void updateItemWithUniqueID(const QString& uniqueID, const QVariantMap& attributes,
                                UpdateHandler handler) override
    {
        QStringList parts;
        // QVariantMap iterates in key order, so the text does not depend on how the map was
        // filled: name=A and duration=4 for item X give "update X duration=4,name=A".
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            parts << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
        calls << QStringLiteral("update %1 %2").arg(uniqueID, parts.join(QLatin1Char(',')));
        // The handler runs before this method returns, with no error unless the test has set
        // updateError.
        if (handler)
            handler(updateError);
    }
    int32_t enginePlaybackStatus() const override { return status; }
    QVariantMap playbackStatus() const override { return statusDictionary; }
    void copyNextPixelBuffer(PixelBufferRef*, const void** audio, uint64_t, SampleBufferRef*, bool) override
    {
        // A pull is only counted: audio is nulled when asked for, and the picture and sample
        // buffer arguments stay as the caller left them.
        ++pulls;
        if (audio)
            *audio = nullptr;
    }

    // Takes the calls made so far.
    QStringList take() { return std::exchange(calls, {}); }

    QLNEngineDelegate* delegate = nullptr;
    bool ownsOutput = true;
    QLNVideoOutputRef output;
    AudioStreamBasicDescription asbd;
    bool started = false;
    int32_t status = 0;
    QVariantMap statusDictionary;
    std::optional<QString> updateError;
    int pulls = 0;
    QStringList calls;
    std::function<void()> beforeSwitch;
};

// A playable item of the given length (a media-file item without a file, Valid).
inline engines::PlaylistItemRef makeItem(const QString& name, double seconds, int32_t endBehavior = 0,
                                         int32_t validation = 2)
{
    auto item = std::make_shared<engines::ExternalPlaylistItem>();
    item->setName(name);
    item->setType(2);
    item->setDuration(seconds);
    item->setClipEndBehavior(endBehavior);
    item->setValidationStatus(validation);
    return item;
}

class LogCapture
{
public:
    LogCapture()
    {
        // The sink keeps a pointer to this object; the mutex member rules out copies and moves, so
        // that pointer stays right.
        m_previous = engines::setLogSink([this](const QString& text, qint64 level, bool show) {
            std::lock_guard lock(m);
            // The text goes in last, so a percent sign in a message is not taken for a place
            // marker. Message Hi at level 3 reads "3 Hi", or "3! Hi" with show set.
            lines << QStringLiteral("%1%2 %3").arg(level).arg(show ? "!" : "").arg(text);
        });
    }
    // Puts back the sink found at construction, so nested captures must end in reverse order.
    ~LogCapture() { engines::setLogSink(std::move(m_previous)); }
    bool has(const QString& line)
    {
        std::lock_guard lock(m);
        return lines.contains(line);
    }
    QStringList snapshot()
    {
        std::lock_guard lock(m);
        return lines;
    }
    std::mutex m;
    QStringList lines;

private:
    engines::LogSink m_previous;
};

class FakeExportSession : public MovieExportSession
{
public:
    double exportProgress() const override { return progress; }
    QList<QUrl> exportedFileURLs() const override { return urls; }
    void removeWarnings() override { ++warningClears; }
    double progress = 0;
    QList<QUrl> urls;
    int warningClears = 0;
};

} // namespace playbacktest
