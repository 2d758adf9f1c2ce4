// The remote-control server's answers per second and their latency, against nginx serving the
// same bytes and Python's http.server, all loaded by wrk with 16 connections in the same run:
//   figure http_static_rps_c16 <n> req/s        ours, clients asking for keep-alive (ours closes
//                                               after each answer, as every answer says)
//   figure http_static_p99_c16 <ms> ms          its 99th percentile latency
//   figure http_static_rps_c16_close <n> req/s  ours, every request "Connection: close"
//   figure http_static_p99_c16_close <ms> ms
//   figure nginx_static_rps_c16[_close], python_static_rps_c16[_close]   the peers
//   ratio http_static_rps_vs_nginx <r>          ours over nginx, keep-alive asked (nginx keeps it)
//   ratio http_static_rps_vs_nginx_close <r>    the same with "Connection: close" (like with like)
//   ratio http_static_rps_vs_python_http_server <r>   ours over python, keep-alive asked
// The body is a fixed 390-byte JSON text; ours is the server the application runs (default
// limits, its poller and queues) with a connection class that answers it. nginx runs on a free
// loopback port from a configuration of its own (never the package's service).
// Then the REST API itself over a live session recording the test-signal inputs (2, 1080p50
// 'apco'; 720p50 under 4 cores) with 5,000 clips and a marker, its render loop running:
//   figure rest_<route>_rps_c16 <n> req/s, figure rest_<route>_p99_c16 <ms> ms   for status,
//                                  clips (5,000 clips), put_marker (PUT markers/0) and mark_in
//   figure nginx_<route>_rps_c16    nginx serving the same bytes as the route answered
//   ratio rest_status_rps_vs_nginx, ratio rest_clips_rps_vs_nginx, ...   nginx keeping its connections
//   figure nginx_<route>_rps_c16_close, ratio rest_<route>_rps_vs_nginx_close   nginx closing each
//                                  connection as ours does (like with like)
//   figure render_tick_lateness_idle_p99 <ms> ms        a render pass's start after the input frame
//   figure render_tick_lateness_p99_under_load <ms> ms  that made it due, idle and while the
//                                                       routes are loaded (the worst route)
// And the update channels' web sockets (rest-bench-websockets.cpp):
//   figure ws_connect_to_greeting_ms_p99 <ms> ms   100 clients at once
//   figure ws_echo_rtt_us_p99 <us> us              ping to pong, 16 clients
#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "control/rest/QLNVantrelWebConnection.h"
#include "control/rest/tests/RestClient.h"
#include "control/web/QLNWebConnection.h"
#include "control/web/QLNWebRemoteControl.h"
#include "control/web/QLNWebServer.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/testing/ReplaySession.h"
#include "session/controller/QLNVantrelSessionsController.h"

#include <QCoreApplication>
#include <mutex>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

// Builds the same bytes on each call, so our server and the files the peers serve carry equal
// bodies. The seed is 86 bytes; the loop adds a member named from the current size: k86 takes 15
// bytes to 101, then 101 % 97 gives k4, and so on.
QByteArray fixedBody()
{
    QByteArray body = "{\n  \"success\" : true,\n  \"value\" : {\n    \"name\" : \"Replay 1\",\n    "
                      "\"state\" : \"recording\"";
    // Six bytes stay reserved for the closing "\n  }\n}". With the present seed the loop lands on
    // exactly 384, so the cut below removes nothing; another seed could overshoot and have its
    // last member cut in two.
    while (body.size() < 390 - 6)
        body += ",\n    \"k" + QByteArray::number(body.size() % 97) + "\" : 1";
    body = body.left(390 - 6);
    body += "\n  }\n}";
    // Pads with spaces after the closing brace if the text came out short, which JSON permits. At
    // 384 + 6 bytes it changes nothing.
    body.resize(390, ' ');
    return body;
}

// Answers each GET with the fixed body whatever the path, so what is timed is the server's own
// work and not a route's. It needs nothing from the main thread, which main() relies on.
class StaticConnection : public QLNWebConnection
{
public:
    bool respondsToMethod(const QString& method, const QString&) override
    {
        return method == QLatin1String("GET");
    }
    std::optional<QByteArray> responseForMethod(const QString&, const QString&) override
    {
        // Built once, on the first answer; C++ makes that initialisation safe between connection
        // threads. Later answers share the bytes through QByteArray's reference count.
        static const QByteArray body = fixedBody();
        setOutgoingContentTypeStringForType(JSON);
        return body;
    }
};

