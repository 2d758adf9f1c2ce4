// Technical log under load: 8 threads log distinct lines at once while the daily file is written.
// Prints the rate the callers see (they only queue) and the rate at which the file is drained.
#include "bench/BenchOptions.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
// Starts the worker threads against one log controller, notes the time when they have all been
// joined, then flushes the log and notes the time again, which gives the two rates. The line
// breaks in the files are then counted, and the figures are printed only if no line was lost or
// added. The delegate overrides nothing, and the lines are logged with the show flag off, so the
// run measures queueing and file writing.
struct SilentDelegate : QLNLogControllerDelegate {
};
} // namespace

int main(int argc, char** argv)
{
    std::string perThreadText = "25000";
    if (const int status = bench::parseOptions(
            argc, argv,
            "Technical log under load: 8 threads log distinct lines at once while the daily file is written.",
            {{"--lines-per-thread", "N", "lines each thread logs", &perThreadText}});
        status >= 0)
        return status;
    int perThread = 0;
    // A bad line count ends the program with status 2, apart from the 1 used for a wrong number of
    // lines in the files.
    if (!bench::positiveNumber("log-bench", "--lines-per-thread", perThreadText, &perThread))
        return 2;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vantrel"));
    const int threads = 8;

    QTemporaryDir dir;
    UserDefaults defaults{QString()}; // memory only
    // Sends the log files to the temporary folder, where they are counted below and removed at
    // exit.
    defaults.setValue(technicalLogFolderPath, dir.path());

    QLNLogController::Options options;
    options.notificationAuthorization = [] { return false; };
    // An empty console handler keeps the cost of terminal output out of both rates.
    options.console = [](const QString&) {};
    QLNLogController log(defaults, options);
    log.setCanCleanupOldTechnicalLogFiles(false);
    SilentDelegate delegate;
    log.setLogDelegate(&delegate);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it while earlier workers
        // are running.
        workers.emplace_back([&log, t, perThread] {
            for (int i = 0; i < perThread; ++i)
                log.logMessage(QStringLiteral("worker %1 line %2 of the load run").arg(t).arg(i), 2, false);
        });
    }
    for (auto& w : workers)
        w.join();
    const auto queued = Clock::now();
    // Must come before the files are read, since lines still queued would be missing from the
    // count.
    log.flush();
    const auto drained = Clock::now();

    const double total = double(threads) * perThread;
    const double callerSeconds = std::chrono::duration<double>(queued - start).count();
    // Measured from the start, not from the end of queueing, because the file is already being
    // written while the workers log. If 200000 lines are queued in 0.5 s and drained 2 s after the
    // start, the rates are 400000 and 100000 lines per second.
    const double drainSeconds = std::chrono::duration<double>(drained - start).count();

    qint64 lines = 0;
    // Adds up all files in the folder, so a run that crosses midnight and spreads over two daily
    // files still gives the full count.
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            lines += f.readAll().count("\r\n");
    }
    // The match is exact, 8 × 25000 = 200000 by default, so it holds only while one logged message
    // makes one line ending and nothing else is written to the folder.
    if (lines != qint64(total)) {
        std::fprintf(stderr, "log-bench: %lld lines written, %.0f expected\n", static_cast<long long>(lines),
                     total);
        return 1;
    }
    std::printf("figure log_lines_per_second_caller %.0f lines/s\n", total / callerSeconds);
    std::printf("figure log_lines_per_second_drain %.0f lines/s\n", total / drainSeconds);
    return 0;
}
