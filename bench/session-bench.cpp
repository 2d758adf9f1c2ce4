// A decompression session pulled as fast as decoding allows, against ffmpeg doing the same
// decoding of the same file with the same threads, in the same run:
//   figure session_fps <fps> fps                 frames delivered per second, pulls back to back
//   ratio session_fps_vs_ffmpeg <r>              over ffmpeg -threads N -i f -pix_fmt uyvy422 -f null -
//                                                (target: at least 0.85)
//   figure pull_us_p99 <us> us                   nextVideoSampleBuffer + nextAudioSamples 960, warm
//                                                (target: at most 100)
//   figure allocations_per_pull <n> allocations  C++ heap allocations of one warm pull, on the pulling
//                                                thread (the loops' own work is not the pull's)
//                                                (target 0)
//   figure first_frame_ms <ms> ms                creation to the first readiness report
//   figure quick_scrub_ms <ms> ms                quick precise scrub to its readiness report
//   ratio quick_scrub_vs_ffmpeg_seek <r>         over ffmpeg -ss T -i f -an -frames:v 1 (target: at most 1.0)
//   figure session_peak_mb <mb> MB               peak resident growth while playing
//   ratio session_peak_vs_budget <r>             over read-ahead bytes + decode-ahead frames (target:
//                                                at most 1.1)
//   figure burst_offset_max_pulls <n> pulls       a 23.976 fps file with a tone burst every second,
//                                                played on a 25 fps output for --burst-minutes:
//                                                the most a burst is heard from the pull that
//                                                shows its frame (target: at most 1)
//   figure burst_offset_max_pulls_<case> <n> pulls  the same for each case of --burst-cases
//                                                ("all": 50_on_25, 25_on_50, 23.976_on_25, 25_on_25)
// --burst-only yes skips the 1080p50 figures, for long burst runs alone.
// File: 1080p50 ProRes 422 HQ with 16 channels of 24-bit PCM.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BenchOptions.h"
#include "bench/FFmpegPeer.h"
#include "media/decoders/QLNDecoder.h"
#include "media/decoders/QLNFFmpegDecoder.h"
#include "media/sessions/QLNDecompressionSession.h"
#include "platform/media/FFmpeg.h"

