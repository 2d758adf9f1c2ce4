// The program as scripts/run starts it: a new live session recording the test-signal inputs, its
// window on the X server, then SIGTERM: the reply waits for the writers, the movies, indexes,
// package and pull log are whole, checked by ffmpeg, ffprobe and Python. Given a Skaarhoj panel's
// address, it dials that panel and its buttons mark.
#include "app/delegate/tests/DelegateTestSupport.h"
#include "control/surfaces/tests/SkaarhojPanelPeer.h"
#include "platform/testing/Screenshots.h"

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

using delegatetest::Child;

int freeLoopbackPort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? int(s.serverPort()) : 18090;
}

// The movie's frames (ffprobe decoding them), its header duration and rate.
struct MovieFacts {
    int frames = -1;
    double duration = -1;
    double rate = 0;
};

MovieFacts probe(const QString& movie)
{
    const peer::ToolRun r =
        peer::runTool(QStringLiteral("ffprobe"),
                      {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=nb_read_frames,r_frame_rate:format=duration", "-of", "json", movie});
    MovieFacts f;
    if (r.exitCode != 0)
        return f;
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    const QJsonObject s = o.value(QStringLiteral("streams")).toArray().first().toObject();
    f.frames = s.value(QStringLiteral("nb_read_frames")).toString().toInt();
    const QStringList rate = s.value(QStringLiteral("r_frame_rate")).toString().split(u'/');
    f.rate = rate.size() == 2 && rate[1].toDouble() > 0 ? rate[0].toDouble() / rate[1].toDouble() : 0;
    f.duration =
        o.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    return f;
}

// The "ts2" index read with Python's struct: its record count and whether the stream times of
// its records follow one another; -1 when it is no index.
struct IndexFacts {
    int records = -1;
    bool ordered = false;
};

IndexFacts readIndex(const QString& ts2)
{
    static const char* kRead = R"(
import json, struct, sys
data = open(sys.argv[1], 'rb').read()
if len(data) < 256 or (len(data) - 256) % 46:
    sys.exit(1)
n = (len(data) - 256) // 46
ts = [struct.unpack_from('<dIIIqQqH', data, 256 + 46 * i)[5] for i in range(n)]
print(json.dumps({"records": n, "ordered": all(b > a for a, b in zip(ts, ts[1:]))}))
)";
    const peer::ToolRun r =
        peer::runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), kRead, ts2});
    IndexFacts f;
    if (r.exitCode != 0)
        return f;
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    f.records = o.value(QStringLiteral("records")).toInt();
    f.ordered = o.value(QStringLiteral("ordered")).toBool();
    return f;
}

QStringList windowTitles()
{
    const peer::ToolRun r =
        peer::runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, 10000);
    QStringList titles;
    for (const QByteArray& line : r.out.split('\n')) {
        const qsizetype a = line.indexOf('"'), b = line.indexOf('"', a + 1);
        if (a >= 0 && b > a)
            titles << QString::fromUtf8(line.mid(a + 1, b - a - 1));
    }
    return titles;
}

class RunFolder
{
public:
    QTemporaryDir dir;
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    QString logFolder() const { return path(QStringLiteral("log/Quillon/Vantrel")); }
    QString log() const { return delegatetest::logText(logFolder()); }
    // The package the run made, or empty.
    QString package() const
    {
        const QStringList p =
            QDir(path(QStringLiteral("session"))).entryList({QStringLiteral("*.rpl")}, QDir::Dirs);
        return p.isEmpty() ? QString() : path(QStringLiteral("session/") + p.first());
    }
};

// The process and its descendants, from /proc's lists of children.
QList<qint64> processTree(qint64 pid)
{
    QList<qint64> all{pid};
    for (qsizetype i = 0; i < all.size(); ++i) {
        QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(all[i]), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            QFile children(tasks.next() + QStringLiteral("/children"));
            if (children.open(QIODevice::ReadOnly))
                for (const QByteArray& child : children.readAll().split(' '))
                    if (const qint64 c = child.trimmed().toLongLong(); c > 0 && !all.contains(c))
                        all << c;
        }
    }
    return all;
}

