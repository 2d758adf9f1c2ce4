// Playlist documents and playlist playout. Saving and loading a playlist of 1 000 items
// (recorded clips and media files, each with its thumbnail) as the session does, beside
// python3's plistlib writing and reading the same file the same way (a temporary file renamed
// into place) in the same run. Then a chained playlist of ten recorded clips played by a playback
// controller on a paced 1080p50 virtual output, pulled as the output engine pulls: the clips are
// marked one after another at live time on a test-signal input that records 1080p50 through a
// live session (its input engine writes the growing movie and its frame index, and goes on
// recording while the list plays). Measured: the pictures that were black or missing between the
// first item's first frame and the last item's end (at the joins, where the next item must be
// ready) and the time a pull takes.
#include "BenchOptions.h"
#include "core/log/QLNLogController.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/Playlist.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "engines/testing/ReplaySession.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/model/QLNVantrelInputEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace
{

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::unique_ptr<engines::Playlist> makePlaylist(int count, UserDefaults* defaults)
{
    auto playlist = std::make_unique<engines::Playlist>(defaults);
    playlist->setPlaylistDisplayName(QStringLiteral("Bench"));
    playlist->disableUndoRegistration();
    // A picture of the size thumbnails have (120 × 68 JPEG, about 4 KB).
    const QByteArray thumbnail(4096, 'j');
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<engines::PlaylistItem> item;
        if (i % 2 == 0) {
            auto clip = std::make_shared<engines::VantrelPlaylistItem>();
            clip->setInPointTimeStamp(10.0 * i);
            clip->setOutPointTimeStamp(10.0 * i + 8);
            item = clip;
        } else {
            auto file = std::make_shared<engines::ExternalPlaylistItem>();
            file->setFileURL(QUrl::fromLocalFile(QStringLiteral("/nonexistent/media/Movie %1.mov").arg(i)));
            file->setType(2);
            item = file;
        }
        item->setName(QStringLiteral("Item %1").arg(i));
        item->setDuration(8);
        item->setThumbnailAsData(thumbnail);
        playlist->addPlaylistItem(item);
    }
    playlist->enableUndoRegistration();
    return playlist;
}

// plistlib's times for the same work (milliseconds, medians of runs): load, then dump to a
// temporary file beside the target, flushed and renamed into place.
bool plistlibTimes(const QString& file, int runs, double* loadMs, double* saveMs)
{
    const QString script = QStringLiteral(R"(
import os, plistlib, sys, time
path, runs = sys.argv[1], int(sys.argv[2])
loads, saves = [], []
for _ in range(runs):
    t = time.perf_counter()
    with open(path, 'rb') as f:
        d = plistlib.load(f)
    loads.append(time.perf_counter() - t)
for _ in range(runs):
    t = time.perf_counter()
    tmp = path + '.tmp'
    with open(tmp, 'wb') as f:
        plistlib.dump(d, f)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path + '.py')
    saves.append(time.perf_counter() - t)
loads.sort(); saves.sort()
print(loads[len(loads) // 2] * 1000, saves[len(saves) // 2] * 1000)
)");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, file, QString::number(runs)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "python3 failed: %s\n", p.readAllStandardError().constData());
        return false;
    }
    const QStringList parts = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char(' '));
    if (parts.size() != 2)
        return false;
    *loadMs = parts[0].toDouble();
    *saveMs = parts[1].trimmed().toDouble();
    return true;
}

// The output engine's part: pulls through the controller on the output's thread and looks at
// each picture.
class Puller : public QLNVideoOutputDelegate
{
public:
    explicit Puller(engines::PlaylistPlaybackController* controller) : m_controller(controller)
    {
        audio.resize(2002 * 16 * 4);
    }
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput*, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t numberOfSamples,
                                        SampleBufferRef* cc, SampleBufferRef*, std::vector<QLNVANCPacketRef>*,
                                        bool preroll, uint64_t, uint64_t) override
    {
        const auto start = std::chrono::steady_clock::now();
        const void* samples = nullptr;
        // The controller's pull, in its two halves: the engine's frame, then the current item's
        // position from the engine's status.
        m_controller->engine().copyNextPixelBuffer(pixelBuffer, &samples, numberOfSamples, cc, preroll);
        const auto engineDone = std::chrono::steady_clock::now();
        m_controller->updateForEnginePlaybackStatus();
        *audioSamples = audio.data();
        const auto now = std::chrono::steady_clock::now();
        const double took = std::chrono::duration<double>(now - start).count();
        const double status = std::chrono::duration<double>(now - engineDone).count();
        const bool black = !*pixelBuffer || isBlack(*pixelBuffer);
        std::lock_guard lock(m);
        pulls.push_back({took, status, black});
    }
    // Video black (2vuy: Cb 128, Y 16) at five places of the picture; the test pattern is never
    // black at all five.
    static bool isBlack(const PixelBufferRef& p)
    {
        p->lockBaseAddress(1);
        const uint8_t* base = p->baseAddress();
        bool black = true;
        for (const auto& [fx, fy] : {std::pair{0.5, 0.5}, {0.2, 0.2}, {0.8, 0.2}, {0.2, 0.8}, {0.8, 0.8}}) {
            const uint8_t* px =
                base + size_t(fy * p->height()) * p->bytesPerRow() + size_t(fx * p->width()) / 2 * 4;
            black = black && std::abs(px[1] - 16) <= 2 && std::abs(px[0] - 128) <= 2;
        }
        p->unlockBaseAddress(1);
        return black;
    }
    struct Pull {
        double seconds;
        double statusSeconds;
        bool black;
    };
    std::mutex m;
    std::vector<Pull> pulls;
    std::vector<uint8_t> audio;

