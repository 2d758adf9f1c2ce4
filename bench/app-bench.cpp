// The main window over a live session as the operator sees it: N test-signal inputs recording
// 1080p50 ProRes 422 Proxy ('apco') through the application's factory, a virtual output showing
// input 1, the session's main window shown on an X server (Xvfb when none is given), and the
// operator marking a clip every second by typing "i" and "o" half a second apart, the key presses
// queued to the window as the X server's are. Runs 2 and 4 inputs, each in a process of its own.
//
//   figure main_loop_stall_p99_ms, main_loop_stall_max_ms <ms> ms
//        how late the main thread ran a 5 ms timer past its due time
//   figure key_to_command_p99_ms <ms> ms
//        from a key press being queued to the window to its mark reaching the engine controller
//   figure recorded_dropped_frames <n> frames
//        stream times missing from the inputs' frame indexes ("ts2")
// each also per run with the suffix _2in or _4in; the plain name is the worse of the two runs.
// Then the program itself with 4 inputs (app-bench-program.cpp):
//   figure launch_to_first_frame_s, sigterm_to_exit_s <s> s
//
// Targets: stall p99 <= 16.7 ms and max <= 100 ms, key p99 <= 20 ms, 0 dropped, quit <= 5 s.
#include <QKeyEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <map>
#include <unistd.h>

#include "app/application/QLNAppObjectFactory.h"
#include "app/application/VantrelApplication.h"
#include "app/window/QLNVantrelWindowController.h"
#include "app/window/QLNWindowCommandTargets.h"
#include "bench/BenchDisplay.h"
#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/testing/ReplaySession.h"

namespace appbench
{
int programFigures(int inputs);
}

