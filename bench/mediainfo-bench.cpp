// Media information and thumbnails of 100 files through the engine base's dispatcher (four jobs
// at a time, answers on the main thread), against a sequential loop of the peer doing the same
// work on the same files, the peer's process start-up taken out of every call (each call is timed
// next to a "-version" run of the same program, and the sum of those runs is subtracted):
//   figure info_jobs_per_s <n> jobs/s            ours: information dictionaries
//   figure ffprobe_jobs_per_s <n> jobs/s         ffprobe -show_format -show_streams, start-up out
//   ratio info_vs_ffprobe <r>                    ours over ffprobe's (target: at least 1.0)
//   figure thumbnail_jobs_per_s <n> jobs/s       ours: 320x180 JPEG thumbnails at random times
//   figure ffmpeg_thumbnails_per_s <n> jobs/s    ffmpeg -noaccurate_seek -ss T ... -vf scale, start-up out
//   ratio thumbnail_vs_ffmpeg <r>                ours over ffmpeg's (target: at least 1.0)
//   figure ffprobe_startup_ms <ms> ms            the median "-version" run of each peer
//   figure ffmpeg_startup_ms <ms> ms
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/BenchOptions.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/engine/QLNMediaInformationKeys.h"

namespace
{

bool runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

double timedRun(const QString& program, const QStringList& args, bool* ok)
{
    QElapsedTimer timer;
    timer.start();
    *ok = runTool(program, args) && *ok;
    return double(timer.nsecsElapsed()) / 1e9;
}

// The peer's seconds for every job, start-up out: each job is timed next to a "-version" run of
// the same program, so that the start-up taken out is that of the same moment on a busy machine.
struct PeerTime {
    double workSeconds = 0; // all jobs, start-up out
    double startupMs = 0;   // the median "-version" run
};
template <typename Args> PeerTime pairedPeerRuns(const QString& program, int count, Args argsOf, bool* ok)
{
    std::vector<double> startups;
    double jobs = 0;
    for (int i = 0; i < count; ++i) {
        startups.push_back(timedRun(program, {QStringLiteral("-version")}, ok));
        jobs += timedRun(program, argsOf(i), ok);
    }
    double startupTotal = 0;
    for (double s : startups)
        startupTotal += s;
    std::sort(startups.begin(), startups.end());
    return {std::max(1e-3, jobs - startupTotal), startups[startups.size() / 2] * 1000.0};
}

// Runs the main queue until every answer is in; the seconds it took from the first request.
template <typename Ask> double runDispatched(int count, Ask ask, const int& answered)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        ask(i);
    while (answered < count) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (answered < count)
            QThread::usleep(200);
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    std::string countText = "100", secondsText = "2";
    const int parsed = bench::parseOptions(
        argc, argv,
        "Media information and JPEG thumbnails of H.264 and ProRes files through the engine base's "
        "dispatcher, against sequential ffprobe and ffmpeg loops with their start-up taken out.",
        {{"--count", "N", "files", &countText}, {"--seconds", "S", "length of each file", &secondsText}});
    if (parsed >= 0)
        return parsed;
    int count = 0, seconds = 0;
    if (!bench::positiveNumber("mediainfo-bench", "--count", countText, &count) ||
        !bench::positiveNumber("mediainfo-bench", "--seconds", secondsText, &seconds))
        return 2;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;