// The peer addresses of the TCP connections these processes hold, as ss -tnp lists them.
QStringList tcpPeersOf(const QList<qint64>& pids)
{
    const peer::ToolRun r = peer::runTool(QStringLiteral("ss"), {"-tnpH"});
    QStringList peers;
    for (const QByteArray& line : r.out.split('\n')) {
        const QString text = QString::fromUtf8(line);
        for (qint64 pid : pids)
            if (text.contains(QStringLiteral("pid=%1,").arg(pid))) {
                const QStringList columns = text.simplified().split(u' ');
                if (columns.size() > 4)
                    peers << columns[4];
            }
    }
    return peers;
}

bool isLoopback(const QString& address)
{
    return address.startsWith(QLatin1String("127.")) || address.startsWith(QLatin1String("[::1]")) ||
           address.startsWith(QLatin1String("[::ffff:127."));
}

std::unique_ptr<Child> startRun(const RunFolder& run, const QStringList& extraArgs = {})
{
    QStringList args = {QStringLiteral(VANTREL_SOURCE_DIR "/scripts/run"), QStringLiteral("--no-build"),
                        QStringLiteral("--dir"), run.dir.path()};
    args << extraArgs;
    return std::make_unique<Child>(QStringLiteral("/bin/bash"), args,
                                   QStringList{QStringLiteral("VANTREL_BUILD_DIR=" VANTREL_BUILD_DIR),
                                               QStringLiteral("HOME=") + run.dir.path(),
                                               QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") +
                                                   run.path(QStringLiteral("no-bus"))},
                                   run.path(QStringLiteral("output.txt")));
}

} // namespace

