// The playlist pane under a virtual X server: a playlist of 1000 items, one of them playing on
// a player routed to an output, the pane shown with its 40 ms timing timer running while the
// player's times move at 50 frames a second (the pulls' position hops, as the output's thread
// makes them) and the playing item changes every 2 seconds (rows repaint their state).
// Measures one timing tick (the fields and bars set from the player), one row painted, and the
// main thread's busy share of the wall clock while it plays; then 100 copied items pasted into
// the 1000, and 20 movies dragged over the table (the first move, which asks about each file, and
// the later ones).
#include "BenchDisplay.h"
#include "BenchOptions.h"
#include "BenchStats.h"
#include "app/application/QLNAppObjectFactory.h"
#include "app/playlists/PlaylistItemTableCellView.h"
#include "app/playlists/PlaylistViewController.h"
#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace
{

constexpr int kItems = 1000;

// A playout engine that plays nothing: the bench reports its statuses itself.
class IdleEngine : public engines::PlaylistPlayoutEngine
{
public:
    void setDelegate(QLNEngineDelegate*) override {}
    void setOwnsOutput(bool) override {}
    QLNVideoOutputRef selectedOutput() const override { return nullptr; }
    void setSelectedOutput(const QLNVideoOutputRef&) override {}
    void setEngineASBD(const AudioStreamBasicDescription&) override {}
    bool engineStarted() const override { return true; }
    bool startEngine() override { return true; }
    bool stopEngine() override { return true; }
    bool startPlayback() override { return true; }
    bool stopPlayback() override { return true; }
    void pausePlayback(bool) override {}
    bool forceNextItem() override { return true; }
    bool setCurrentItemTime(double) override { return true; }
    void clearQueuedItemsAndAskForNextItem(bool) override {}
    void updateItemWithUniqueID(const QString&, const QVariantMap&, UpdateHandler handler) override
    {
        if (handler)
            handler(std::nullopt);
    }
    int32_t enginePlaybackStatus() const override { return 2; }
    QVariantMap playbackStatus() const override { return {}; }
    void copyNextPixelBuffer(PixelBufferRef*, const void** audio, uint64_t, SampleBufferRef*, bool) override
    {
        if (audio)
            *audio = nullptr;
    }
};

class BenchOutput : public QLNVantrelOutputEngine
{
public:
    QString outputUniqueID() const override { return QStringLiteral("Bench Output"); }
};

} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "10";
    const int parsed = bench::parseOptions(
        argc, argv,
        "the playlist pane over 1000 items, one playing, under a virtual X server (started with xvfb-run "
        "when there is no display): timing tick, row paint, main-thread busy share, pasting 100 items, "
        "validating 20 dragged movies",
        {{"--seconds", "S", "measured seconds of playing", &secondsText}});
    if (parsed >= 0)
        return parsed;
    int seconds = 0;
    if (!bench::positiveNumber(argv[0], "--seconds", secondsText, &seconds))
        return 2;
    if (!bench::onXServer(argc, argv, "playlist-view-bench"))
        return 1;
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
    app::QLNAppObjectFactory::install();

    int status = 0;
    {
        QLNVantrelSession session;
        Error e;
        if (!session.createPackageAtURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Bench.rpl"))), &e)) {
            std::fprintf(stderr, "playlist-view-bench: %s\n", qPrintable(e.localizedDescription()));
            return 1;
        }
        session.setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")));
        session.createDefaultPlaylist();
        auto* playlist = dynamic_cast<engines::Playlist*>(session.playlistAtIndex(0));
        if (!playlist) {
            std::fprintf(stderr, "playlist-view-bench: no playlist\n");
            return 1;
        }
        playlist->setChain(true);
        QList<engines::PlaylistItemRef> items;
        for (int i = 0; i < kItems; ++i) {
            auto item = std::make_shared<engines::ExternalPlaylistItem>();
            item->setName(QStringLiteral("Item %1").arg(i + 1));
            item->setType(2);
            item->setDuration(2.0 + (i % 7));
            item->setValidationStatus(i % 50 == 7 ? 3 : 2);
            items << item;
        }
        playlist->insertPlaylistItems(
            items,
            [] {
                QLNIndexSet s;
                s.addIndexesInRange({0, quint64(kItems)});
                return s;
            }(),
            false);

        engines::PlaylistPlaybackController player(std::make_unique<IdleEngine>());
        player.setPlaylist(playlist);
        BenchOutput output;
        app::PlaylistViewController view;
        view.resize(480, 800);
        view.setSession(&session);
        view.setPlaylistPlaybackController(&player);
        view.show();
        bench::runEventLoopFor(1000);
        player.setOutputEngine(&output);
        const auto play = [&](int index) {
            QVariantMap d = items[index]->playbackDictionary();
            d[QLNPlayoutItemKey::playlistItem] = QVariant::fromValue(items[index]);
            player.itemsOrStatusChanged(2, {}, d, {});
        };
        player.itemsOrStatusChanged(1, {}, {}, {});
        int playing = 0;
        play(playing);

        // 50 position hops a second as the pulls make them; the next item every 2 s.
        QTimer pulls;
        pulls.setTimerType(Qt::PreciseTimer);
        int frame = 0;
        QObject::connect(&pulls, &QTimer::timeout, [&] {
            ++frame;
            if (frame % 100 == 0) {
                playing = (playing + 1) % 40;
                play(playing);
            }
            items[playing]->setCurrentPosition(double(frame % 100) / 50.0);
            player.updateTimingProperties();
        });
        pulls.start(20);
        // One tick of the timing display, as the pane's timer runs it, timed beside that timer.
        std::vector<double> ticks;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const auto t0 = std::chrono::steady_clock::now();
            view.updateTimingDisplay();
            ticks.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        });
        sampler.start(app::PlaylistViewController::kTimingIntervalMs);
        bench::runEventLoopFor(1000); // warm-up
        ticks.clear();

        const double cpu0 = bench::threadCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        bench::runEventLoopFor(seconds * 1000);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double cpu = bench::threadCpuSeconds() - cpu0;
        // The sampler's extra ticks are not the application's: take them off the busy share.
        double sampledTicks = 0;
        for (double t : ticks)
            sampledTicks += t / 1e6;
        pulls.stop();
        sampler.stop();
        const bool timerRan = view.hasPlaylistTimingTimer();

        // Rows painted as the table paints them, over every state the rows show.
        std::vector<double> rows;
        QImage image(view.tableView()->viewport()->width(), app::PlaylistItemTableCellView::kRowHeight,
                     QImage::Format_ARGB32_Premultiplied);
        // One pass to fill the glyph cache first, as the table's first paint does.
        for (int pass = -1; pass < 5; ++pass)
            for (int i = 0; i < kItems; ++i) {
                items[i]->setPlaybackStatus(int32_t((i + pass) % 5));
                QPainter p(&image);
                const auto t0 = std::chrono::steady_clock::now();
                app::PlaylistItemTableCellView::drawItem(p, QRectF(image.rect()), items[i].get(), i % 3 == 0,
                                                         i % 2 == 0);
                rows.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            }

        // Pasting 100 copied items into the 1000, before a selected row, as Command-V does.
        std::vector<double> pastes;
        for (int pass = 0; pass < 5; ++pass) {
            QLNIndexSet copied;
            copied.addIndexesInRange({quint64(pass * 100), 100});
            std::unique_ptr<QMimeData> data(view.mimeDataForRows(copied));
            view.selectRowIndexes(QLNIndexSet(500), false);
            const auto t0 = std::chrono::steady_clock::now();
            view.pasteRowsFromMimeData(data.get());
            pastes.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        // 20 movies dragged over the table from elsewhere: the first move asks about each file,
        // the later ones reuse the answer.
        std::vector<double> laterMoves;
        double firstMove = -1;
        const QString movie = dir.filePath(QStringLiteral("m0.mov"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v",
                      "5", "-c:v", "prores_ks", "-profile:v", "0", movie});
        if (ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) {
            QList<QUrl> urls{QUrl::fromLocalFile(movie)};
            for (int i = 1; i < 20; ++i) {
                const QString copy = dir.filePath(QStringLiteral("m%1.mov").arg(i));
                QFile::copy(movie, copy);
                urls << QUrl::fromLocalFile(copy);
            }
            QMimeData files;
            files.setUrls(urls);
            QWidget* viewport = view.tableView()->viewport();
            QDragEnterEvent enter(QPoint(20, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &enter);
            for (int i = 0; i < 200; ++i) {
                QDragMoveEvent move(QPoint(20, 10 + i % 300), Qt::CopyAction, &files, Qt::LeftButton,
                                    Qt::NoModifier);
                const auto t0 = std::chrono::steady_clock::now();
                QApplication::sendEvent(viewport, &move);
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                if (i == 0)
                    firstMove = ms;
                else
                    laterMoves.push_back(ms);
            }
            QDragLeaveEvent leave;
            QApplication::sendEvent(viewport, &leave);
        } else {
            std::fprintf(stderr, "playlist-view-bench: ffmpeg could not make the movies\n");
            status = 1;
        }

        std::printf("ticks measured: %zu over %.1f s (timer running: %s)\n", ticks.size(), wall,
                    timerRan ? "yes" : "no");
        std::printf("figure timing_tick_us_p99 %.1f us\n", bench::percentile(ticks, 0.99));
        std::printf("figure timing_tick_us_p50 %.1f us\n", bench::percentile(ticks, 0.50));
        std::printf("figure row_paint_us_p99 %.1f us\n", bench::percentile(rows, 0.99));
        std::printf("figure row_paint_us_p50 %.1f us\n", bench::percentile(rows, 0.50));
        std::printf("figure main_thread_busy_percent %.2f %%\n", 100.0 * (cpu - sampledTicks) / wall);
        std::printf("figure paste_100_items_ms %.2f ms\n", bench::percentile(pastes, 0.50));
        if (firstMove >= 0) {
            std::printf("files asked about: %d over %zu moves\n", view.fileValidationCount(),
                        laterMoves.size() + 1);
            std::printf("figure drag_validate_ms %.2f ms\n", firstMove);
            std::printf("figure drag_later_move_ms_p99 %.3f ms\n", bench::percentile(laterMoves, 0.99));
        }
        if (!timerRan || ticks.empty())
            status = 1;
        player.setOutputEngine(nullptr);
        view.setSession(nullptr);
    }
    QLNSessionObjectFactory::install(nullptr);
    UserDefaults::standardUserDefaults().setStorePath(QString());
    return status;
}
