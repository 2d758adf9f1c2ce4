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
#include "bench/BenchOptions.h"
#include "control/web/QLNWebConnection.h"
#include "control/web/QLNWebServer.h"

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

QByteArray fixedBody()
{
    QByteArray body = "{\n  \"success\" : true,\n  \"value\" : {\n    \"name\" : \"Replay 1\",\n    "
                      "\"state\" : \"recording\"";
    while (body.size() < 390 - 6)
        body += ",\n    \"k" + QByteArray::number(body.size() % 97) + "\" : 1";
    body = body.left(390 - 6);
    body += "\n  }\n}";
    body.resize(390, ' ');
    return body;
}

class StaticConnection : public QLNWebConnection
{
public:
    bool respondsToMethod(const QString& method, const QString&) override
    {
        return method == QLatin1String("GET");
    }
    std::optional<QByteArray> responseForMethod(const QString&, const QString&) override
    {
        static const QByteArray body = fixedBody();
        setOutgoingContentTypeStringForType(JSON);
        return body;
    }
};

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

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

bool waitUntilListening(int port)
{
    for (int i = 0; i < 200; ++i) {
        if (answers(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

pid_t spawn(const QStringList& args)
{
    std::vector<QByteArray> strings;
    for (const QString& a : args)
        strings.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void end(pid_t pid)
{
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

Load runWrk(const QString& wrk, int port, const QString& path, int connections, int threads, int seconds,
            bool close)
{
    QStringList args = {wrk, "-t" + QString::number(threads), "-c" + QString::number(connections),
                        "-d" + QString::number(seconds) + "s", "--latency"};
    if (close)
        args << "-H"
             << "Connection: close";
    args << QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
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
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Load load;
    const QString s = QString::fromUtf8(text);
    const auto rps = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(s);
    const auto p99 = QRegularExpression(QStringLiteral("\\n\\s+99%\\s+([0-9.]+)(us|ms|s|m)")).match(s);
    auto errors = QRegularExpression(QStringLiteral("Non-2xx or 3xx responses: (\\d+)")).match(s);
    if (errors.hasMatch())
        load.errors += errors.captured(1).toLong();
    auto timeouts = QRegularExpression(QStringLiteral("timeout (\\d+)")).match(s);
    if (timeouts.hasMatch())
        load.errors += timeouts.captured(1).toLong();
    load.ok = rps.hasMatch() && p99.hasMatch();
    if (load.ok) {
        load.rps = rps.captured(1).toDouble();
        load.p99ms = toMs(p99.captured(1), p99.captured(2));
    } else {
        std::fprintf(stderr, "rest-bench: wrk said:\n%s\n", text.constData());
    }
    return load;
}

} // namespace

int main(int argc, char** argv)
{
    std::string seconds = "5", connections = "16", threads = "4";
    const int parsed = bench::parseOptions(
        argc, argv,
        "Answers per second and p99 latency of the remote-control server for a fixed 390-byte body, against "
        "nginx and python3 -m http.server, loaded by wrk.",
        {{"--seconds", "S", "length of each wrk run", &seconds},
         {"--connections", "N", "wrk connections", &connections},
         {"--threads", "N", "wrk threads", &threads}});
    if (parsed >= 0)
        return parsed;
    int secs = 0, conns = 0, wrkThreads = 0;
    if (!bench::positiveNumber("rest-bench", "--seconds", seconds, &secs) ||
        !bench::positiveNumber("rest-bench", "--connections", connections, &conns) ||
        !bench::positiveNumber("rest-bench", "--threads", threads, &wrkThreads))
        return 2;
    const QString wrk = QStandardPaths::findExecutable("wrk");
    if (wrk.isEmpty()) {
        std::fprintf(stderr, "rest-bench: wrk is not installed (scripts/bench installs it)\n");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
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
        python = -1;
    }

    struct Mode {
        const char* suffix;
        bool close;
    };
    int status = 0;
    for (const Mode mode : {Mode{"", false}, Mode{"_close", true}}) {
        const Load us = runWrk(wrk, ours, "/body.json", conns, wrkThreads, secs, mode.close);
        if (!us.ok) {
            status = 1;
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
    return status;
}
