// Four growing-file writers at once, each fed 1080p50 frames of a ProRes 422 size (synthetic
// bytes) with 16 channels of PCM and per-frame timecode, in real time for about 10 seconds.
// Prints the bytes written per second over all four files and the smallest backlog margin seen
// (30 seconds, the abort threshold, minus the longest queue of any writer).
#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchOptions.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "recorder/writers/QLNQuickTimeFileWriter.h"

namespace
{

// Builds one counter and one writer per stream, then runs a paced loop on the main thread that
// hands the writers the same frame's timecode, audio and video and sleeps until the next 20 ms
// slot. The writers report through their delegate, so byte totals and failures gather in the
// counters and are read after the writers are stopped. The video fed in is 370000 × 50 × 4 bytes,
// or 74 MB/s; because the feed is paced, the printed rate shows whether the writers keep up, not
// how fast they could go.
constexpr int kStreams = 4;
constexpr int kSeconds = 10;
constexpr int kRate = 50;
constexpr size_t kFrameBytes = 370000;    // a typical ProRes 422 frame at 1080p50
constexpr uint64_t kSlotBytes = 460000;   // the encoder's largest frame
constexpr int64_t kSamplesPerFrame = 960; // 48 kHz at 50 fps

// The two results are atomics, so a writer may call back from a thread of its own while main is
// still feeding it.
class Counter : public QLNFileWriterDelegate
{
public:
    void fileWriterStartedToWriteAtURL(QLNFileWriter*, const QUrl&) override {}
    void fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter*, uint64_t, const QUrl&) override {}
    void fileWriterFailedToCreateSegmentAtURL(QLNFileWriter*, const QUrl&) override { failed = true; }
    void fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(QLNFileWriter*, const QUrl&) override
    {
        failed = true;
    }
    void fileWriterMessageLevelShow(QLNFileWriter*, const QString& text, int64_t level, bool) override
    {
        // Messages above level 1 are dropped; the rest go to stderr so that they don't mix with
        // the figures on stdout.
        if (level <= 1)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    void fileWriterFinishedWriting(QLNFileWriter*) override {}
    QString stringValueWithTokens(const QVariantList&, const QString&, const QString&, const QString&,
                                  const QDateTime&, bool, const QString&, uint64_t) override
    {
        return {};
    }
    void fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(QLNFileWriter*, int64_t bytes,
                                                                          uint64_t, uint64_t) override
    {
        // Adds the bytes of this write, not the running total that follows it, which would count
        // earlier writes again.
        written.fetch_add(uint64_t(bytes));
    }
    std::atomic<uint64_t> written{0};
    std::atomic<bool> failed{false};
};

} // namespace

int main(int argc, char** argv)
{
    if (const int status = bench::parseOptions(
            argc, argv,
            "Four growing-file writers fed 1080p50 ProRes-sized frames in real time for about 10 seconds.",
            {});
        status >= 0)
        return status;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // 1000/50000 s is one frame of 20 ms; frame n is then stamped n × 1000 on the same timescale,
    // with no rounding.
    const MediaTime fd = MediaTime::make(1000, 50000);
    auto video = FormatDescription::createVideo(fourCC("apcn"), 1920, 1080);
    auto audio = FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, 16, 24));
    const size_t audioBytes = size_t(kSamplesPerFrame) * audio->streamBasicDescription()->mBytesPerFrame;

    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<std::unique_ptr<QLNQuickTimeFileWriter>> writers;
    for (int i = 0; i < kStreams; ++i) {
        // The counter lives in its own heap block, so the raw pointer given to the writer stays
        // valid when the vector grows.
        counters.push_back(std::make_unique<Counter>());
        auto w = std::make_unique<QLNQuickTimeFileWriter>();
        w->setDelegate(counters.back().get());
        w->setDestinationPath(dir.path());
        w->setFileName(QStringLiteral("Stream %1").arg(i));
        w->setFrameDuration(fd);
        w->setVideoFormatDescription(video);
        w->setMaxVideoFrameSize(kSlotBytes);
        w->setNumberOfAudioTracks(1);
        w->addAudioFormatDescription(audio);
        w->setWriteGlobalTimecodeSample(false);
        // Longer than the 10 seconds of footage, so the segment length is not reached during the
        // run.
        w->setSegmentDurationInSeconds(60);
        w->setup();
        writers.push_back(std::move(w));
    }

    // One pool of frame bytes shared by every writer (referenced, never copied by the writer).
    auto frameBytes = BlockBuffer::createWithMemoryBlock(kFrameBytes);
    auto audioBlock = BlockBuffer::createWithMemoryBlock(audioBytes);
    double minMargin = 30;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t n = 0; n < int64_t(kSeconds) * kRate; ++n) {
        // Video and audio stamps must name the same instant: for n = 75, video is 75000/50000 =
        // 1.5 s and audio is 75 × 960 / 48000 = 1.5 s.
        const MediaTime t = MediaTime::make(fd.value * n, fd.timescale);
        for (auto& w : writers) {
            w->addTimecodeValue(QLNTimeValue(int32_t(n), kRate, false));
            w->addSampleBuffer(
                SampleBuffer::createAudioReadyWithPacketDescriptions(
                    audioBlock, audio, kSamplesPerFrame, MediaTime::make(n * kSamplesPerFrame, 48000), {}),
                0);
            w->addSampleBuffer(
                SampleBuffer::createReady(frameBytes, video, 1, {SampleTimingInfo{fd, t, t}}, {kFrameBytes}),
                0);
            // Takes the worse of two views of the backlog, the queued video in seconds and the
            // buffer usage as a share of 30 seconds. With 1.2 s queued and a usage of 0.1, the
            // backlog is 3 s and the margin 27 s.
            minMargin =
                std::min(minMargin, 30 - std::max(w->videoBufferQueueDuration(), w->bufferUsage() * 30));
        }
        // The deadline is counted from the start, not from the last wake-up, so a late frame is
        // followed by shorter sleeps and the average rate holds.
        std::this_thread::sleep_until(start + std::chrono::microseconds((n + 1) * 1000000 / kRate));
    }
    for (auto& w : writers)
        w->stopWriting();
    // Read after the stop calls, so the time they take counts against the rate.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t bytes = 0;
    bool failed = false;
    for (auto& c : counters) {
        bytes += c->written.load();
        failed = failed || c->failed.load();
    }
    // Detaches the counters before the writers are destroyed, so that no callback reaches a
    // counter during teardown.
    for (auto& w : writers)
        w->setDelegate(nullptr);
    writers.clear();
    std::printf("figure growing_mb_per_s %.1f MB/s\n", double(bytes) / seconds / 1e6);
    std::printf("figure growing_min_backlog_margin %.2f s\n", minMargin);
    return failed ? 1 : 0;
}