TEST(LiveSessionPeer, RecordsUntilSigtermThenQuitsWithWholeFiles)
{
    if (!peer::havePrograms({"ffmpeg", "ffprobe", "xwininfo", "/usr/bin/python3"}))
        GTEST_SKIP();
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb") ||
        qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the virtual X server of the x11 label";
    RunFolder run;
    QElapsedTimer clock;
    clock.start();
    auto program = startRun(run, {QStringLiteral("--inputs"), QStringLiteral("2"), QStringLiteral("--port"),
                                  QString::number(freeLoopbackPort())});
    const auto output = [&] {
        return delegatetest::readAll(run.path(QStringLiteral("output.txt"))).toStdString();
    };

    // Within 20 s: the session's window on the X server and both inputs recording.
    QString name;
    ASSERT_TRUE(delegatetest::waitFor(
        [&] {
            const QString package = run.package();
            name = QFileInfo(package).completeBaseName();
            return !name.isEmpty() && run.log().contains(QStringLiteral(": 2 inputs recording"));
        },
        20000))
        << output() << run.log().toStdString();
    ASSERT_TRUE(delegatetest::waitFor(
        [&] {
            for (const QString& t : windowTitles())
                if (t.contains(name))
                    return true;
            return false;
        },
        std::max<int>(1000, 20000 - int(clock.elapsed()))))
        << "no window titled " << name.toStdString() << " in " << windowTitles().join(u'|').toStdString();

    delegatetest::waitFor([] { return false; }, std::max<int>(0, 10000 - int(clock.elapsed())));
    // With every outside address empty, the program dials nothing off loopback: the TCP
    // connections of its processes, and every address its log says it tries.
    if (peer::havePrograms({"ss"})) {
        const QStringList peers = tcpPeersOf(processTree(program->pid()));
        for (const QString& p : peers)
            EXPECT_TRUE(isLoopback(p)) << p.toStdString();
    }
    for (const QString& line : run.log().split(u'\n')) {
        if (line.contains(QStringLiteral("TCP client connecting to "))) {
            EXPECT_TRUE(isLoopback(line.section(QStringLiteral("connecting to "), 1))) << line.toStdString();
        }
    }
    EXPECT_TRUE(run.log().contains(QStringLiteral("Skaarhoj panel: no address set, not connecting")));
    program->signal(SIGTERM);
    // A second signal while the recordings finish changes nothing.
    ASSERT_TRUE(delegatetest::waitFor(
        [&] { return run.log().contains(QStringLiteral("Quitting on a termination signal")); }, 10000));
    program->signal(SIGTERM);
    QElapsedTimer sinceReport;
    ASSERT_TRUE(delegatetest::waitFor(
        [&] {
            if (!sinceReport.isValid() &&
                run.log().contains(QStringLiteral("Quit: every recording finished")))
                sinceReport.start();
            return !program->running();
        },
        40000));
    ASSERT_TRUE(sinceReport.isValid()) << run.log().toStdString();
    EXPECT_LE(sinceReport.elapsed(), 5000);
    EXPECT_EQ(program->exitCode(), 0) << output();

    const QString log = run.log();
    EXPECT_TRUE(log.contains(QStringLiteral("********** VANTREL STARTED v.")));
    EXPECT_TRUE(log.contains(QStringLiteral("********** VANTREL STOPPED v.")));
    EXPECT_LT(log.indexOf(QStringLiteral("Finished writing file")),
              log.indexOf(QStringLiteral("VANTREL STOPPED")));
    EXPECT_TRUE(log.contains(QStringLiteral("Quit already under way: signal ignored")));
    // Nobody to ask: the recording question took its confirming answer, logged as a problem (level 1).
    EXPECT_TRUE(log.contains(QStringLiteral("!\t")) &&
                log.contains(QStringLiteral("Quitting unattended: \"Warning!\"")) &&
                log.contains(QStringLiteral("answered \"Stop Recording\"")))
        << log.toStdString();

    const QString package = run.package();
    const QStringList movies = QDir(package).entryList({QStringLiteral("*.mov")}, QDir::Files);
    ASSERT_EQ(movies.size(), 2) << package.toStdString();
    for (const QString& movie : movies) {
        SCOPED_TRACE(movie.toStdString());
        const QString path = QDir(package).filePath(movie);
        const peer::ToolRun decode = peer::runTool(
            QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0);
        EXPECT_TRUE(decode.err.isEmpty()) << decode.err.constData();
        const MovieFacts facts = probe(path);
        const IndexFacts index = readIndex(path.chopped(4) + QStringLiteral(".ts2"));
        EXPECT_GT(facts.frames, 5 * 25);
        EXPECT_EQ(index.records, facts.frames);
        EXPECT_TRUE(index.ordered);
        ASSERT_GT(facts.rate, 0);
        EXPECT_EQ(qRound(facts.duration * facts.rate), facts.frames);
    }
    const peer::ToolRun plist = peer::runTool(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); print(len(d['Engines']))"),
         QDir(package).filePath(QStringLiteral("VantrelSession.plist"))});
    EXPECT_EQ(plist.exitCode, 0) << plist.err.constData();
    EXPECT_EQ(plist.out.trimmed(), "2");

    // The session's listed virtual output logged one line per frame it sent, in stream-time order; a
    // pull that came late on a loaded machine skips the frames it missed, which leave no line.
    const QStringList pulls = QDir(run.dir.path()).entryList({QStringLiteral("*.pulls")}, QDir::Files);
    ASSERT_EQ(pulls, QStringList{QStringLiteral("Virtual Output 1.pulls")});
    const QStringList lines = delegatetest::readAll(run.path(pulls.first())).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 5 * 25);
    qint64 previous = -1;
    for (const QString& line : lines) {
        // The plug-in notes the pulls its hashing thread had no room for (a loaded machine).
        if (line.startsWith(QStringLiteral("overflow ")))
            continue;
        const qint64 streamTime = line.section(u' ', 0, 0).toLongLong();
        ASSERT_GT(streamTime, previous) << line.toStdString();
        EXPECT_EQ(line.split(u' ').size(), 5) << line.toStdString();
        previous = streamTime;
    }
    EXPECT_GE(double(lines.size()), 0.9 * double(previous + 1));
}

