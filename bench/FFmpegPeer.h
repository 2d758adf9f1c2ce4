#pragma once
// Runs ffmpeg as a benchmark's peer. With seconds: ffmpeg's own timing of its work (-benchmark's
// rtime), so that its process start-up is not counted against it.
#include <QProcess>
#include <QStringList>
#include <cstdio>

namespace bench
{

inline bool runFFmpeg(const QStringList& args, double* seconds = nullptr)
{
    QProcess p;
    const QStringList head{"-y", "-hide_banner", "-loglevel", seconds ? "info" : "error"};
    p.start(QStringLiteral("ffmpeg"), head + (seconds ? QStringList{"-benchmark"} : QStringList{}) + args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
        return false;
    }
    if (seconds) {
        const QByteArray err = p.readAllStandardError();
        const qsizetype at = err.lastIndexOf("rtime=");
        if (at < 0)
            return false;
        *seconds = err.mid(at + 6, err.indexOf('s', at + 6) - at - 6).toDouble();
    }
    return true;
}

} // namespace bench
