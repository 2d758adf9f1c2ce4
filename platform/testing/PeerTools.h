#pragma once
// Running the independent programs (ffprobe, ffmpeg, python3, xmllint) that tests check our files
// against.
#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace peer
{

struct ToolRun {
    int exitCode = -1; // -1 when the program did not start, crashed or timed out
    QByteArray out, err;
};

// Waits for the child's end (through signals arriving meanwhile).
inline void reap(pid_t pid, int* status)
{
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// A program and its arguments as exec takes them, made before the fork (the child may not allocate).
class ArgumentVector
{
public:
    ArgumentVector(const QString& program, const QStringList& args)
    {
        m_strings.push_back(QFile::encodeName(program));
        for (const QString& a : args)
            m_strings.push_back(QFile::encodeName(a));
        for (QByteArray& a : m_strings)
            m_pointers.push_back(a.data());
        m_pointers.push_back(nullptr);
    }
    char* program() const { return m_pointers.front(); }
    char* const* data() const { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_strings;
    std::vector<char*> m_pointers;
};

// Started with fork() and exec, not QProcess: this Qt starts children vfork-style, and the child's
// calls then run the sanitizers' hooks on the parent's memory, which under ThreadSanitizer showed
// as races between unrelated threads. Standard input is /dev/null.
inline ToolRun runTool(const QString& program, const QStringList& args, int timeoutMs = 300000)
{
    ToolRun r;
    const QString exe =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (exe.isEmpty()) {
        r.err = "not found: " + program.toUtf8();
        return r;
    }
    ArgumentVector argv(exe, args);
    int out[2] = {-1, -1}, err[2] = {-1, -1}, failed[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(failed, O_CLOEXEC) != 0) {
        for (const int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0)
                ::close(fd);
        return r;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0)
            ::dup2(in, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(argv.program(), argv.data());
        const int e = errno;
        [[maybe_unused]] const ssize_t n = ::write(failed[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(failed[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        ::close(failed[0]);
        r.err = "fork: " + QByteArray(::strerror(errno));
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    QByteArray* sinks[2] = {&r.out, &r.err};
    bool timedOut = false, reaped = false;
    int status = 0;
    char buffer[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        const int ready = ::poll(fds, 2, int(std::min<long long>(left.count(), 100)));
        if (ready < 0 && errno != EINTR)
            break;
        // Nothing to read and the program gone: a child it left behind may hold the pipes open.
        if (ready == 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            break;
        }
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, qsizetype(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    if (timedOut)
        ::kill(pid, SIGKILL);
    if (!reaped)
        reap(pid, &status);
    int execError = 0;
    const bool execFailed = ::read(failed[0], &execError, sizeof execError) == ssize_t(sizeof execError);
    ::close(failed[0]);
    if (execFailed) {
        r.err = "exec " + QFile::encodeName(exe) + ": " + QByteArray(::strerror(execError));
        return r;
    }
    if (timedOut) {
        r.err += "\ntimed out after " + QByteArray::number(timeoutMs) + " ms";
        return r;
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A program left running while the test reads its output as it comes (fork and exec, as above).
// Environment entries "NAME=value" are added to the test's own. With input, the test writes the
// program's standard input (else it is the test's own).
class RunningTool
{
public:
    RunningTool(const QString& program, const QStringList& args, const QStringList& environment = {},
                bool input = false)
    {
        ArgumentVector argv(program, args);
        std::vector<QByteArray> extra;
        for (const QString& e : environment)
            extra.push_back(e.toLocal8Bit());
        std::vector<char*> envp;
        for (QByteArray& e : extra)
            envp.push_back(e.data());
        for (char** e = environ; *e; ++e)
            envp.push_back(*e);
        envp.push_back(nullptr);
        int out[2];
        int in[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        if (input && ::pipe2(in, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            if (in[0] >= 0)
                ::dup2(in[0], STDIN_FILENO);
            ::execve(argv.program(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (in[0] >= 0)
            ::close(in[0]);
        if (m_pid < 0) {
            ::close(out[0]);
            if (in[1] >= 0)
                ::close(in[1]);
        } else {
            m_out = out[0];
            m_in = in[1];
        }
    }
    ~RunningTool()
    {
        closeInput();
        kill();
        if (m_out >= 0)
            ::close(m_out);
    }
    // Writes all of bytes to the program's standard input; false when it is closed or gone (the
    // SIGPIPE of a program gone is taken here, not by the test).
    bool write(const QByteArray& bytes)
    {
        sigset_t pipeSignal, old;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
        qsizetype done = 0;
        bool ok = m_in >= 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EPIPE) {
                const timespec now{};
                sigtimedwait(&pipeSignal, nullptr, &now);
            }
            ok = n > 0;
            done += ok ? qsizetype(n) : 0;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return ok;
    }
    // The end of the program's input.
    void closeInput()
    {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    bool started() const { return m_pid > 0; }
    bool running() const { return m_pid > 0 && !m_ended; }
    // What the program wrote since the last call, waiting up to timeoutMs for something.
    QByteArray read(int timeoutMs)
    {
        QByteArray got;
        if (m_out < 0)
            return got;
        pollfd f{m_out, POLLIN, 0};
        if (::poll(&f, 1, timeoutMs) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, qsizetype(n));
        }
        int status = 0;
        if (!m_ended && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_ended = true;
        return got;
    }
    // SIGKILL, then waits for the end.
    void kill()
    {
        if (m_pid <= 0 || m_ended)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        reap(m_pid, &status);
        m_ended = true;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    bool m_ended = false;
};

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