TEST(LiveSessionPeer, BadCommandLinesAndFolders)
{
    RunFolder run;
    struct Case {
        const char* what;
        QStringList args;
        int exit;
        const char* says;
    };
    const QString program = QStringLiteral(VANTREL_BUILD_DIR "/app/main/vantrel");
    const QList<Case> cases = {
        {"unknown option", {QStringLiteral("--frobnicate")}, 2, "Usage:"},
        {"two packages", {QStringLiteral("a.rpl"), QStringLiteral("b.rpl")}, 2, "Usage:"},
        {"no folder", {QStringLiteral("--new-live-session")}, 2, "Usage:"},
        {"folder that cannot be made",
         {QStringLiteral("--new-live-session"), QStringLiteral("/proc/none/here")},
         1,
         "cannot be made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = run.path(QStringLiteral("out.txt"));
        Child child(program, c.args,
                    {QStringLiteral("HOME=") + run.dir.path(),
                     QStringLiteral("XDG_CONFIG_HOME=") + run.path("config"),
                     QStringLiteral("XDG_STATE_HOME=") + run.path("state"),
                     QStringLiteral("XDG_DATA_HOME=") + run.path("data"),
                     QStringLiteral("QT_QPA_PLATFORM=offscreen")},
                    out);
        EXPECT_EQ(child.wait(30000), c.exit);
        EXPECT_TRUE(delegatetest::readAll(out).contains(QLatin1String(c.says)))
            << delegatetest::readAll(out).toStdString();
    }
    // scripts/run itself: a run folder it cannot make stops it with a message.
    const QString out = run.path(QStringLiteral("script.txt"));
    Child script(QStringLiteral("/bin/bash"),
                 {QStringLiteral(VANTREL_SOURCE_DIR "/scripts/run"), QStringLiteral("--no-build"),
                  QStringLiteral("--dir"), QStringLiteral("/proc/none/here")},
                 {QStringLiteral("VANTREL_BUILD_DIR=" VANTREL_BUILD_DIR)}, out);
    EXPECT_EQ(script.wait(30000), 1);
    EXPECT_TRUE(delegatetest::readAll(out).contains(QStringLiteral("cannot make the run folder")));
}

// Pointed at a panel of the test's own on loopback, the program dials that panel and nothing
// else, sends its greeting and refresh, and the panel's mark-in and mark-out buttons make the
// clip the remote-control API then lists with the in point the panel was shown.
TEST(LiveSessionPeer, DialsTheGivenLoopbackPanelWhoseButtonsMarkAClip)
{
    if (!peer::havePrograms({"/usr/bin/python3", "curl", "ss"}))
        GTEST_SKIP();
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb") ||
        qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the virtual X server of the x11 label";
    SkaarhojPanelPeer panel;
    ASSERT_TRUE(panel.start());
    RunFolder run;
    const int http = freeLoopbackPort();
    auto program =
        startRun(run, {QStringLiteral("--port"), QString::number(http), QStringLiteral("--skaarhoj"),
                       QStringLiteral("127.0.0.1:%1").arg(panel.port())});
    const auto output = [&] {
        return delegatetest::readAll(run.path(QStringLiteral("output.txt"))).toStdString();
    };
    // The greeting and the refresh come on connecting; the output displays follow the session,
    // whose listed virtual output shows the first input.
    ASSERT_TRUE(delegatetest::waitFor(
        [&] {
            return run.log().contains(QStringLiteral(": 2 inputs recording")) &&
                   panel.received().contains(
                       QStringLiteral("HWCt#7=|||Virtual Output 1| 0|Test Signal 1||0"));
        },
        30000))
        << panel.received().join(u' ').toStdString() << output() << run.log().toStdString();
    const QStringList greeting = panel.received();
    EXPECT_EQ(panel.count(QStringLiteral("open")), 1);
    EXPECT_EQ(greeting.first(), QStringLiteral("HWCt#1=Quillon"));
    EXPECT_TRUE(greeting.contains(QStringLiteral("HWCc#30=240"))) << "live: the live lamp red";
    for (int d = 8; d <= 14; ++d)
        EXPECT_EQ(greeting.lastIndexOf(QStringLiteral("HWCt#%1=").arg(d)) >= 0, true) << d;

    // The one address tried is the panel's, and the program's TCP peers are on loopback.
    QStringList tried;
    for (const QString& line : run.log().split(u'\n'))
        if (line.contains(QStringLiteral("TCP client connecting to ")))
            tried << line.section(QStringLiteral("connecting to "), 1).trimmed();
    ASSERT_FALSE(tried.isEmpty());
    for (const QString& t : tried)
        EXPECT_EQ(t, QStringLiteral("127.0.0.1 port %1").arg(panel.port()));
    const QStringList peers = tcpPeersOf(processTree(program->pid()));
    EXPECT_TRUE(peers.contains(QStringLiteral("127.0.0.1:%1").arg(panel.port())))
        << peers.join(u' ').toStdString();
    for (const QString& p : peers)
        EXPECT_TRUE(isLoopback(p)) << p.toStdString();

    // Mark in once a second is recorded: the panel's lamp lights white and its clip display shows
    // the new clip's in point.
    delegatetest::waitFor([] { return false; }, 1000);
    qsizetype from = panel.received().size();
    panel.send("HWC#25=Down\nHWC#25=Up\n");
    QString inPoint;
    ASSERT_TRUE(delegatetest::waitFor(
        [&] {
            const QStringList lines = panel.received().mid(from);
            for (const QString& l : lines) {
                static const QString kPrefix = QStringLiteral("HWCt#6=|||New clip|1| In:");
                if (l.startsWith(kPrefix))
                    inPoint = l.mid(kPrefix.size()).section(u'|', 0, 0).trimmed();
            }
            return lines.contains(QStringLiteral("HWCc#25=255")) && !inPoint.isEmpty();
        },
        10000))
        << panel.received().mid(from).join(u' ').toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d[:;]\\d\\d$")).match(inPoint).hasMatch())
        << inPoint.toStdString();
    // The window shows the in indicator lit with it (the main window's tests check the indicator
    // itself; here the whole screen is kept).
    delegatetest::waitFor([] { return false; }, 500);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        Screenshots::save(screen->grabWindow(0).toImage(), QStringLiteral("live_session_skaarhoj_mark_in"));

    // Mark out a second later: the API lists the clip with that in point.
    delegatetest::waitFor([] { return false; }, 1000);
    from = panel.received().size();
    panel.send("HWC#26=Down\nHWC#26=Up\n");
    QJsonArray clips;
    ASSERT_TRUE(delegatetest::waitFor(
        [&] {
            const peer::ToolRun r = peer::runTool(
                QStringLiteral("curl"),
                {"-s", "--max-time", "5", QStringLiteral("http://127.0.0.1:%1/clips").arg(http)});
            clips = QJsonDocument::fromJson(r.out).array();
            return !clips.isEmpty();
        },
        10000))
        << panel.received().mid(from).join(u' ').toStdString();
    ASSERT_EQ(clips.size(), 1);
    std::printf("clip: %s\n",
                QJsonDocument(clips.first().toObject()).toJson(QJsonDocument::Compact).constData());
    EXPECT_EQ(clips.first().toObject().value(QStringLiteral("in_point_tc")).toString(), inPoint);

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(40000), 0) << output();
    EXPECT_TRUE(delegatetest::waitFor([&] { return panel.count(QStringLiteral("closed")) == 1; }, 5000));
}
