// The activity window's log view under a steady stream of shown lines: one thread logs 1000
// distinct lines a second with the show flag through the technical log (its daily file written
// too), the view's filter set, offscreen. Measures the delegate call on the logging thread (the
// view only queues), each once-a-second flush on the main thread with the repaint it causes,
// and the most rows the view holds (4000 lines and the marker). No peer shows this table: a
// flush within one frame at 60 Hz and a delegate call that never waits for the interface are
// the targets.
#include "BenchOptions.h"
#include "BenchStats.h"
#include "app/log/QLNLogViewController.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/UserDefaults.h"
#include "support/ui/QLNActivityWindowController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// The activity window as the log's delegate, with each call timed.
class TimedDelegate : public QLNLogControllerDelegate
{
public:
    explicit TimedDelegate(support::QLNActivityWindowController& window) : m_window(window) {}
    bool displayLogMessage(const QString& text, qint64 level) override
    {
        const auto start = std::chrono::steady_clock::now();
        const bool answered = m_window.displayLogMessage(text, level);
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        std::lock_guard lock(m_lock);
        m_us.push_back(us);
        return answered;
    }
    std::vector<double> samples() const
    {
        std::lock_guard lock(m_lock);
        return m_us;
    }

private:
    support::QLNActivityWindowController& m_window;
    mutable std::mutex m_lock;
    std::vector<double> m_us;
};

} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "30";
    std::string rateText = "1000";
    if (const int status = bench::parseOptions(
            argc, argv,
            "Logs shown lines at a steady rate through the technical log into the activity window's log view "
            "(filter on, offscreen) and times the delegate call and the view's once-a-second flush.",
            {{"--seconds", "S", "how long the lines come", &secondsText},
             {"--rate", "N", "shown lines a second", &rateText}});
        status >= 0)
        return status;
    int seconds = 0;
    int rate = 0;
    if (!bench::positiveNumber("logview-bench", "--seconds", secondsText, &seconds) ||
        !bench::positiveNumber("logview-bench", "--rate", rateText, &rate))
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vantrel"));

    QTemporaryDir dir;
    UserDefaults defaults{QString()}; // memory only
    defaults.setValue(technicalLogFolderPath, dir.path());
    QLNLogController::Options options;
    options.notificationAuthorization = [] { return false; };
    options.console = [](const QString&) {};
    QLNLogController log(defaults, options);
    log.setCanCleanupOldTechnicalLogFiles(false);

    support::QLNActivityWindowController activity;
    QLNLogViewController* view = activity.logViewController();
    view->stopTimer(); // flushed below, on the same once-a-second beat, so that each one is timed
    view->setFilterString(QStringLiteral("input 3"));
    activity.window()->show();
    TimedDelegate delegate(activity);
    log.setLogDelegate(&delegate);

    std::atomic<bool> stop{false};
    std::thread producer([&] {
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::nanoseconds(1000000000LL / rate);
        auto next = Clock::now();
        for (qint64 i = 0; !stop.load(); ++i) {
            log.logMessage(QStringLiteral("input %1 frame %2 written in %3 ms to the recording of camera %1")
                               .arg(i % 8)
                               .arg(i)
                               .arg(i % 17),
                           i % 100 == 0 ? 1 : 2, true);
            next += period;
            std::this_thread::sleep_until(next);
        }
    });

    std::vector<double> flushMs;
    qsizetype rowsMax = 0;
    QTimer flushTimer;
    flushTimer.setInterval(1000);
    QObject::connect(&flushTimer, &QTimer::timeout, [&] {
        QElapsedTimer t;
        t.start();
        view->timerAction();
        activity.window()->repaint();
        flushMs.push_back(double(t.nsecsElapsed()) / 1e6);
        rowsMax = std::max(rowsMax, view->logsAll().size());
    });
    flushTimer.start();
    QTimer::singleShot(seconds * 1000, &app, [&] {
        stop = true;
        flushTimer.stop();
        app.quit();
    });
    app.exec();
    producer.join();
    log.setLogDelegate(nullptr);
    log.flush();

    const std::vector<double> deliveries = delegate.samples();
    if (deliveries.empty() || flushMs.empty()) {
        std::fprintf(stderr, "logview-bench: no lines were shown\n");
        return 1;
    }
    std::printf("figure lines_shown %zu lines\n", deliveries.size());
    std::printf("figure deliver_us_p50 %.1f us\n", bench::percentile(deliveries, 0.5));
    std::printf("figure deliver_us_p99 %.1f us\n", bench::percentile(deliveries, 0.99));
    std::printf("figure flush_ms_p50 %.2f ms\n", bench::percentile(flushMs, 0.5));
    std::printf("figure flush_ms_p99 %.2f ms\n", bench::percentile(flushMs, 0.99));
    std::printf("figure rows_max %lld rows\n", static_cast<long long>(rowsMax));
    return 0;
}
