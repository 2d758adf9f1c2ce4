// launch-bench: how long the application takes from exec to its running main loop, and the
// longest the main thread stalls while the release check and the connectivity probe wait on
// servers that answer only after 1 to 2 s.
//
// Each run is a child process of this program in a home of its own, running the program's own
// launch (the application object, finishLaunching, the main loop); the parent serves both
// addresses on loopback and reports the median launch and the worst stall over the runs.
#include "app/application/VantrelApplication.h"
#include "platform/foundation/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// The parent starts a slow HTTP server on a thread of its own, then for each run writes a property
// list that points the application at it, forks, and executes this same program with --child. The
// child prints one line with the time its loop began, its worst stall and whether both answers
// came, and the parent reads that line through a pipe. Launch time is the child's loop time minus
// the parent's time before the fork, which works because CLOCK_MONOTONIC is shared by all
// processes on the machine. Both sides must therefore keep using this clock.
double monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One child: the program's launch, then the loop until both answers came (or 6 s).
int child(int argc, char** argv)
{
    app::VantrelApplication application(argc, argv);
    application.finishLaunching();
    // Stays 0 until the loop runs; the timeout check below relies on that.
    double loopAt = 0;
    double last = 0;
    double worst = 0;
    bool released = false;
    bool probed = false;
    QTimer ticker;
    // The default coarse timer may drift by a few percent to group wake-ups; a precise one keeps
    // that out of the stall figure.
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = monotonicMs();
        // The gap between two ticks less the 1 ms interval is the stall: ticks 13.5 ms apart count
        // as 12.5 ms.
        worst = std::max(worst, now - last - 1.0);
        last = now;
    });
    // A zero timer fires only once the event loop is running, so this marks the end of the launch.
    // Setting last here keeps the first tick from measuring a gap since 0.
    QTimer::singleShot(0, [&] {
        loopAt = monotonicMs();
        last = loopAt;
        ticker.start();
        application.runInternetConnectivityTestWithResultHandler([&](bool) { probed = true; });
    });
    application.setReleaseCheckObserver([&] { released = true; });
    QTimer done;
    done.setInterval(20);
    QObject::connect(&done, &QTimer::timeout, [&] {
        // The test for loopAt > 0 matters: with loopAt still 0, the difference would be the
        // clock's whole reading, which could pass 6000 ms at once.
        if ((released && probed) || (loopAt > 0 && monotonicMs() - loopAt > 6000))
            application.quit();
    });
    done.start();
    application.exec();
    // The parent splits this line at the spaces and accepts exactly three fields, so a change of
    // format must be made on both sides.
    std::printf("%.3f %.3f %d\n", loopAt, std::max(0.0, worst), int(released && probed));
    return 0;
}

