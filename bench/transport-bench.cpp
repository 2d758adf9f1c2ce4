// The viewers' transport in a session window under a virtual X server: a live session recording
// N test-signal inputs at 59.94 with its render loop, the window's grid at 16 pods showing them.
// Measures how long a play-head change of the engine controller (its render thread) takes to reach
// the transport's play-head text on the main thread, the main thread's busy share while it all
// runs, and how long the grid's dotted key-path observers take to re-bind when an object on their
// paths (the clip in creation) is replaced.
#include "BenchDisplay.h"
#include "BenchOptions.h"
#include "BenchStats.h"
#include "app/application/QLNAppObjectFactory.h"
#include "app/viewers/PodLayoutItem.h"
#include "app/viewers/PodsController.h"
#include "app/window/QLNVantrelWindowController.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "engines/testing/ReplaySession.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <unistd.h>

namespace
{

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "5", inputsText = "8", modeText = "720p59.94", rebindsText = "2000";
    const int parsed = bench::parseOptions(
        argc, argv,
        "A session window of 16 pods over a live session recording N test-signal inputs at 59.94, under a "
        "virtual X server (started with xvfb-run when there is no display): play-head change to the "
        "transport's text, the main thread's busy share, and the dotted observers' re-binding",
        {{"--seconds", "S", "measured seconds of each phase", &secondsText},
         {"--inputs", "N", "recording test-signal inputs", &inputsText},
         {"--mode", "NAME", "the session's video mode", &modeText},
         {"--rebinds", "R", "clips in creation replaced for the re-binding figure", &rebindsText}});
    if (parsed >= 0)
        return parsed;
    int seconds = 0, inputs = 0, rebinds = 0;
    if (!bench::positiveNumber(argv[0], "--seconds", secondsText, &seconds) ||
        !bench::positiveNumber(argv[0], "--inputs", inputsText, &inputs) ||
        !bench::positiveNumber(argv[0], "--rebinds", rebindsText, &rebinds))
        return 2;
    if (!bench::onXServer(argc, argv, "transport-bench"))
        return 1;
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    int status = 0;
    {
        e2e::ReplaySession replay(dir.path(), inputs);
        if (!replay.loadError().isEmpty()) {
            std::fprintf(stderr, "transport-bench: %s\n", qPrintable(replay.loadError()));
            return 1;
        }
        app::QLNAppObjectFactory::install();
        auto presenter = QLNScriptedAlertPresenter::install();
        QString error;
        if (!replay.open(QString::fromStdString(modeText), inputs, &error) || !replay.record()) {
            std::fprintf(stderr, "transport-bench: %s\n",
                         qPrintable(error.isEmpty() ? QStringLiteral("no recording") : error));
            return 1;
        }
        QLNVantrelSession& session = *replay.session;
        session.makeWindowController();
        auto* window = dynamic_cast<app::QLNVantrelWindowController*>(session.windowController());
        window->showWindow();
        window->window()->resize(1900, 1050);
        window->mainSplitView()->setSizes({200, 1500, 200});
        app::PodsController* grid = window->podsController();
        const QVariant row = QVariantList{1, 1, 1, 1};
        grid->applyPodsLayout({{QStringLiteral("Layout"), QVariantList{row, row, row, row}}});
        engines::QLNEngineController& clock = replay.clock();
        bench::runEventLoopFor(2000);
        int shown = 0;
        for (app::PodViewController* pod : grid->podViewControllers())
            shown += pod->engine() != nullptr;
        std::printf("pods %zu, showing %d engines, %d inputs recording at %s\n",
                    grid->podViewControllers().size(), shown, inputs, modeText.c_str());

        // Phase 1: the main thread's share of the wall clock while the window follows the session.
        const double cpu0 = bench::threadCpuSeconds();
        const double wall0 = now();
        bench::runEventLoopFor(seconds * 1000);
        const double busy = 100 * (bench::threadCpuSeconds() - cpu0) / (now() - wall0);

        // Phase 2: each published play-head timecode, stamped on the render thread, against the
        // moment the field shows its text (looked at every millisecond).
        std::mutex lock;
        std::map<QString, double> published;
        QObject scope;
        QObject::connect(
            &clock, &engines::QLNEngineController::playHeadTimecodeChanged, &scope,
            [&] {
                if (const std::optional<QLNTimeValue> v = clock.playHeadTimecode()) {
                    const double t = now();
                    std::lock_guard g(lock);
                    published.emplace(v->string(), t);
                }
            },
            Qt::DirectConnection);
        QLabel* field = grid->timeCodeNavigationViewController()->playHeadTimecodeTextField();
        std::vector<double> latencies;
        QString last = field->text();
        QTimer poll;
        poll.setTimerType(Qt::PreciseTimer);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const QString text = field->text();
            if (text == last)
                return;
            last = text;
            const double t = now();
            std::lock_guard g(lock);
            const auto it = published.find(text);
            if (it != published.end())
                latencies.push_back((t - it->second) * 1000);
        });
        poll.start(1);
        bench::runEventLoopFor(seconds * 1000);
        poll.stop();
        QObject::disconnect(&clock, nullptr, &scope, nullptr);

        // Phase 3: a new clip in creation re-binds the two observers through it; timed on the main
        // thread, where the controller tells them at once.
        std::vector<double> rebindMicroseconds;
        for (int i = 0; i < rebinds; ++i) {
            auto clip = std::make_shared<engines::ClipMarkerInfo>();
            const auto t0 = std::chrono::steady_clock::now();
            clock.setClipInCreation(clip);
            rebindMicroseconds.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            if (i % 100 == 0)
                QApplication::processEvents();
        }
        clock.setClipInCreation(nullptr);
        QApplication::processEvents();

        std::printf("play-head texts matched: %zu\n", latencies.size());
        std::printf("figure playhead_text_latency_p99 %.2f ms\n", bench::percentile(latencies, 0.99));
        std::printf("figure playhead_text_latency_p50 %.2f ms\n", bench::percentile(latencies, 0.5));
        std::printf("figure main_thread_busy_percent %.1f %%\n", busy);
        std::printf("figure dotted_observer_rebind_us_p99 %.1f us\n",
                    bench::percentile(rebindMicroseconds, 0.99));
        if (latencies.empty())
            status = 1;
        replay.stopOutputs();
        replay.stopRecording();
        window->setSession(nullptr);
    }
    return status;
}