    // Two encodings, copied to count distinct files.
    const QStringList source{"-y",        "-hide_banner",
                             "-loglevel", "error",
                             "-f",        "lavfi",
                             "-i",        "testsrc2=size=1280x720:rate=25",
                             "-f",        "lavfi",
                             "-i",        "sine=sample_rate=48000",
                             "-t",        QString::number(seconds)};
    const QString h264 = dir.filePath(QStringLiteral("h264.mov"));
    const QString prores = dir.filePath(QStringLiteral("prores.mov"));
    if (!runTool("ffmpeg", source + QStringList{"-c:v", "libx264", "-preset", "veryfast", "-g", "25",
                                                "-pix_fmt", "yuv420p", "-c:a", "aac", h264}) ||
        !runTool("ffmpeg",
                 source + QStringList{"-c:v", "prores_ks", "-profile:v", "2", "-c:a", "pcm_s16le", prores}))
        return 1;
    std::vector<QString> files;
    std::vector<double> times;
    QRandomGenerator random(20261217);
    for (int i = 0; i < count; ++i) {
        files.push_back(dir.filePath(QStringLiteral("file-%1.mov").arg(i)));
        if (!QFile::copy(i % 2 ? prores : h264, files.back()))
            return 1;
        times.push_back(random.bounded(double(seconds) - 0.2));
    }

    // Information.
    int answered = 0, valid = 0;
    const double infoSeconds = runDispatched(
        count,
        [&](int i) {
            QLNEngineBase::loadInfoDictionaryForURL(
                QUrl::fromLocalFile(files[size_t(i)]), [&](const QVariantMap& info) {
                    ++answered;
                    valid += info.value(QLNMediaInformationKey::itemIsValidMediaFile).toBool() ? 1 : 0;
                });
        },
        answered);
    if (valid != count) {
        std::fprintf(stderr, "mediainfo-bench: %d of %d files valid\n", valid, count);
        return 1;
    }
    bool peerOK = true;
    const PeerTime probe = pairedPeerRuns(
        "ffprobe", count,
        [&](int i) {
            return QStringList{"-v",           "error",         "-of",           "json",
                               "-show_format", "-show_streams", files[size_t(i)]};
        },
        &peerOK);
    if (!peerOK)
        return 1;

    // Thumbnails.
    answered = 0;
    int made = 0;
    const double thumbSeconds = runDispatched(
        count,
        [&](int i) {
            QLNEngineBase::thumbnailForURL(QUrl::fromLocalFile(files[size_t(i)]), 320, 180, times[size_t(i)],
                                           false, [&](const BlockBufferRef& data, int64_t) {
                                               ++answered;
                                               made += data && data->dataLength() > 0 ? 1 : 0;
                                           });
        },
        answered);
    if (made != count) {
        std::fprintf(stderr, "mediainfo-bench: %d of %d thumbnails made\n", made, count);
        return 1;
    }
    const PeerTime ffmpeg = pairedPeerRuns(
        "ffmpeg", count,
        [&](int i) {
            return QStringList{"-y",
                               "-hide_banner",
                               "-loglevel",
                               "error",
                               "-noaccurate_seek",
                               "-ss",
                               QString::number(times[size_t(i)], 'f', 3),
                               "-i",
                               files[size_t(i)],
                               "-frames:v",
                               "1",
                               "-fps_mode",
                               "passthrough",
                               "-vf",
                               "scale=320:180",
                               dir.filePath("peer.jpg")};
        },
        &peerOK);
    if (!peerOK)
        return 1;

    const double info = double(count) / infoSeconds, probed = double(count) / probe.workSeconds;
    const double thumbs = double(count) / thumbSeconds, peer = double(count) / ffmpeg.workSeconds;
    std::printf("figure info_jobs_per_s %.1f jobs/s\n", info);
    std::printf("figure ffprobe_jobs_per_s %.1f jobs/s\n", probed);
    std::printf("ratio info_vs_ffprobe %.2f\n", info / probed);
    std::printf("figure thumbnail_jobs_per_s %.1f jobs/s\n", thumbs);
    std::printf("figure ffmpeg_thumbnails_per_s %.1f jobs/s\n", peer);
    std::printf("ratio thumbnail_vs_ffmpeg %.2f\n", thumbs / peer);
    std::printf("figure ffprobe_startup_ms %.1f ms\n", probe.startupMs);
    std::printf("figure ffmpeg_startup_ms %.1f ms\n", ffmpeg.startupMs);
    std::fflush(stdout);
    return 0;
}