namespace
{

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The window's engine commands as the application runs them, with the time each mark arrives.
class TimedEngineTarget : public app::QLNEngineCommandTarget
{
public:
    using app::QLNEngineCommandTarget::QLNEngineCommandTarget;
    void markInAtLiveTime(bool atLiveTime) override
    {
        arrived();
        app::QLNEngineCommandTarget::markInAtLiveTime(atLiveTime);
    }
    void markOutAtLiveTime(bool atLiveTime) override
    {
        arrived();
        app::QLNEngineCommandTarget::markOutAtLiveTime(atLiveTime);
    }
    void arrived()
    {
        if (pending) {
            latencies.push_back(msSince(queuedAt));
            pending = false;
        }
    }
    Clock::time_point queuedAt;
    bool pending = false;
    std::vector<double> latencies;
};

int runOnce(int inputs, int seconds)
{
    QTemporaryDir dir;
    e2e::ReplaySession replay(dir.path(), inputs);
    if (!replay.loadError().isEmpty()) {
        std::fprintf(stderr, "app-bench: %s\n", qPrintable(replay.loadError()));
        return 1;
    }
    app::QLNAppObjectFactory::install();
    QString error;
    if (!replay.open(e2e::recordingModeName(), inputs, &error) || !replay.record() ||
        !replay.addOutput(QStringLiteral("Out 1"), dir.filePath(QStringLiteral("out1.pulls")),
                          replay.inputs.at(0))) {
        std::fprintf(stderr, "app-bench: the session did not start: %s\n", qPrintable(error));
        return 1;
    }
    QLNVantrelSession& session = *replay.session;
    session.makeWindowController();
    auto* controller = dynamic_cast<app::QLNVantrelWindowController*>(session.windowController());
    if (!controller) {
        std::fprintf(stderr, "app-bench: the factory made no main window\n");
        return 1;
    }
    TimedEngineTarget engine([&session] { return &session; });
    controller->setEngineTargetOverride(&engine);
    controller->showWindow();
    e2e::spin(1.0);
    controller->setFocusLocation(QLNFocusLocation::Viewers);

    // The main thread's lateness on a 5 ms timer.
    std::vector<double> stalls;
    stalls.reserve(size_t(seconds) * 250);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        stalls.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - due).count()));
        due = now + std::chrono::milliseconds(5);
    });
    // "i" then "o" half a second later, every second.
    QTimer keys;
    keys.setInterval(500);
    bool in = true;
    QObject::connect(&keys, &QTimer::timeout, [&] {
        const Qt::Key key = in ? Qt::Key_I : Qt::Key_O;
        const QString text = in ? QStringLiteral("i") : QStringLiteral("o");
        in = !in;
        engine.queuedAt = Clock::now();
        engine.pending = true;
        QCoreApplication::postEvent(controller->window(),
                                    new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    });
    tick.start();
    keys.start();
    e2e::spin(seconds);
    keys.stop();
    tick.stop();
    e2e::spin(0.5);
    replay.stopOutputs();
    if (!replay.stopRecording())
        std::fprintf(stderr, "app-bench: a recording did not finish\n");

    uint64_t dropped = 0;
    for (e2e::Input* e : replay.inputs) {
        const std::vector<e2e::IndexRecord> records =
            e2e::readIndex(e->timeStampedFramesURL().toLocalFile(), &error);
        for (size_t i = 1; i < records.size(); ++i)
            if (records[i].tsFrame > records[i - 1].tsFrame + 1)
                dropped += records[i].tsFrame - records[i - 1].tsFrame - 1;
        if (records.empty())
            std::fprintf(stderr, "app-bench: no index for %s: %s\n", qPrintable(e->displayName()),
                         qPrintable(error));
    }
    const double stallMax = stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
    std::printf(
        "clips marked: %lld of %d keys\n",
        static_cast<long long>(static_cast<engines::ClipMarkersDocument*>(session.clipsAndMarkersDocument())
                                   ->clipsAndMarkers()
                                   .size()),
        int(engine.latencies.size()));
    std::printf("figure main_loop_stall_p99_ms_%din %.2f ms\n", inputs, bench::percentile(stalls, 0.99));
    std::printf("figure main_loop_stall_max_ms_%din %.2f ms\n", inputs, stallMax);
    std::printf("figure key_to_command_p99_ms_%din %.2f ms\n", inputs,
                bench::percentile(engine.latencies, 0.99));
    std::printf("figure recorded_dropped_frames_%din %llu frames\n", inputs,
                static_cast<unsigned long long>(dropped));
    std::fflush(stdout);
    controller->setEngineTargetOverride(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string seconds = "60", inputs, only;
    const int parsed = bench::parseOptions(
        argc, argv,
        "The main window over a live session: 2 and 4 inputs 1080p50 'apco' recording, a virtual output, the "
        "window "
        "shown, a clip marked every second from the keyboard; main-loop stalls, key-to-command latency, "
        "dropped "
        "frames; then the program with 4 inputs: launch to first frame, SIGTERM to exit. Runs on $DISPLAY, "
        "or "
        "under xvfb-run when there is none.",
        {{"--seconds", "S", "seconds each run marks and records", &seconds},
         {"--inputs", "N", "one run of N inputs in this process (the default runs 2 and 4 in children)",
          &inputs},
         {"--only", "program", "only the program's launch and quit figures", &only}});
    if (parsed >= 0)
        return parsed;
    int s = 0, n = 0;
    if (!bench::positiveNumber("app-bench", "--seconds", seconds, &s) ||
        (!inputs.empty() && !bench::positiveNumber("app-bench", "--inputs", inputs, &n)))
        return 2;

    // A window needs an X server: the virtual one when none is given.
    if (!bench::onXServer(argc, argv, "app-bench"))
        return 1;

    if (only == "program")
        return appbench::programFigures(4);
    if (!only.empty()) {
        std::fprintf(stderr, "app-bench: --only takes program\n");
        return 2;
    }
    if (n > 0) {
        app::VantrelApplication application(argc, argv);
        return runOnce(n, s);
    }
    // One process per run, so that each loads the plug-in with its own number of inputs.
    std::map<std::string, double> worst;
    std::map<std::string, std::string> units;
    int status = 0;
    for (int count : {2, 4}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--inputs"), QString::number(count),
                                                      QStringLiteral("--seconds"), QString::number(s)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            status = 1;
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        std::fputs(qPrintable(out), stdout);
        static const QRegularExpression line(QStringLiteral("^figure (\\w+)_\\d+in ([0-9.]+) (\\w+)$"),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(out); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const std::string name = m.captured(1).toStdString();
            worst[name] = std::max(worst.count(name) ? worst[name] : 0.0, m.captured(2).toDouble());
            units[name] = m.captured(3).toStdString();
        }
    }
    for (const char* name : {"main_loop_stall_p99_ms", "main_loop_stall_max_ms", "key_to_command_p99_ms",
                             "recorded_dropped_frames"})
        if (worst.count(name))
            std::printf("figure %s %.2f %s\n", name, worst[name], units[name].c_str());
    std::fflush(stdout);
    if (appbench::programFigures(4) != 0)
        status = 1;
    return status;
}
