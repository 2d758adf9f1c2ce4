#pragma once
// What the delegate's tests share: a child program with its exit code, waiting on the main loop,
// and the technical log of a run folder.
#include "platform/testing/PeerTools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace delegatetest
{

inline bool waitFor(const std::function<bool()>& cond, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A program run with "NAME=value" entries over the test's own environment; its output (stdout
// and stderr together) goes to a file, so a long run never blocks on a full pipe.
class Child
{
public:
    Child(const QString& program, const QStringList& args, const QStringList& environment,
          const QString& outputFile)
    {
        peer::ArgumentVector argv(program, args);
        std::vector<QByteArray> owned;
        for (const QString& e : environment)
            owned.push_back(e.toLocal8Bit());
        std::vector<char*> envp;
        for (QByteArray& e : owned)
            envp.push_back(e.data());
        for (char** e = environ; *e; ++e)
            envp.push_back(*e);
        envp.push_back(nullptr);
        const QByteArray out = QFile::encodeName(outputFile);
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
            ::execve(argv.program(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Child()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            peer::reap(m_pid, &status);
        }
    }
    pid_t pid() const { return m_pid; }
    bool running()
    {
        poll();
        return m_pid > 0 && !m_ended;
    }
    void signal(int s) { ::kill(m_pid, s); }
    // The exit code, or -1 for a signal or no end within the time.
    int wait(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (running() && !deadline.hasExpired())
            QThread::msleep(10);
        return exitCode();
    }
    int exitCode() const { return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
    int termSignal() const { return m_ended && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }

private:
    void poll()
    {
        if (m_pid > 0 && !m_ended && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_ended = true;
    }
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

// Every daily file of a technical-log folder, joined.
inline QString logText(const QString& folder)
{
    QString text;
    QDirIterator it(folder, {QStringLiteral("*.log")}, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

inline QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace delegatetest
