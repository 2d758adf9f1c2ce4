// Four 1080p50 test-signal inputs, each played through its live source by a live input session
// that one thread pulls at 50 frames per second (video and one frame of 48 kHz stereo audio), as
// a playout item does. Figures, after a two-second warm-up:
//   live_latency_frames      p99 of capture to delivery, in frames (the 5-frame buffer and one)
//   intake_us_p99            the source's frame callback with the session's intake (capture thread)
//   allocations_per_frame    operator new calls in intake and delivery per captured frame
//   dropped_frames, repeated_frames, empty_pulls   the sessions' counters over the run
//   source_skipped_frames    frames the test signal itself missed (its clock fell behind)
#include "bench/AllocationCounter.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchOptions.h"
#include "media/live/QLNLiveSource.h"
#include "media/sessions/QLNLiveInputSession.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/QLNThreadPriority.h"
#include "platform/testing/TestSignalPlugin.h"

namespace
{

// Capture threads enter through the timed source, which notes when a frame was captured and passes
// it on to the live source; a puller thread takes frames out of the sessions and looks that time
// up again by frame number. This flag joins the two sides: the puller raises it after the warm-up
// and lowers it at the end, and the sources time and count frames only while it is up. The main
// thread meanwhile processes events, then joins the puller, shuts the sessions and sources down
// and prints the figures. The results are plain variables, so that order must hold.
std::atomic<bool> g_measuring{false};

// The source with its frame callback timed, and the capture host time of each frame kept for
// the latency at delivery.
class TimedSource : public QLNLiveSource
{
public:
    // The ring of capture times covers 256 / 50 = 5.12 s. A frame delivered later than that would
    // find its slot overwritten by a newer one; frame 300, for example, reuses slot 44.
    static constexpr size_t kSlots = 256;
    // Room for an hour at 50 frames per second, 180000 samples, so storing one never reallocates
    // on the capture thread.
    TimedSource() { m_intakeUs.reserve(size_t(50) * 3600); }

    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& captions,
                                         const QLNTimeValue* timecode, double systemTime,
                                         double frameAbsoluteTime, uint64_t frameIndex) override
    {
        // Stored before the frame is passed on, because the puller may receive the frame as soon
        // as the session has it.
        m_captured[frameIndex % kSlots].store(frameAbsoluteTime, std::memory_order_release);
        // Read once, so that one frame is either counted, timed and tallied as a whole or not at
        // all, even if the flag changes during the call.
        const bool measuring = g_measuring.load(std::memory_order_relaxed);
        const auto t0 = std::chrono::steady_clock::now();
        // Switched on around the base call alone, which leaves this class's own bookkeeping out of
        // the allocation figure.
        bench::allocationCountingThisThread = measuring;
        QLNLiveSource::videoInputDidProduceVideoBuffer(input, video, audio, captions, timecode, systemTime,
                                                       frameAbsoluteTime, frameIndex);
        bench::allocationCountingThisThread = false;
        const auto t1 = std::chrono::steady_clock::now();
        if (measuring) {
            if (m_intakeUs.size() < m_intakeUs.capacity())
                m_intakeUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            // Counted even when the sample vector is full, since this total is the divisor for the
            // allocation figures.
            m_frames.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Returns 0 for a slot that has not been written; the caller skips such frames.
    double capturedAt(uint64_t frameIndex) const
    {
        return m_captured[frameIndex % kSlots].load(std::memory_order_acquire);
    }
    // Read once capture has stopped.
    const std::vector<double>& intakeUs() const { return m_intakeUs; }
    uint64_t measuredFrames() const { return m_frames.load(); }

protected:
    void writeTechnicalLog(const QString&, int, bool) override {}

private:
    std::array<std::atomic<double>, kSlots> m_captured{};
    std::vector<double> m_intakeUs; // capture thread
    std::atomic<uint64_t> m_frames{0};
};

struct QuietDelegate : QLNDecompressionSessionDelegate {
    void decompressionSessionDidInitialize(QLNSessionBase*) override {}
    void decompressionSessionIsReadyForPlayback(QLNSessionBase*) override {}
    void decompressionSessionDidReadAllFrames(QLNSessionBase*) override {}
    void decompressionSessionDidDecompressAllFrames(QLNSessionBase*) override {}
    void decompressionSessionDidBecomeInvalid(QLNSessionBase*) override {}
    bool shouldInverseFieldOrder() override { return false; }
};

// Takes a copy because it sorts, and picks the nearest rank without interpolating. For 200 values
// and p = 0.99, 0.99 × 199 + 0.5 = 197.51 selects index 197; an empty set gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    std::string seconds = "60";
    if (const int status = bench::parseOptions(
            argc, argv,
            "Four 1080p50 test-signal inputs, each played by a live input session pulled at 50 fps: "
            "latency from capture to delivery, intake time on the capture thread, allocations per frame, "
            "dropped and repeated frames.",
            {{"--seconds", "S", "measured seconds after a 2 s warm-up", &seconds}});
        status >= 0)
        return status;
    // Text that is not a number reads as 0 and is raised to one second, so the measured span is
    // never empty.
    const double measureSeconds = std::max(1.0, std::atof(seconds.c_str()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    // Declared before the inputs, sources and sessions, so it is destroyed after them.
    const testsignal::Plugin testSignal;
    if (!testSignal.isLoaded()) {
        std::fprintf(stderr, "cannot load the test-signal plug-in: %s\n",
                     qPrintable(testSignal.errorString()));
        return 1;
    }
    const QList<QLNVideoInputRef> inputs = testSignal.inputs();
    if (inputs.size() < 4) {
        std::fprintf(stderr, "expected 4 inputs, got %lld\n", qlonglong(inputs.size()));
        return 1;
    }

    QuietDelegate delegate;
    const dispatch::QueuePtr reports =
        dispatch::createSerial(QStringLiteral("com.quillonmedia.live-bench.reports"));
    std::vector<std::shared_ptr<TimedSource>> sources;
    std::vector<std::shared_ptr<QLNLiveInputSession>> sessions;
    const MediaTime frame = MediaTime::make(1, 50);
    for (int i = 0; i < 4; ++i) {
        auto source = std::make_shared<TimedSource>();
        source->setDisplayName(QStringLiteral("Live %1").arg(i + 1));
        source->setInput(inputs[i], {{QStringLiteral("displayModeName"), QStringLiteral("1080p50")},
                                     {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")}});
        source->setIsEnabled(true);
        if (!inputs[i]->isRunning()) {
            std::fprintf(stderr, "input %d failed to start\n", i + 1);
            return 1;
        }
        sources.push_back(source);
    }
    // The sources learn their inputs' running state on the main queue.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The wait has to process events, as a plain sleep would hold up the very notifications it
    // waits for. After 5 seconds it goes on regardless, and startBuffering below decides whether a
    // session can run.
    while (std::chrono::steady_clock::now() < until &&
           !std::all_of(sources.begin(), sources.end(), [](const auto& s) { return s->inputIsRunning(); }))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (const auto& source : sources) {
        auto session = QLNLiveInputSession::create(source, &delegate, reports);
        session->setPlayForever(true);
        session->setOutputFrameDuration(frame);
        session->setOutputAudioStreamBasicDescription(AudioStreamBasicDescription::linearPCM(48000, 2, 16));
        if (!session->startBuffering()) {
            std::fprintf(stderr, "%s\n", qPrintable(session->validationErrorReasonString()));
            return 1;
        }
        sessions.push_back(session);
    }

    std::vector<double> latency;
    // Sized for the whole run, for 60 seconds 60 × 50 × 4 + 1024 = 13024 entries. Samples are
    // added while allocations are being counted, so growth here would show up in the figure.
    latency.reserve(size_t(measureSeconds * 50 * 4) + 1024);
    std::atomic<bool> done{false};
    long pullAllocations = 0;
    // Counter values at the end of the warm-up, subtracted later so that drops and repeats from
    // the start don't count.
    std::array<uint64_t, 4> dropped0{}, repeated0{}, empty0{};
    uint64_t skipped0 = 0;
    std::thread puller([&] {
        // The output thread that pulls keeps time, as a playout engine's does.
        QLNThreadPriority::raiseForCapture();
        const auto start = std::chrono::steady_clock::now();
        const auto warm = start + std::chrono::seconds(2);
        const auto end = warm + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(measureSeconds));
        bool measuring = false;
        for (int64_t tick = 0;; ++tick) {
            // Each due time is computed from the start, so late wake-ups don't add up. With 60
            // measured seconds, ticks 100 to 3099 are measured, which is 3000 pulls per session.
            const auto due = start + std::chrono::milliseconds(20) * tick;
            if (due >= end)
                break;
            std::this_thread::sleep_until(due);
            // Runs once, at the first tick past the warm-up. The baselines are taken before the
            // flag goes up, so the sources start measuring after them.
            if (!measuring && due >= warm) {
                measuring = true;
                for (size_t i = 0; i < 4; ++i) {
                    dropped0[i] = sessions[i]->droppedFrameCount();
                    repeated0[i] = sessions[i]->repeatedFrameCount();
                    empty0[i] = sessions[i]->emptyPullCount();
                    skipped0 += inputs[int(i)]->property("skippedFrames").toULongLong();
                }
                g_measuring.store(true);
            }
            const long before = bench::allocationCount.load();
            bench::allocationCountingThisThread = measuring;
            for (size_t i = 0; i < 4; ++i) {
                const SampleBufferRef video = sessions[i]->nextVideoSampleBuffer();
                // 960 samples at 48 kHz last 20 ms, the same as one video frame, so audio and
                // video advance together.
                sessions[i]->nextAudioSamples(960);
                if (video && measuring) {
                    // At scale 50 the time stamp's value is a frame number: 1.5 s becomes 75. The
                    // lookup depends on the session stamping frames with the source's own frame
                    // index.
                    const MediaTime pts = video->presentationTimeStamp().convertScale(50);
                    const double at = sources[i]->capturedAt(uint64_t(pts.value));
                    // Both times must come from the same host clock. A frame captured 0.12 s ago
                    // counts as 0.12 × 50 = 6 frames of latency.
                    if (at > 0 && latency.size() < latency.capacity())
                        latency.push_back((dispatch::hostTimeSeconds() - at) * 50.0);
                }
            }
            bench::allocationCountingThisThread = false;
            if (measuring)
                pullAllocations += bench::allocationCount.load() - before;
        }
        // The flag goes down before done is set, so the sources have been told to stop measuring
        // when main moves on to the teardown.
        g_measuring.store(false);
        done.store(true);
    });
    // Keeps the main queue served during the run, since the sources report their state through it.
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // After the join, the puller's plain variables can be read here without a lock.
    puller.join();

    uint64_t dropped = 0, repeated = 0, empty = 0, skipped = 0;
    for (size_t i = 0; i < 4; ++i) {
        dropped += sessions[i]->droppedFrameCount() - dropped0[i];
        repeated += sessions[i]->repeatedFrameCount() - repeated0[i];
        empty += sessions[i]->emptyPullCount() - empty0[i];
        skipped += inputs[int(i)]->property("skippedFrames").toULongLong();
    }
    // The baseline for skipped frames is one sum over the four inputs, so it is taken off once,
    // after the loop.
    skipped -= skipped0;
    for (const auto& session : sessions)
        session->discard();
    // Disabling the sources ends capture, which has to come before intakeUs is read below because
    // that vector has no lock.
    for (const auto& source : sources)
        source->setIsEnabled(false);
    std::vector<double> intake;
    uint64_t frames = 0;
    for (const auto& source : sources) {
        intake.insert(intake.end(), source->intakeUs().begin(), source->intakeUs().end());
        frames += source->measuredFrames();
    }
    const long allocations = bench::allocationCount.load(); // intake (capture threads) and pulls
    std::printf("figure live_latency_frames %.2f frames\n", percentile(latency, 0.99));
    std::printf("figure live_latency_frames_median %.2f frames\n", percentile(latency, 0.5));
    std::printf("figure intake_us_p99 %.1f us\n", percentile(intake, 0.99));
    std::printf("figure intake_us_median %.1f us\n", percentile(intake, 0.5));
    // The divisor counts captured frames over all four inputs: 60 seconds give about 12000, so 600
    // allocations would print 0.050. With no frames the figure is 0.
    std::printf("figure allocations_per_frame %.3f allocations\n",
                frames ? double(allocations) / double(frames) : 0.0);
    std::printf("figure pull_allocations_per_frame %.3f allocations\n",
                frames ? double(pullAllocations) / double(frames) : 0.0);
    std::printf("figure dropped_frames %llu frames\n", static_cast<unsigned long long>(dropped));
    std::printf("figure repeated_frames %llu frames\n", static_cast<unsigned long long>(repeated));
    std::printf("figure empty_pulls %llu pulls\n", static_cast<unsigned long long>(empty));
    std::printf("figure source_skipped_frames %llu frames\n", static_cast<unsigned long long>(skipped));
    // Dropped or repeated frames don't change the exit status; they show in the figures alone.
    return 0;
}
