#pragma once
// A program (ffmpeg, or any other) serving a live stream on a loopback port for the length of a
// test, and the port helpers it needs.
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QThread>

#include "media/ffmpeg/tests/ReaderTestSupport.h"

namespace mediatest
{

// A port nothing listens on at the moment (the kernel's pick for port 0).
inline int liveFreePort(int type)
{
    int port = 0;
    const int s = loopbackSocket(type, false, &port);
    if (s >= 0)
        ::close(s);
    return port;
}

// Whether something listens on (TCP) or is bound to (UDP) the loopback port, asked of the
// kernel's tables: a probing connection would be the one client a `listen=1` server takes.
inline bool liveIsBound(int port, bool udp)
{
    QFile table(udp ? QStringLiteral("/proc/net/udp") : QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = QByteArray(":") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1].endsWith(local) && (udp || fields[3] == "0A"))
            return true;
    }
    return false;
}

// A program serving on a port until the test ends.
struct LiveServer {
    QProcess process;

    // ffmpeg's errors (it runs with -loglevel fatal) reach the test's output; a chatty server's
    // request lines do not.
    bool start(const QString& program, const QStringList& args, int port, bool udp, bool quiet = false)
    {
        process.setStandardOutputFile(QProcess::nullDevice());
        if (quiet)
            process.setStandardErrorFile(QProcess::nullDevice());
        else
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, args);
        if (!process.waitForStarted(5000))
            return false;
        // Up to 15 s: a loaded machine can take seconds to start ffmpeg.
        for (int i = 0; i < 500; ++i) {
            if (liveIsBound(port, udp))
                return true;
            if (process.state() != QProcess::Running)
                return false;
            QThread::msleep(30);
        }
        return false;
    }
    bool startFFmpeg(const QString& output, const QStringList& outputOptions, int port, bool udp)
    {
        QStringList args{"-hide_banner", "-loglevel", "fatal", "-re",
                         "-f",           "lavfi",     "-i",    "testsrc=size=320x240:rate=25",
                         "-t",           "20",        "-c:v",  "mpeg2video",
                         "-g",           "5",         "-b:v",  "1M"};
        args << outputOptions << "-f"
             << "mpegts" << output;
        return start(QStringLiteral("ffmpeg"), args, port, udp);
    }
    void signal(int number)
    {
        if (process.state() == QProcess::Running)
            ::kill(pid_t(process.processId()), number);
    }
    ~LiveServer()
    {
        signal(SIGCONT);
        process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace mediatest