private:
    engines::PlaylistPlaybackController* m_controller;
};

// Records on a test-signal input, marks ten chained clips of `seconds` each at live time and plays
// them; false when something could not be set up.
bool measurePlayout(const QTemporaryDir& dir, UserDefaults* defaults, double seconds)
{
    const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50"));
    const QString folder = dir.filePath(QStringLiteral("recording"));
    QDir().mkpath(folder);
    e2e::ReplaySession replay(folder, 1);
    if (!replay.loadError().isEmpty()) {
        std::fprintf(stderr, "playlist-bench: plug-ins: %s\n", qPrintable(replay.loadError()));
        return false;
    }
    QString error;
    if (!replay.open(QStringLiteral("1080p50"), 1, &error) || !replay.record()) {
        std::fprintf(stderr, "playlist-bench: no recording: %s\n", qPrintable(error));
        return false;
    }
    e2e::spin(1.0);
    for (int i = 0; i < 10; ++i) {
        replay.clock().markInAtLiveTime(true);
        e2e::spin(seconds);
        replay.clock().markOutAtLiveTime(true);
    }
    // The reader of a growing file reads a second once it is whole: the last clip's out point.
    e2e::spin(2.0);
    auto* document = static_cast<engines::ClipMarkersDocument*>(replay.session->clipsAndMarkersDocument());
    if (!document || document->clipsAndMarkers().size() != 10) {
        std::fprintf(stderr, "playlist-bench: %lld clips marked, not 10\n",
                     document ? (long long)document->clipsAndMarkers().size() : 0LL);
        return false;
    }
    engines::Playlist playlist(defaults);
    playlist.setSession(replay.session.get());
    playlist.setChain(true);
    playlist.setLoop(false);
    QList<std::shared_ptr<engines::VantrelPlaylistItem>> items;
    for (const engines::ClipMarkerInfoRef& clip : document->clipsAndMarkers())
        items << std::make_shared<engines::VantrelPlaylistItem>(*clip);
    // In recording order: each clip's out point is the next one's in point.
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a->inPointTimeStamp() < b->inPointTimeStamp(); });
    for (const auto& item : items)
        playlist.addPlaylistItem(item);
    const auto validated = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto allValid = [&] {
        return std::all_of(items.begin(), items.end(),
                           [](const auto& i) { return i->validationStatus() == 2 && i->input(); });
    };
    while (!allValid() && std::chrono::steady_clock::now() < validated)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!allValid()) {
        std::fprintf(stderr, "playlist-bench: the clips did not validate\n");
        return false;
    }

    QLNDeviceController devices({QString(), nullptr, nullptr, std::nullopt});
    const QLNVideoOutputRef output = devices.createVirtualOutputWithName(
        QStringLiteral("Playlist Bench"), QStringLiteral("playlist-bench"), true);
    if (!output || !output->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(mode) ||
        !output->setBufferFormat(kCVPixelFormatType_422YpCbCr8)) {
        std::fprintf(stderr, "playlist-bench: no virtual output\n");
        return false;
    }
    engines::PlaylistPlaybackController controller;
    controller.setPlaylist(&playlist);
    controller.setOutputDevice(output);
    Puller puller(&controller);
    output->setDelegate(&puller);
    output->startPlayback();
    const auto opened = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (controller.enginePlaybackStatus() != 1 && std::chrono::steady_clock::now() < opened)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    controller.playClip(items.first());
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(10 * seconds + 30);
    while (items.last()->playbackStatus() != 4 && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const bool finished = items.last()->playbackStatus() == 4;
    const bool recorded = replay.inputs.front()->isRecording();
    output->stopPlaybackWithReason(QStringLiteral("done"));
    output->setDelegate(nullptr);
    controller.setOutputDevice(nullptr);
    replay.stopRecording();
    replay.close();
    if (!finished || !recorded) {
        QStringList statuses;
        for (const auto& item : items)
            statuses << QString::number(item->playbackStatus());
        std::fprintf(stderr, "playlist-bench: %s (item statuses %s)\n",
                     !finished ? "the playlist did not reach its end" : "the input stopped recording",
                     qPrintable(statuses.join(QLatin1Char(' '))));
        return false;
    }
    std::vector<Puller::Pull> pulls;
    {
        std::lock_guard lock(puller.m);
        pulls = puller.pulls;
    }
    // From the first picture of the first item to the last pull: everything there is the list.
    const auto first = std::find_if(pulls.begin(), pulls.end(), [](const auto& p) { return !p.black; });
    uint64_t black = 0;
    std::vector<double> times, statusTimes;
    for (auto it = first; it != pulls.end(); ++it) {
        black += it->black ? 1 : 0;
        times.push_back(it->seconds * 1000);
        statusTimes.push_back(it->statusSeconds * 1000);
    }
    auto p99Of = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(0.99 * double(v.size())))];
    };
    const double p99 = p99Of(times);
    std::printf("figure join_black_frames %llu frames\n", (unsigned long long)black);
    std::printf("figure pull_p99 %.3f ms\n", p99);
    std::printf("figure pull_status_p99 %.3f ms\n", p99Of(statusTimes));
    std::printf("figure playout_pulls %zu frames\n", times.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string items = "1000", runs = "9", seconds = "2";
    const int parsed = bench::parseOptions(
        argc, argv,
        "Saves and loads a playlist document of N items beside python3's plistlib; plays ten chained clips "
        "of a live recording.",
        {{"--items", "N", "items in the playlist", &items},
         {"--runs", "R", "runs of each measurement", &runs},
         {"--clip-seconds", "S", "length of each played clip; 0 measures the documents alone", &seconds}});
    if (parsed >= 0)
        return parsed;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The log as the application has it: with a delegate, lines go to the daily file (here in the
    // temporary folder) up to the technical log level, not every one to the console.
    static QLNLogControllerDelegate display;
    QDir().mkpath(dir.filePath(QStringLiteral("logs")));
    QLNLogController::sharedLogController().setTechnicalLogFolderPath(dir.filePath(QStringLiteral("logs")));
    QLNLogController::sharedLogController().setLogDelegate(&display);
    UserDefaults defaults{QString()};
    const int count = std::stoi(items);
    const int repeat = std::max(1, std::stoi(runs));

    const auto playlist = makePlaylist(count, &defaults);
    const QUrl url = QUrl::fromLocalFile(dir.filePath(playlist->uniqueID()));
    std::vector<double> saves, loads;
    for (int r = 0; r < repeat; ++r) {
        QElapsedTimer t;
        t.start();
        Error error;
        if (!playlist->writeToURL(url, engines::Playlist::fileType(), &error)) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(error.localizedDescription()));
            return 1;
        }
        saves.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    for (int r = 0; r < repeat; ++r) {
        engines::Playlist back(&defaults);
        QElapsedTimer t;
        t.start();
        if (!back.readFromURL(url, engines::Playlist::fileType(), nullptr) ||
            back.playlistItemsCount() != count) {
            std::fprintf(stderr, "load failed\n");
            return 1;
        }
        loads.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double saveMs = median(saves), loadMs = median(loads);
    std::printf("figure playlist_save %.2f ms\n", saveMs);
    std::printf("figure playlist_load %.2f ms\n", loadMs);
    double pyLoad = 0, pySave = 0;
    if (plistlibTimes(url.toLocalFile(), repeat, &pyLoad, &pySave) && pyLoad > 0 && pySave > 0) {
        std::printf("figure plistlib_save %.2f ms\n", pySave);
        std::printf("figure plistlib_load %.2f ms\n", pyLoad);
        std::printf("ratio save_vs_plistlib %.2f\n", saveMs / pySave);
        std::printf("ratio load_vs_plistlib %.2f\n", loadMs / pyLoad);
    }
    const double movieSeconds = std::stod(seconds);
    if (movieSeconds > 0 && !measurePlayout(dir, &defaults, movieSeconds))
        return 1;
    return 0;
}
