// Playlist documents: saving and loading a playlist of 1 000 items (recorded clips and media
// files, each with its thumbnail) as the session does, beside python3's plistlib writing and
// reading the same file the same way (a temporary file renamed into place) in the same run.
#include "BenchOptions.h"
#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/Playlist.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNVantrelInputEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    std::string items = "1000", runs = "9";
    const int parsed = bench::parseOptions(
        argc, argv, "Saves and loads a playlist document of N items, beside python3's plistlib.",
        {{"--items", "N", "items in the playlist", &items},
         {"--runs", "R", "runs of each measurement", &runs}});
    if (parsed >= 0)
        return parsed;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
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
    return 0;
}
