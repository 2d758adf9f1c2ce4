#pragma once
// Running the independent programs (ffprobe, ffmpeg, python3, xmllint) that tests check our files
// against.
#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <initializer_list>

namespace peer
{

struct ToolRun {
    int exitCode = -1; // -1 when the program did not start, crashed or timed out
    QByteArray out, err;
};

inline ToolRun runTool(const QString& program, const QStringList& args, int timeoutMs = 300000)
{
    QProcess p;
    p.start(program, args);
    ToolRun r;
    if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = p.errorString().toUtf8();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline bool havePrograms(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
            return false;
    return true;
}

} // namespace peer
