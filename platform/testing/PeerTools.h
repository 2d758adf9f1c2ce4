#pragma once
// Running the independent programs (ffprobe, ffmpeg, python3, xmllint) that tests check our files
// against.
#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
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

// Whether every named program is on PATH; a test that needs them skips when one is missing. With
// VANTREL_REQUIRE_PEERS=1 (CI sets it) a missing program also fails the running test, so a lost
// install step cannot turn into skipped tests and a green run.
inline bool havePrograms(std::initializer_list<const char*> names)
{
    QStringList missing;
    for (const char* name : names)
        if (QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
            missing << QString::fromLatin1(name);
    if (missing.isEmpty())
        return true;
    if (qEnvironmentVariable("VANTREL_REQUIRE_PEERS") == QLatin1String("1"))
        ADD_FAILURE() << "VANTREL_REQUIRE_PEERS=1 and not on PATH: "
                      << missing.join(QStringLiteral(", ")).toStdString();
    return false;
}

} // namespace peer
