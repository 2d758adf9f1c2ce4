// The new-session sheet's confirmation, offscreen: the time from the OK click to the session's
// package on disk (the sheet's answer), and the longest stall of the main thread's event loop
// while it happens, seen by a 1 ms timer. The package is created off the main thread, so the loop
// should keep turning throughout.
#include "BenchOptions.h"
#include "BenchStats.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/config/QLNSessionConfig.h"
#include "session/model/QLNVantrelSession.h"
#include "session/ui/config/QLNSessionConfigWindowController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    std::string runs = "20";
    const int parsed = bench::parseOptions(
        argc, argv,
        "Confirms the new-session sheet offscreen and times the package creation and the main "
        "thread's longest event-loop stall meanwhile.",
        {{"--runs", "N", "confirmations timed (each in a new session)", &runs}});
    if (parsed >= 0)
        return parsed;
    int nRuns = 0;
    if (!bench::positiveNumber("config-sheet-bench", "--runs", runs, &nRuns))
        return 2;

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
    const QString folder = dir.filePath(QStringLiteral("sessions"));
    QDir().mkpath(folder);
    // The confirmed sessions observe a device controller without devices: the application loads
    // its plug-ins at launch, long before a sheet is confirmed, so that is not timed here.
    const QString noPlugins = dir.filePath(QStringLiteral("no-plugins"));
    QDir().mkpath(noPlugins);
    QLNDeviceController devices(QLNDeviceController::Options{noPlugins, nullptr, nullptr, std::nullopt});

    // The loop's heartbeat: the longest gap between two ticks while a confirmation is under way.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    bool watching = false;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (watching)
            longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    heartbeat.start();

    std::vector<double> confirmMs, stallMs;
    for (int run = 0; run < nRuns; ++run) {
        QLNVantrelSession session;
        QMainWindow window;
        auto* sheet = new QLNSessionConfigWindowController(&window);
        sheet->setDeviceController(&devices);
        sheet->setVantrelSession(&session);
        int response = 0;
        bool answered = false;
        QObject::connect(sheet, &QDialog::finished, [&](int r) {
            response = r;
            answered = true;
        });
        window.show();
        sheet->beginSheet();
        sheet->setDirectoryURL(QUrl::fromLocalFile(folder));
        sheet->nameTextField()->setText(QStringLiteral("Bench"));
        QCoreApplication::processEvents();

        lastTick = clock.nsecsElapsed();
        longestGap = 0;
        watching = true;
        const qint64 start = clock.nsecsElapsed();
        sheet->okButton()->click();
        while (!answered && clock.nsecsElapsed() - start < 30'000'000'000LL)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const qint64 end = clock.nsecsElapsed();
        watching = false;
        if (!answered || response != QLNSessionConfig::kConfirmResponse || session.path().isEmpty()) {
            std::fprintf(stderr, "config-sheet-bench: run %d: no package (answer %d)\n", run, response);
            return 1;
        }
        confirmMs.push_back(double(end - start) / 1e6);
        stallMs.push_back(double(std::max(longestGap, end - lastTick)) / 1e6);
        session.closeSession();
        QCoreApplication::processEvents();
    }

    std::printf("figure confirm_to_package_ms %.2f ms\n", bench::percentile(confirmMs, 0.5));
    std::printf("figure confirm_to_package_ms_max %.2f ms\n",
                *std::max_element(confirmMs.begin(), confirmMs.end()));
    std::printf("figure max_event_loop_stall_ms %.2f ms\n",
                *std::max_element(stallMs.begin(), stallMs.end()));
    std::printf("figure event_loop_stall_ms_median %.2f ms\n", bench::percentile(stallMs, 0.5));
    return 0;
}