// Answers every request after 1 to 2 s: the release notes with a newer version, 204 for the probe.
class SlowServer : public QTcpServer
{
public:
    SlowServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied here.
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray request = s->readAll();
                    const bool probe = request.contains("/generate_204");
                    // bounded(1000) yields 0 to 999, so the delay is 1000 to 1999 ms.
                    const int delay = 1000 + int(QRandomGenerator::global()->bounded(1000));
                    // The socket is the timer's context: if the client hangs up and the socket is
                    // deleted first, the reply is never run.
                    QTimer::singleShot(delay, s, [s, probe] {
                        const QByteArray body =
                            probe ? QByteArray() : QByteArray(R"({"results":[{"version":"99.0"}]})");
                        s->write((probe ? "HTTP/1.1 204 No Content\r\n" : "HTTP/1.1 200 OK\r\n") +
                                 QByteArray("Content-Length: ") + QByteArray::number(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body);
                        // Closes after the pending bytes are written, so the reply is not cut
                        // short.
                        s->disconnectFromHost();
                    });
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Tested before any application object is made, since the child builds its own and Qt allows
    // one per process.
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    int runs = 9;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::printf("usage: launch-bench [--runs N]\n"
                        "  figure launch_ms: median time from exec to the running main loop (target <= 300)\n"
                        "  figure main_thread_stall_max_ms: the longest main-thread stall of all runs while\n"
                        "  the release check and the probe wait 1-2 s for their servers (target <= 16)\n");
            return 0;
        }
        // Text that atoi can't read gives 0, which is raised to 1 run.
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    QCoreApplication core(argc, argv);
    // The server needs a running event loop of its own because the main thread blocks in read and
    // waitpid while a child is waiting for answers.
    QThread serverThread;
    SlowServer server;
    server.moveToThread(&serverThread);
    serverThread.start();
    quint16 port = 0;
    // Listening has to happen on the thread that owns the server. The blocking call returns after
    // the lambda has run, so port is set by then, or is 0 if listening failed.
    QMetaObject::invokeMethod(
        &server,
        [&] {
            server.listen(QHostAddress::LocalHost, 0);
            port = server.serverPort();
        },
        Qt::BlockingQueuedConnection);
    if (!port) {
        std::fprintf(stderr, "launch-bench: cannot listen on loopback\n");
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    std::vector<double> launches;
    double worstStall = 0;
    int answered = 0;
    for (int r = 0; r < runs; ++r) {
        QTemporaryDir home;
        // This folder lies under the XDG_CONFIG_HOME set for the child below; the two paths must
        // change together.
        const QString config = home.filePath(QStringLiteral("config/Quillon/Vantrel"));
        QDir().mkpath(config);
        PropertyList::writeFile(
            config + QStringLiteral("/com.quillonmedia.Vantrel.plist"),
            QVariantMap{
                {QStringLiteral("ReleaseNotesEndpointURL"), base + QStringLiteral("/support/release-notes/")},
                {QStringLiteral("InternetConnectivityCheckURL"), base + QStringLiteral("/generate_204")}});
        int out[2];
        if (::pipe(out) != 0)
            return 1;
        // Taken before the fork, so the figure includes the fork and the exec.
        const double start = monotonicMs();
        const pid_t pid = ::fork();
        // If the exec fails, _exit ends the child without running destructors, which would
        // otherwise delete the temporary home the parent still holds.
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const QByteArray h = home.path().toLocal8Bit();
            setenv("HOME", h.constData(), 1);
            setenv("XDG_CONFIG_HOME", (h + "/config").constData(), 1);
            setenv("XDG_DATA_HOME", (h + "/data").constData(), 1);
            setenv("XDG_STATE_HOME", (h + "/state").constData(), 1);
            setenv("XDG_CACHE_HOME", (h + "/cache").constData(), 1);
            // Names a socket that doesn't exist in the fresh home, which keeps the child off the
            // user's session bus.
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + h + "/no-bus").constData(), 1);
            if (!getenv("QT_QPA_PLATFORM"))
                setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl("/proc/self/exe", argv[0], "--child", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        QByteArray text;
        char buffer[256];
        ssize_t n;
        // Reading ends when no write end is open, which is why the parent closed its own copy
        // first. Draining the pipe before waitpid also keeps a child with much output from
        // blocking on a full pipe.
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, n);
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const QList<QByteArray> fields = text.trimmed().split(' ');
        // Other output on the child's stdout changes the field count and fails the run, as does a
        // signal or a non-zero exit.
        if (fields.size() != 3 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "launch-bench: run %d failed: %s\n", r, text.constData());
            return 1;
        }
        // A loop time of 81234.500 with a start of 81000.250 gives a launch of 234.25 ms.
        launches.push_back(fields[0].toDouble() - start);
        worstStall = std::max(worstStall, fields[1].toDouble());
        answered += fields[2].toInt();
    }
    QMetaObject::invokeMethod(
        &server, [&] { server.close(); }, Qt::BlockingQueuedConnection);
    // The thread is stopped and joined before the server object is destroyed at the end of main.
    serverThread.quit();
    serverThread.wait();
    std::sort(launches.begin(), launches.end());
    std::printf("runs %d, both servers answered in %d\n", runs, answered);
    // With 9 runs this is index 4, the true middle; with an even count it is the upper of the two
    // middle values.
    std::printf("figure launch_ms %.1f ms\n", launches[launches.size() / 2]);
    std::printf("figure main_thread_stall_max_ms %.2f ms\n", worstStall);
    return answered == runs ? 0 : 1;
}