// Binds to port 0 so that the kernel picks an unused loopback port, reads the number back and
// closes the socket, leaving the port for the child that is started next.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname fills in the address that was really bound; before it, a.sin_port still holds
    // the 0 that asked for a choice. The result is in network order, hence the ntohs.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A completed connect is proof enough that someone listens; no request is sent and the connection
// is dropped at once.
bool answers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Polls 200 times with 25 ms between, so a child that failed to start costs about 5 seconds before
// this gives up with false.
bool waitUntilListening(int port)
{
    for (int i = 0; i < 200; ++i) {
        if (answers(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Starts a long-lived peer with its output discarded, so that it cannot mix with the printed
// figures. The first argument must be a path, since execv does not search PATH. A failed exec
// still yields a valid pid here; callers find out through waitUntilListening.
pid_t spawn(const QStringList& args)
{
    // The argument vectors are finished before the fork: this process has other threads, and a
    // forked child may then only make async-signal-safe calls, which rules out allocating. argv
    // points into strings, so strings must stay alive and unchanged until the exec.
    std::vector<QByteArray> strings;
    for (const QString& a : args)
        strings.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child ends with _exit if the exec fails: exit would run the parent's exit handlers
        // and flush its copy of the parent's unwritten stdout, printing figures twice.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Asks politely, waits up to 100 x 20 ms = 2 seconds, then kills. In both cases the child is
// reaped, so no zombie is left.
void end(pid_t pid)
{
    // Besides letting callers pass the -1 of a peer that did not start, this guards kill(): pid 0
    // would signal our whole process group and -1 every process we may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

// What one wrk run reported. rps and p99ms mean something only when ok is set; errors can be above
// zero in a run that is ok.
struct Load {
    double rps = 0;
    double p99ms = 0;
    long errors = 0;
    bool ok = false;
};

double toMs(const QString& value, const QString& unit)
{
    const double v = value.toDouble();
    if (unit == QLatin1String("us"))
        return v / 1000;
    if (unit == QLatin1String("s"))
        return v * 1000;
    if (unit == QLatin1String("m"))
        return v * 60000;
    return v;
}

// Runs wrk once and blocks the calling thread until it exits. path is pasted straight after the
// port, so it must begin with a slash. script names a Lua file that changes the request; without
// one wrk sends plain GETs.
Load runWrk(const QString& wrk, int port, const QString& path, int connections, int threads, int seconds,
            bool close, const QString& script = QString())
{
    QStringList args = {wrk, "-t" + QString::number(threads), "-c" + QString::number(connections),
                        "-d" + QString::number(seconds) + "s", "--latency"};
    if (!script.isEmpty())
        args << "-s" << script;
    if (close)
        args << "-H"
             << "Connection: close";
    args << QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    // wrk's stdout comes back through this pipe; its stderr is left alone and goes to ours. If no
    // pipe can be made the result is an empty Load with ok false.
    int out[2];
    if (::pipe(out) != 0)
        return {};
    std::vector<QByteArray> strings;
    for (const QString& a : args)
        strings.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    QByteArray text;
    char buffer[4096];
    ssize_t n;
    // Reads until end of file, which comes only once every write end is closed; that is why the
    // parent gave up its own just above. Draining before waitpid also matters, because wrk would
    // block on a full pipe and not exit.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Load load;
    const QString s = QString::fromUtf8(text);
    const auto rps = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(s);
    // Picks the 99% row of the --latency table, as in "    99%    2.31ms". "ms" has to stand
    // before "m" in the alternatives, or 2.31ms would match as 2.31 minutes.
    const auto p99 = QRegularExpression(QStringLiteral("\\n\\s+99%\\s+([0-9.]+)(us|ms|s|m)")).match(s);
    auto errors = QRegularExpression(QStringLiteral("Non-2xx or 3xx responses: (\\d+)")).match(s);
    if (errors.hasMatch())
        load.errors += errors.captured(1).toLong();
    // From wrk's socket error line only the timeouts are added; its connect, read and write counts
    // do not enter errors.
    auto timeouts = QRegularExpression(QStringLiteral("timeout (\\d+)")).match(s);
    if (timeouts.hasMatch())
        load.errors += timeouts.captured(1).toLong();
    // Judged by the text and not by the exit status: a wrk that could not start or refused its
    // arguments (it wants at least as many connections as threads) prints neither number.
    load.ok = rps.hasMatch() && p99.hasMatch();
    if (load.ok) {
        load.rps = rps.captured(1).toDouble();
        load.p99ms = toMs(p99.captured(1), p99.captured(2));
    } else {
        std::fprintf(stderr, "rest-bench: wrk said:\n%s\n", text.constData());
    }
    return load;
}

// The play head's render passes: how late each starts after the input frame that made it due.
class LatenessObserver : public engines::QLNRenderPassObserver
{
public:
    // Keeps a reference to the controller, which must therefore outlive the observer.
    explicit LatenessObserver(engines::QLNEngineController& ec) : m_ec(ec) {}
    void renderPassStarting(uint64_t) override
    {
        // Seconds between the latest input timestamp the controller noted and now, the moment this
        // pass begins.
        const double late =
            dispatch::hostTimeSeconds() - m_ec.CATimeOfLastUpdateOfInputEngineLatestTimeStamp();
        std::lock_guard lock(m_mutex);
        // Passes outside a begin()/endP99() window are dropped, as are readings that are negative
        // or a second and more, which are not taken for a pass's delay. A delay of 0.0021 s is
        // stored as 2.1.
        if (m_measuring && late >= 0 && late < 1)
            m_values.push_back(late * 1000);
    }
    void renderPassEnded(const Pass&) override {}
    // Opens a fresh window, forgetting the last one's values. The observer can thus stay
    // registered for the whole run and be used for idle and for each route in turn.
    void begin()
    {
        std::lock_guard lock(m_mutex);
        m_values.clear();
        m_measuring = true;
    }
    double endP99()
    {
        std::lock_guard lock(m_mutex);
        m_measuring = false;
        // -1 marks a window in which no pass was kept. It cannot win the std::max over the routes,
        // which starts from 0.
        return m_values.empty() ? -1 : bench::percentile(m_values, 99);
    }

private:
    engines::QLNEngineController& m_ec;
    // Guards m_measuring and m_values, which the render passes and the measuring thread both
    // touch.
    std::mutex m_mutex;
    bool m_measuring = false;
    std::vector<double> m_values;
};

// wrk on a thread of its own while the main thread runs the main queue (the routes' edits).
Load runWrkServingMain(const QString& wrk, int port, const QString& path, int connections, int threads,
                       int seconds, const QString& script)
{
    // Written by the thread before it sets done, and read here only after done was seen and the
    // thread joined, so it needs no lock.
    Load load;
    std::atomic<bool> done{false};
    std::thread t([&] {
        load = runWrk(wrk, port, path, connections, threads, seconds, false, script);
        done.store(true);
    });
    // Calling runWrk directly would block the main thread for the whole run, and requests whose
    // work is queued to it would wait until wrk had finished.
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    t.join();
    // One more turn for whatever the last requests queued after the loop's final pass, so that it
    // does not spill into the next measurement.
    QCoreApplication::processEvents();
    return load;
}

// Measures lateness idle, then loads each route while measuring it again, then has nginx serve the
// bytes that route answered. Returns 1 if the session or server did not start or a route's wrk run
// gave no figures; a missing nginx only drops the comparisons.
int runRestRoutes(const QString& wrk, const QString& nginxBin, int conns, int wrkThreads, int secs)
{
    QTemporaryDir dir;
    e2e::ReplaySession replay(dir.path());
    if (!replay.loadError().isEmpty()) {
        std::fprintf(stderr, "rest-bench: %s\n", qPrintable(replay.loadError()));
        return 1;
    }
    QString error;
    if (!replay.open(e2e::recordingModeName(), 2, &error) || !replay.record()) {
        std::fprintf(stderr, "rest-bench: the live session did not start: %s\n", qPrintable(error));
        return 1;
    }
    replay.addOutput(QStringLiteral("Out 1"), dir.filePath(QStringLiteral("out1.pulls")),
                     replay.inputs.at(0));
    QLNVantrelSession& session = *replay.session;
    auto* document = dynamic_cast<engines::ClipMarkersDocument*>(session.clipsAndMarkersDocument());
    // This marker is the target of the put_marker route's /markers/0 further down, so it must
    // exist before the load begins.
    auto marker = std::make_shared<engines::ClipMarkerInfo>();
    marker->setIsMarker(true);
    marker->setName(QStringLiteral("Bench marker"));
    marker->setInPoint(1.0, QLNTimeValue(50, 50, false));
    document->addClipMarker(marker);
    for (int i = 0; i < 5000; ++i) {
        auto clip = std::make_shared<engines::ClipMarkerInfo>();
        clip->setName(QStringLiteral("Clip %1").arg(i + 1));
        // Both arguments name the same moment, in seconds and in fiftieths: for i = 3 they are 5.0
        // and 250 / 50 = 5. The out point is one second later, where the next clip's in point
        // lies.
        clip->setInPoint(2.0 + i, QLNTimeValue(100 + 50 * i, 50, false));
        clip->setOutPoint(3.0 + i, QLNTimeValue(150 + 50 * i, 50, false));
        document->addClipMarker(clip);
    }
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QLNWebRemoteControl::registerDefaults(defaults);
    // The connection factory below is handed this object's address, so it is declared before the
    // server and outlives it.
    QLNWebRemoteControl remote(defaults);
    // The routes are to work on this session, so it is made current before the server can take a
    // request.
    QLNVantrelSessionsController::sharedController().setCurrentSession(&session);
    // Port 0 leaves the choice to the system; the real number is known only after start().
    auto server = QLNWebServer::create(0);
    server->setConnectionFactory(QLNVantrelWebConnection::connectionFactory(&remote));
    if (!server->start()) {
        std::fprintf(stderr, "rest-bench: the REST server did not start\n");
        return 1;
    }
    const int port = server->boundPort();

    LatenessObserver observer(replay.clock());
    replay.clock().setRenderPassObserver(&observer);
    // A second for the render loop to settle. It comes before begin(), so its passes do not count
    // towards the idle figure.
    e2e::spin(1.0);
    observer.begin();
    e2e::spin(double(secs));
    const double idle = observer.endP99();
    std::printf("figure render_tick_lateness_idle_p99 %.3f ms\n", idle);

    // nginx serves the bytes each route answered, from a folder of its own.
    QDir().mkpath(dir.filePath(QStringLiteral("www")));
    // nginx's workers read as another user: the folders must let them through.
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ExeGroup);
    pid_t nginx = -1;
    const int nginxPort = freePort();
    if (!nginxBin.isEmpty()) {
        // "daemon off" keeps nginx as our direct child, so that end() can stop and reap it by pid.
        // Its pid file, logs and temporary folders all lie under dir, so it needs no system
        // folder, and default_type gives the files the JSON content type.
        QFile conf(dir.filePath("nginx.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write(
            QStringLiteral("daemon off;\nworker_processes auto;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
                           "events { worker_connections 1024; }\n"
                           "http {\n  access_log off;\n  default_type application/json;\n"
                           "  client_body_temp_path %1/body;\n  proxy_temp_path %1/proxy;\n"
                           "  fastcgi_temp_path %1/fastcgi;\n  uwsgi_temp_path %1/uwsgi;\n"
                           "  scgi_temp_path %1/scgi;\n"
                           "  server {\n    listen 127.0.0.1:%2;\n    root %1/www;\n  }\n}\n")
                .arg(dir.path())
                .arg(nginxPort)
                .toUtf8());
        // Flushes the configuration to disk before nginx is started to read it.
        conf.close();
        nginx = spawn({nginxBin, "-p", dir.path(), "-c", dir.filePath("nginx.conf")});
        if (!waitUntilListening(nginxPort)) {
            end(nginx);
            // From here on -1 means "no nginx": the comparisons below are skipped and end() does
            // nothing.
            nginx = -1;
        }
    }

    struct Route {
        // Used in the figure names and also as the name of the Lua and JSON files, so it must be
        // fit for a file name.
        const char* name;
        const char* path;
        // Reaches wrk only through the Lua script, which is written only for a route with a body.
        // A route without one is loaded as GET, whatever stands here.
        const char* method;
        // Holds backslashes before its quotes on purpose: the text is pasted into a quoted Lua
        // string. The single request further down strips them to get the real JSON.
        const char* body;
    } routes[] = {
        {"status", "/status", "GET", nullptr},
        {"clips", "/clips", "GET", nullptr},
        {"put_marker", "/markers/0", "PUT", R"({\"name\": \"Bench marker\", \"unique_name\": false})"},
        {"mark_in", "/mark_in", "GET", nullptr},
    };
    double worstLoaded = 0;
    int status = 0;
    for (const Route& r : routes) {
        // One answer of the route, for nginx to serve.
        QString script;
        if (r.body) {
            script = dir.filePath(QStringLiteral("%1.lua").arg(r.name));
            // Leaving this block closes the file, which puts the script on disk before wrk loads
            // it.
            QFile lua(script);
            lua.open(QIODevice::WriteOnly);
            lua.write(QStringLiteral("wrk.method = \"%1\"\nwrk.body = \"%2\"\n"
                                     "wrk.headers[\"Content-Type\"] = \"application/json\"\n")
                          .arg(QString::fromLatin1(r.method), QString::fromLatin1(r.body))
                          .toUtf8());
        }
        observer.begin();
        const Load us =
            runWrkServingMain(wrk, port, QString::fromLatin1(r.path), conns, wrkThreads, secs, script);
        const double loaded = observer.endP99();
        // Taken before the check of wrk's result, so a route whose run gave no figures still
        // counts in the worst lateness.
        worstLoaded = std::max(worstLoaded, loaded);
        if (!us.ok) {
            status = 1;
            continue;
        }
        std::printf("figure rest_%s_rps_c%d %.0f req/s\n", r.name, conns, us.rps);
        std::printf("figure rest_%s_p99_c%d %.2f ms\n", r.name, conns, us.p99ms);
        std::printf("figure render_tick_lateness_p99_%s %.3f ms\n", r.name, loaded);
        if (us.errors)
            std::printf("figure rest_%s_errors_c%d %ld answers\n", r.name, conns, us.errors);
        if (nginx > 0) {
            // The same bytes from nginx: what this route answered (a GET of it through wrk's path).
            int code = 0;
            QByteArray bytes;
            std::atomic<bool> got{false};
            // Asks the route once more, after its load, for the bytes nginx will serve. As with
            // wrk, the request runs on its own thread while this one keeps the main queue turning.
            std::thread fetch([&] {
                QByteArray body;
                if (r.body)
                    body = QByteArray(r.body).replace("\\\"", "\"");
                const resttest::Reply reply =
                    resttest::request(port, r.method, r.path, r.body ? body : QByteArray());
                code = reply.code;
                bytes = reply.body;
                got.store(true);
            });
            while (!got.load())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            fetch.join();
            const QString file = QStringLiteral("%1.json").arg(r.name);
            QFile out(dir.filePath(QStringLiteral("www/") + file));
            // Only a complete 200 answer is worth comparing. Otherwise the route keeps its own
            // figures and gets no nginx ones.
            if (code == 200 && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size()) {
                out.close();
                // nginx needs nothing from our main thread, so this run may block it. No script is
                // passed: nginx is asked for the stored file with GET even where our route was
                // loaded with PUT.
                const Load n = runWrk(wrk, nginxPort, "/" + file, conns, wrkThreads, secs, false);
                // Error pages are not the route's bytes and would distort the ratio, so a run with
                // any failed answer yields no figure.
                if (n.ok && n.errors) {
                    std::fprintf(stderr, "rest-bench: nginx failed %ld answers of %s\n", n.errors, r.name);
                } else if (n.ok) {
                    std::printf("figure nginx_%s_rps_c%d %.0f req/s\n", r.name, conns, n.rps);
                    // Above 1 ours is faster: 12000 against 48000 req/s prints 0.250.
                    std::printf("ratio rest_%s_rps_vs_nginx %.3f\n", r.name, us.rps / n.rps);
                }
                // Ours closes after every answer, as each says: nginx closing too is like with like.
                const Load c = runWrk(wrk, nginxPort, "/" + file, conns, wrkThreads, secs, true);
                if (c.ok && !c.errors) {
                    std::printf("figure nginx_%s_rps_c%d_close %.0f req/s\n", r.name, conns, c.rps);
                    std::printf("ratio rest_%s_rps_vs_nginx_close %.3f\n", r.name, us.rps / c.rps);
                }
            }
        }
        // Pushes this route's figures out now, so they are kept if a later one hangs or fails.
        std::fflush(stdout);
    }
    std::printf("figure render_tick_lateness_p99_under_load %.3f ms\n", worstLoaded);
    // The observer is a local that dies before the session, so the controller must let go of it
    // first. Likewise the server stops before the current session is cleared, so that no request
    // runs without one.
    replay.clock().setRenderPassObserver(nullptr);
    end(nginx);
    server->stop();
    QLNVantrelSessionsController::sharedController().setCurrentSession(nullptr);
    return status;
}

} // namespace

// Defined in rest-bench-websockets.cpp and declared here by hand, so the two signatures must be
// changed together. Returns 1 if our server did not start or a client of ours failed; a missing
// Python peer alone gives 0.
int runWebSocketFigures(int rounds, int pings);

int main(int argc, char** argv)
{
    std::string seconds = "5", connections = "16", threads = "4", routes = "yes";
    std::string websockets = "yes", wsRounds = "5", wsPings = "2000";
    const int parsed = bench::parseOptions(
        argc, argv,
        "Answers per second and p99 latency of the remote-control server for a fixed 390-byte body, against "
        "nginx and python3 -m http.server, loaded by wrk.",
        {{"--seconds", "S", "length of each wrk run", &seconds},
         {"--connections", "N", "wrk connections", &connections},
         {"--threads", "N", "wrk threads", &threads},
         {"--routes", "yes|no", "also load the REST routes over a live session", &routes},
         {"--websockets", "yes|no", "also measure the update channels' web sockets", &websockets},
         {"--ws-rounds", "N", "rounds of 100 clients waiting for the greeting", &wsRounds},
         {"--ws-pings", "N", "pings per echo client (16 clients)", &wsPings}});
    // A negative result means carry on; anything else is the exit code to end with.
    if (parsed >= 0)
        return parsed;
    QCoreApplication app(argc, argv);
    int secs = 0, conns = 0, wrkThreads = 0, rounds = 0, pings = 0;
    // The checks stop at the first value that is not a positive number, and the program ends with
    // 2 before any server is started.
    if (!bench::positiveNumber("rest-bench", "--ws-rounds", wsRounds, &rounds) ||
        !bench::positiveNumber("rest-bench", "--ws-pings", wsPings, &pings) ||
        !bench::positiveNumber("rest-bench", "--seconds", seconds, &secs) ||
        !bench::positiveNumber("rest-bench", "--connections", connections, &conns) ||
        !bench::positiveNumber("rest-bench", "--threads", threads, &wrkThreads))
        return 2;
    const QString wrk = QStandardPaths::findExecutable("wrk");
    if (wrk.isEmpty()) {
        std::fprintf(stderr, "rest-bench: wrk is not installed (scripts/bench installs it)\n");
        return 1;
    }
    // Writing to a connection the other side has closed would otherwise end the whole process; now
    // the write fails with an error instead. Children started later inherit the setting.
    std::signal(SIGPIPE, SIG_IGN);
    // The peers serve this from a file in dir, while StaticConnection answers the same bytes from
    // memory.
    const QByteArray body = fixedBody();
    QTemporaryDir dir;
    QFile file(dir.filePath("body.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
        return 1;
    file.close();

    auto server = QLNWebServer::create(0);
    server->setConnectionClass<StaticConnection>();
    if (!server->start()) {
        std::fprintf(stderr, "rest-bench: our server did not start\n");
        return 1;
    }
    const int ours = server->boundPort();

    // nginx from a configuration of its own, on a free loopback port.
    const QString nginxBin = QFile::exists("/usr/sbin/nginx") ? QStringLiteral("/usr/sbin/nginx")
                                                              : QStandardPaths::findExecutable("nginx");
    pid_t nginx = -1;
    const int nginxPort = freePort();
    if (!nginxBin.isEmpty()) {
        QFile conf(dir.filePath("nginx.conf"));
        conf.open(QIODevice::WriteOnly);
        // Same layout as for the REST routes, except that the root is dir itself, where body.json
        // lies.
        conf.write(
            QStringLiteral(
                "daemon off;\nworker_processes auto;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
                "events { worker_connections 1024; }\n"
                "http {\n  access_log off;\n  default_type application/json;\n"
                "  client_body_temp_path %1/body;\n  proxy_temp_path %1/proxy;\n"
                "  fastcgi_temp_path %1/fastcgi;\n  uwsgi_temp_path %1/uwsgi;\n  scgi_temp_path %1/scgi;\n"
                "  server {\n    listen 127.0.0.1:%2;\n    root %1;\n  }\n}\n")
                .arg(dir.path())
                .arg(nginxPort)
                .toUtf8());
        conf.close();
        nginx = spawn({nginxBin, "-p", dir.path(), "-c", dir.filePath("nginx.conf")});
        if (!waitUntilListening(nginxPort)) {
            std::fprintf(stderr, "rest-bench: nginx did not start\n");
            end(nginx);
            nginx = -1;
        }
    }
    const int pythonPort = freePort();
    pid_t python = spawn({"/usr/bin/python3", "-m", "http.server", QString::number(pythonPort), "--bind",
                          "127.0.0.1", "--directory", dir.path()});
    if (!waitUntilListening(pythonPort)) {
        std::fprintf(stderr, "rest-bench: python's http.server did not start\n");
        end(python);
        // As with nginx, -1 leaves the Python figures out and does not change the exit status.
        python = -1;
    }

    // One way of asking: the ending its figure names get, and whether wrk sends "Connection:
    // close".
    struct Mode {
        const char* suffix;
        bool close;
    };
    int status = 0;
    for (const Mode mode : {Mode{"", false}, Mode{"_close", true}}) {
        // Blocks the main thread, which is fine here because StaticConnection does not use it. The
        // path matters only to the peers; ours answers any.
        const Load us = runWrk(wrk, ours, "/body.json", conns, wrkThreads, secs, mode.close);
        if (!us.ok) {
            status = 1;
            // Each ratio divides our figure by a peer's, so without ours the peers are not loaded
            // in this mode.
            continue;
        }
        std::printf("figure http_static_rps_c%d%s %.0f req/s\n", conns, mode.suffix, us.rps);
        std::printf("figure http_static_p99_c%d%s %.2f ms\n", conns, mode.suffix, us.p99ms);
        if (us.errors)
            std::printf("figure http_static_errors_c%d%s %ld answers\n", conns, mode.suffix, us.errors);
        if (nginx > 0) {
            const Load n = runWrk(wrk, nginxPort, "/body.json", conns, wrkThreads, secs, mode.close);
            if (n.ok) {
                std::printf("figure nginx_static_rps_c%d%s %.0f req/s\n", conns, mode.suffix, n.rps);
                std::printf("figure nginx_static_p99_c%d%s %.2f ms\n", conns, mode.suffix, n.p99ms);
                std::printf("ratio http_static_rps_vs_nginx%s %.3f\n", mode.suffix, us.rps / n.rps);
            }
        }
        if (python > 0) {
            const Load p = runWrk(wrk, pythonPort, "/body.json", conns, wrkThreads, secs, mode.close);
            if (p.ok) {
                std::printf("figure python_static_rps_c%d%s %.0f req/s\n", conns, mode.suffix, p.rps);
                std::printf("ratio http_static_rps_vs_python_http_server%s %.3f\n", mode.suffix,
                            us.rps / p.rps);
            }
        }
        std::fflush(stdout);
    }
    end(nginx);
    end(python);
    server->stop();
    // The call stands left of || so that it runs even when status is already 1; the other way
    // round an earlier failure would skip it. The result is 0 or 1. The same holds for the routes
    // below.
    if (websockets == "yes" || websockets == "1")
        status = runWebSocketFigures(rounds, pings) || status;
    if (routes == "yes" || routes == "1")
        status = runRestRoutes(wrk, nginxBin, conns, wrkThreads, secs) || status;
    return status;
}
