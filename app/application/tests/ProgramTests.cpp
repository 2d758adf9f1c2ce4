// The program itself: started in a home of its own, it logs its banner, remembers its version
// where plistlib reads it, and quits cleanly when told to.
#include "app/application/tests/AppTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{

// The program with stdout and stderr in one pipe, stopped with SIGTERM.
class Program
{
public:
    Program(const QString& home)
    {
        const QStringList env = {
            QStringLiteral("HOME=") + home,
            QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/config"),
            QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/data"),
            QStringLiteral("XDG_STATE_HOME=") + home + QStringLiteral("/state"),
            QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/cache"),
            QStringLiteral("VANTREL_PLUGINS_DIR=" VANTREL_PLUGINS_DIR),
            // Nothing of the test's own desktop: no session bus, so no notification leaves.
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + home + QStringLiteral("/no-bus"),
        };
        std::vector<QByteArray> owned;
        for (const QString& e : env)
            owned.push_back(e.toLocal8Bit());
        const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
        for (const QString& key : mine.keys())
            if (!key.startsWith(QStringLiteral("XDG_")) && key != QStringLiteral("HOME") &&
                key != QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))
                owned.push_back((key + u'=' + mine.value(key)).toLocal8Bit());
        if (mine.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
            owned.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (QByteArray& e : owned)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        QByteArray program(VANTREL_PROGRAM);
        char* argv[] = {program.data(), nullptr};
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~Program()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            peer::reap(m_pid, &status);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    void drain(int timeoutMs)
    {
        pollfd f{m_out, POLLIN, 0};
        if (::poll(&f, 1, timeoutMs) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n > 0)
                output.append(buffer, qsizetype(n));
        }
    }
    // SIGTERM, then the exit code (-1 for a crash or no end within the time).
    int terminate(int timeoutMs)
    {
        ::kill(m_pid, SIGTERM);
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            drain(50);
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                drain(0);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }
    QByteArray output;

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_ended = false;
};

QString technicalLogText(const QString& home)
{
    QString text;
    QDirIterator it(home + QStringLiteral("/state/Quillon/Vantrel"), {QStringLiteral("*.log")}, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

TEST(Program, StartsLogsItsBannerAndQuitsCleanly)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP();
    for (const bool badDefaults : {false, true}) {
        SCOPED_TRACE(badDefaults ? "a defaults file that is no plist" : "no defaults file");
        QTemporaryDir home;
        const QString plist =
            home.path() + QStringLiteral("/config/Quillon/Vantrel/com.quillonmedia.Vantrel.plist");
        if (badDefaults) {
            QDir().mkpath(QFileInfo(plist).absolutePath());
            QFile f(plist);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("this is no property list\n");
        }
        Program program(home.path());
        const QString banner = QStringLiteral("********** VANTREL STARTED v.");
        ASSERT_TRUE(apptest::waitFor(
            [&] {
                program.drain(20);
                return technicalLogText(home.path()).contains(banner);
            },
            20000))
            << program.output.constData();
        EXPECT_EQ(program.terminate(15000), 0) << program.output.constData();
        EXPECT_FALSE(program.output.contains("QObject::")) << program.output.constData();
        if (badDefaults) {
            // One line says so; the defaults stand in and the file is written again.
            EXPECT_EQ(program.output.count("UserDefaults:"), 1) << program.output.constData();
            EXPECT_TRUE(QFileInfo::exists(plist + QStringLiteral(".corrupt")));
        }
        const QString log = technicalLogText(home.path());
        const qsizetype at = log.indexOf(banner);
        ASSERT_GE(at, 0);
        const QString line = log.mid(at, log.indexOf(u'\n', at) - at).trimmed();
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\*{10} VANTREL STARTED v\.\d+\.\d+ \*{10}$)"))
                        .match(line)
                        .hasMatch())
            << line.toStdString();

        const peer::ToolRun py =
            peer::runTool(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"),
                           QStringLiteral("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                          "print(d['LastOpenedVersion'])"),
                           plist});
        ASSERT_EQ(py.exitCode, 0) << py.err.constData();
        EXPECT_EQ(QString::fromUtf8(py.out.trimmed()), line.section(u' ', 3, 3).mid(2));
        // The settings file holds the remote-control password: the user's alone.
        const peer::ToolRun st =
            peer::runTool(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), plist});
        EXPECT_EQ(st.out.trimmed(), QByteArray("600"));
    }
}

} // namespace

namespace
{

// The remote control comes up with the program: on the port of its settings, on loopback.
TEST(Program, AnswersHTTPOnItsPortOnLoopback)
{
    if (!peer::havePrograms({"/usr/bin/python3", "curl"}))
        GTEST_SKIP();
    QTemporaryDir home;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    const int port = ntohs(a.sin_port);
    const QString plist =
        home.path() + QStringLiteral("/config/Quillon/Vantrel/com.quillonmedia.Vantrel.plist");
    QDir().mkpath(QFileInfo(plist).absolutePath());
    const peer::ToolRun py =
        peer::runTool(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"),
                       QStringLiteral("import plistlib,sys; plistlib.dump({'HTTPPortNumber': "
                                      "int(sys.argv[2])}, open(sys.argv[1],'wb'))"),
                       plist, QString::number(port)});
    ASSERT_EQ(py.exitCode, 0) << py.err.constData();

    Program program(home.path());
    const QByteArray line =
        "Remote Control is enabled on port: " + QByteArray::number(port) + " (loopback only)";
    ASSERT_TRUE(apptest::waitFor(
        [&] {
            program.drain(20);
            return program.output.contains(line);
        },
        20000))
        << program.output.constData();
    const peer::ToolRun curl = peer::runTool(
        QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
         QStringLiteral("%{http_code}"), QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    EXPECT_EQ(curl.exitCode, 0);
    // The REST connection answers: its index page, and a status without a session.
    EXPECT_EQ(curl.out, QByteArray("200"));
    const peer::ToolRun status =
        peer::runTool(QStringLiteral("curl"),
                      {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/status").arg(port)});
    EXPECT_EQ(status.out, QByteArray("{\n}\n")) << status.out.constData();
    EXPECT_EQ(program.terminate(15000), 0) << program.output.constData();

    // With its port taken the program says so, asks, and a quit meanwhile still ends it.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    a.sin_port = htons(quint16(port));
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    Program blocked(home.path());
    const QByteArray failed = "Failed to start HTTP Server on port:" + QByteArray::number(port);
    EXPECT_TRUE(apptest::waitFor(
        [&] {
            blocked.drain(20);
            return blocked.output.contains(failed);
        },
        20000))
        << blocked.output.constData();
    apptest::waitFor([] { return false; }, 500); // the alert is up
    EXPECT_EQ(blocked.terminate(15000), 0) << blocked.output.constData();
    ::close(holder);
}

} // namespace