namespace
{

using bench::runFFmpeg;

// Kilobytes the process holds now, and at most so far.
long statusKB(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    return 0;
}

class Reports : public QLNDecompressionSessionDelegate
{
public:
    void decompressionSessionDidInitialize(QLNSessionBase*) override { add(m_initialized); }
    void decompressionSessionIsReadyForPlayback(QLNSessionBase*) override { add(m_ready); }
    void decompressionSessionDidReadAllFrames(QLNSessionBase*) override {}
    void decompressionSessionDidDecompressAllFrames(QLNSessionBase*) override {}
    void decompressionSessionDidBecomeInvalid(QLNSessionBase*) override { add(m_invalid); }
    bool shouldInverseFieldOrder() override { return false; }
    bool waitInitialized() { return wait(m_initialized, 1); }
    bool waitReady(int n) { return wait(m_ready, n); }
    int ready()
    {
        std::lock_guard lk(m_lock);
        return m_ready;
    }

private:
    void add(int& counter)
    {
        std::lock_guard lk(m_lock);
        ++counter;
        m_cv.notify_all();
    }
    bool wait(int& counter, int n)
    {
        std::unique_lock lk(m_lock);
        return m_cv.wait_for(lk, std::chrono::seconds(60), [&] { return counter >= n || m_invalid > 0; }) &&
               m_invalid == 0;
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_initialized = 0, m_ready = 0, m_invalid = 0;
};

// A file rate played on an output rate.
struct BurstCase {
    const char* name; // as the figure names it
    const char* rate; // ffmpeg's frame rate of the file
    double fps;
    int outputFPS;
};

constexpr BurstCase kBurstCases[] = {
    {"50_on_25", "50", 50.0, 25},
    {"25_on_50", "25", 25.0, 50},
    {"23.976_on_25", "24000/1001", 24000.0 / 1001, 25},
    {"25_on_25", "25", 25.0, 25},
};

// The cases a --burst-cases list names ("all", or names joined by commas); empty when one is unknown.
std::vector<BurstCase> burstCases(const std::string& list)
{
    std::vector<BurstCase> out;
    for (const QString& name : QString::fromStdString(list).split(',', Qt::SkipEmptyParts)) {
        if (name == QLatin1String("all"))
            return {std::begin(kBurstCases), std::end(kBurstCases)};
        const auto it = std::find_if(std::begin(kBurstCases), std::end(kBurstCases),
                                     [&](const BurstCase& c) { return name == QLatin1String(c.name); });
        if (it == std::end(kBurstCases))
            return {};
        out.push_back(*it);
    }
    return out;
}

// Plays the burst file pull by pull on a virtual clock (each pull waits until the session is
// ahead); answers the largest distance in pulls between a burst heard and its frame shown.
int burstRun(const QTemporaryDir& dir, int minutes, const BurstCase& c)
{
    const QString path = dir.filePath(QStringLiteral("bursts_%1.mov").arg(QLatin1String(c.name)));
    const QString d = QString::number(minutes * 60);
    if (!runFFmpeg(
            {"-f", "lavfi", "-i",
             QStringLiteral("testsrc2=size=320x180:rate=%1:duration=%2").arg(QLatin1String(c.rate), d), "-f",
             "lavfi", "-i",
             QStringLiteral(
                 "aevalsrc=exprs=if(lt(mod(t\\,1)\\,0.02)\\,0.5*sin(6283*t)\\,0):s=48000:c=stereo:d=%1")
                 .arg(d),
             "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le",
             "-shortest", path}))
        return -1;
    Reports reports;
    std::shared_ptr<QLNDecompressionSession> session =
        QLNDecompressionSession::createWithMediaURL(QUrl::fromLocalFile(path), QStringLiteral("bursts"),
                                                    &reports, dispatch::createSerial("bench.bursts"));
    if (!reports.waitInitialized())
        return -1;
    session->setBufferFormat(kCVPixelFormatType_422YpCbCr8);
    session->setInPointInSeconds(0);
    session->setStartPositionInSeconds(0);
    session->setOutPointInSeconds(session->duration().seconds());
    session->setOutputFrameDuration(MediaTime::make(1, c.outputFPS));
    session->setAllowedBufferPercentage(1.0);
    if (!session->startBuffering() || !reports.waitReady(1))
        return -1;
    const uint32_t audioPerPull = uint32_t(48000 / c.outputFPS);
    std::vector<int> heard;    // pulls that start a burst
    std::vector<double> shown; // file time of each pull's frame
    bool previousLoud = false;
    const int pulls = (minutes * 60 - 2) * c.outputFPS;
    for (int k = 0; k < pulls; ++k) {
        for (int spin = 0; spin < 200000; ++spin) {
            const bool video = session->decodeAheadFrameCount() >= 3 ||
                               session->status() >= QLNSessionBase::kStatusFinishedDecompressing;
            const bool audio = session->audioSamplesBuffered() >= audioPerPull ||
                               session->status() >= QLNSessionBase::kStatusFinishedReading;
            if (video && audio)
                break;
            session->setAllowedBufferPercentage(1.0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        SampleBufferRef frame = session->nextVideoSampleBuffer();
        const auto* samples = reinterpret_cast<const int16_t*>(session->nextAudioSamples(audioPerPull));
        shown.push_back(frame ? frame->presentationTimeStamp().seconds() : -1);
        bool loud = false;
        for (uint32_t i = 0; samples && i < audioPerPull * 2; ++i)
            loud = loud || std::abs(int(samples[i])) > 2000;
        if (loud && !previousLoud)
            heard.push_back(k);
        previousLoud = loud;
    }
    session->discard();
    session->delegateQueue()->sync([] {});
    int worst = 0;
    const double half = 0.5 / c.fps;
    for (size_t s = 0; s < heard.size(); ++s) {
        int at = -1;
        for (size_t k = 0; k < shown.size() && at < 0; ++k)
            if (shown[k] >= double(s) - half)
                at = int(k);
        worst = std::max(worst, at < 0 ? pulls : std::abs(heard[s] - at));
    }
    if (heard.size() + 2 < size_t(minutes * 60))
        return pulls; // bursts went missing
    return worst;
}

// One figure a case; the 23.976-on-25 case also under its first, unsuffixed name.
int burstFigures(const QTemporaryDir& dir, int minutes, const std::vector<BurstCase>& cases)
{
    if (minutes <= 0)
        return 0;
    for (const BurstCase& c : cases) {
        const int offset = burstRun(dir, minutes, c);
        if (offset < 0)
            return 1;
        if (std::strcmp(c.name, "23.976_on_25") == 0)
            std::printf("figure burst_offset_max_pulls %d pulls\n", offset);
        std::printf("figure burst_offset_max_pulls_%s %d pulls\n", c.name, offset);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string secondsText = "6", threadsText = "0", burstMinutesText = "10",
                burstCasesText = "23.976_on_25", burstOnlyText = "no";
    const int parsed = bench::parseOptions(
        argc, argv, "Plays a 1080p50 ProRes 422 HQ file with 16-channel PCM through a decompression session.",
        {{"--seconds", "S", "length of the file", &secondsText},
         {"--threads", "N", "codec threads for both sides (0: automatic)", &threadsText},
         {"--burst-minutes", "M", "length of each tone-burst run (0: none)", &burstMinutesText},
         {"--burst-cases", "LIST",
          "tone-burst cases, joined by commas: 50_on_25, 25_on_50, 23.976_on_25, 25_on_25, or all",
          &burstCasesText},
         {"--burst-only", "yes|no", "only the tone-burst runs", &burstOnlyText}});
    if (parsed >= 0)
        return parsed;
    const std::vector<BurstCase> cases = burstCases(burstCasesText);
    if (cases.empty() || (burstOnlyText != "yes" && burstOnlyText != "no")) {
        std::fprintf(stderr, "session-bench: unknown --burst-cases \"%s\" or --burst-only \"%s\"\n",
                     burstCasesText.c_str(), burstOnlyText.c_str());
        return 2;
    }
    const int burstMinutes = std::max(0, std::atoi(burstMinutesText.c_str()));
    const int seconds = std::max(2, std::atoi(secondsText.c_str()));
    const int threads = std::max(0, std::atoi(threadsText.c_str()));

    QTemporaryDir dir;
    if (burstOnlyText == "yes")
        return burstFigures(dir, burstMinutes, cases);
    const QString path = dir.filePath(QStringLiteral("prores.mov"));
    QStringList make{"-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=1920x1080:rate=50:duration=%1").arg(seconds)};
    for (int c = 0; c < 16; ++c)
        make << "-f"
             << "lavfi"
             << "-i"
             << QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2")
                    .arg(200 + 50 * c)
                    .arg(seconds);
    QString amerge;
    for (int c = 0; c < 16; ++c)
        amerge += QStringLiteral("[%1:a]").arg(c + 1);
    make << "-filter_complex" << amerge + QStringLiteral("amerge=inputs=16[a]") << "-map"
         << "0:v"
         << "-map"
         << "[a]"
         << "-c:v"
         << "prores_ks"
         << "-profile:v"
         << "3"
         << "-pix_fmt"
         << "yuv422p10le"
         << "-c:a"
         << "pcm_s24le" << path;
    if (!runFFmpeg(make))
        return 1;

    const long baselineKB = statusKB("VmRSS:");
    Reports reports;
    QElapsedTimer clock;
    clock.start();
    std::shared_ptr<QLNDecompressionSession> session =
        QLNDecompressionSession::createWithMediaURL(QUrl::fromLocalFile(path), QStringLiteral("bench"),
                                                    &reports, dispatch::createSerial("bench.delegate"));
    session->setDecoderFactory([threads](QLNAssetReader* reader) {
        std::unique_ptr<QLNDecoderProtocol> d = QLNDecoder::copyDecoderForAsset(reader);
        if (auto* f = dynamic_cast<QLNFFmpegDecoder*>(d.get()); f && f->codecContext())
            f->codecContext()->thread_count = threads;
        return d;
    });
    if (!reports.waitInitialized())
        return 1;
    session->setBufferFormat(kCVPixelFormatType_422YpCbCr8);
    session->setInPointInSeconds(0);
    session->setStartPositionInSeconds(0);
    session->setOutPointInSeconds(session->duration().seconds());
    session->setOutputFrameDuration(MediaTime::make(1, 50));
    session->setAllowedBufferPercentage(1.0);
    if (!session->startBuffering() || !reports.waitReady(1)) {
        std::fprintf(stderr, "session-bench: the session did not start\n");
        return 1;
    }
    const double firstFrameMs = double(clock.nsecsElapsed()) / 1e6;

    // Back-to-back pulls: wait only while nothing is decoded yet.
    std::vector<double> pullUs;
    long allocations = 0, measuredPulls = 0;
    int frames = 0;
    QElapsedTimer play;
    play.start();
    while (!session->isFinishedPlaying()) {
        if (session->decodeAheadFrameCount() < 1 &&
            session->status() < QLNSessionBase::kStatusFinishedDecompressing) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            session->setAllowedBufferPercentage(1.0);
            continue;
        }
        const bool warm = frames > 25;
        if (warm) {
            bench::allocationCount.store(0);
            bench::allocationCountingThisThread = true;
        }
        const qint64 t0 = clock.nsecsElapsed();
        SampleBufferRef frame = session->nextVideoSampleBuffer();
        session->nextAudioSamples(960);
        const qint64 t1 = clock.nsecsElapsed();
        if (warm) {
            bench::allocationCountingThisThread = false;
            allocations += bench::allocationCount.load();
            ++measuredPulls;
            pullUs.push_back(double(t1 - t0) / 1e3);
        }
        frame.reset(); // the frame goes back before the next pull, as the item's does
        ++frames;
    }
    const double playSeconds = double(play.nsecsElapsed()) / 1e9;
    const long peakKB = statusKB("VmHWM:") - baselineKB;

    // Quick precise scrubs, each to its readiness report.
    const double targets[] = {seconds * 0.5 + 0.13, seconds * 0.25 + 0.07, seconds * 0.75 + 0.31};
    double scrubMs = 0;
    for (const double t : targets) {
        const int before = reports.ready();
        const qint64 s0 = clock.nsecsElapsed();
        session->scrubToTime(t, true, true);
        if (!reports.waitReady(before + 1))
            return 1;
        scrubMs += double(clock.nsecsElapsed() - s0) / 1e6 / 3;
    }
    double peerSeek = 0;
    for (const double t : targets) {
        double s = 0;
        if (!runFFmpeg({"-threads", QString::number(threads), "-ss", QString::number(t), "-i", path, "-an",
                        "-frames:v", "1", "-pix_fmt", "uyvy422", "-f", "null", "-"},
                       &s))
            return 1;
        peerSeek += s * 1000 / 3;
    }
    double peerDecode = 0;
    if (!runFFmpeg(
            {"-threads", QString::number(threads), "-i", path, "-pix_fmt", "uyvy422", "-f", "null", "-"},
            &peerDecode))
        return 1;
    session->discard();
    session->delegateQueue()->sync([] {}); // the reports posted before it run while `reports` lives

    std::sort(pullUs.begin(), pullUs.end());
    const double p99 =
        pullUs.empty() ? 0 : pullUs[std::min(pullUs.size() - 1, size_t(double(pullUs.size()) * 0.99))];
    const double fps = frames / playSeconds;
    const double peerFPS = peerDecode > 0 ? double(seconds * 50) / peerDecode : 0;
    // What the budgets allow: 8 s of the file's bytes read ahead, 1.6 s of 1080p 2vuy frames
    // decoded ahead, and the output audio ring (3 × its capacity of 3 × 8 s of stereo 16-bit).
    const double fileBytesPerSecond = double(QFileInfo(path).size()) / seconds;
    const double budgetMB =
        (8.0 * fileBytesPerSecond + 1.6 * 50 * 1920.0 * 1080 * 2 + 3.0 * 8 * 3 * 4 * 48000) /
        (1024.0 * 1024.0);
    std::printf("figure session_fps %.1f fps\n", fps);
    std::printf("figure ffmpeg_decode_fps %.1f fps\n", peerFPS);
    std::printf("ratio session_fps_vs_ffmpeg %.2f\n", peerFPS > 0 ? fps / peerFPS : 0);
    std::printf("figure pull_us_p99 %.1f us\n", p99);
    std::printf("figure allocations_per_pull %.2f allocations\n",
                measuredPulls ? double(allocations) / double(measuredPulls) : 0.0);
    std::printf("figure first_frame_ms %.1f ms\n", firstFrameMs);
    std::printf("figure quick_scrub_ms %.1f ms\n", scrubMs);
    std::printf("figure ffmpeg_seek_ms %.1f ms\n", peerSeek);
    std::printf("ratio quick_scrub_vs_ffmpeg_seek %.2f\n", peerSeek > 0 ? scrubMs / peerSeek : 0);
    std::printf("figure session_peak_mb %.1f MB\n", double(peakKB) / 1024.0);
    std::printf("figure session_budget_mb %.1f MB\n", budgetMB);
    std::printf("ratio session_peak_vs_budget %.2f\n", double(peakKB) / 1024.0 / budgetMB);
    return burstFigures(dir, burstMinutes, cases);
}
