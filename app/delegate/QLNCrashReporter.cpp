/*
 * Turns a fatal signal into a small text report and finds the report of the run before. start()
 * moves an old report aside, fills the path and header buffers, warms up backtrace(), sets up the
 * handler's stack and only then installs the handlers. The handler works from those buffers and
 * then raises the signal again with its default action.
 */
#include "app/delegate/QLNCrashReporter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace app
{

namespace
{

// Filled before the handlers are installed; the handler reads them only.
char g_reportPath[4096];
char g_header[512];
std::atomic<bool> g_started{false};
// Taken with exchange(), so only the first fatal signal writes a report; one arriving meanwhile
// goes straight to the default action.
std::atomic<bool> g_inHandler{false};

// write() may take fewer bytes than asked, so the rest goes out in further rounds. An error or a
// zero result ends the loop quietly.
void writeAll(int fd, const char* text, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= size_t(w);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, std::strlen(text));
}

void onFatalSignal(int signal, siginfo_t*, void*)
{
    if (!g_inHandler.exchange(true)) {
        const int fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeText(fd, g_header);
            writeText(fd, "Signal: ");
            // "SIG" and "SEGV" make SIGSEGV; a signal without an abbreviation gives null and reads
            // "unknown".
            writeText(fd, sigabbrev_np(signal) ? "SIG" : "");
            writeText(fd, sigabbrev_np(signal) ? sigabbrev_np(signal) : "unknown");
            writeText(fd, "\nBacktrace:\n");
            void* frames[128];
            const int n = ::backtrace(frames, 128);
            ::backtrace_symbols_fd(frames, n, fd);
            ::close(fd);
        }
    }
    // The default action ends the process with this signal, as without the reporter.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

QString QLNCrashReporter::start(const QString& folder, const QString& applicationName)
{
    QDir().mkpath(folder);
    const QString report = QDir(folder).filePath(kReportFileName);
    QString previous;
    if (QFile::exists(report)) {
        previous = QDir(folder).filePath(
            QStringLiteral("Vantrel Crash %1.txt")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"))));
        if (!QFile::rename(report, previous))
            previous = report;
    }
    const QByteArray path = QFile::encodeName(report);
    // The closing zero must fit too, so 4095 bytes is the longest path. With a longer one no
    // handler is installed and isStarted() stays false.
    if (size_t(path.size()) >= sizeof g_reportPath)
        return previous;
    std::memcpy(g_reportPath, path.constData(), size_t(path.size()) + 1);
    const QByteArray header = QStringLiteral("%1 (pid %2) crashed\n")
                                  .arg(applicationName)
                                  .arg(::getpid())
                                  .toUtf8()
                                  .left(sizeof g_header - 1);
    std::memcpy(g_header, header.constData(), size_t(header.size()));
    g_header[header.size()] = 0;
    // backtrace() loads its unwinder on first use, which allocates: not in the handler.
    void* warm[2];
    ::backtrace(warm, 2);
    // The handler runs on a stack of its own, so a stack overflow is reported too.
    static std::vector<char> altStack(size_t(std::max<long>(SIGSTKSZ, 65536)));
    stack_t ss = {};
    ss.ss_sp = altStack.data();
    ss.ss_size = altStack.size();
    ::sigaltstack(&ss, nullptr);
    struct sigaction action = {};
    action.sa_sigaction = onFatalSignal;
    // SA_ONSTACK selects the stack set above. SA_RESETHAND restores the default action as the
    // handler is entered, so the same signal does not run it twice.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(s, &action, nullptr);
    g_started = true;
    return previous;
}

bool QLNCrashReporter::isStarted()
{
    return g_started.load();
}

void QLNCrashReporter::crashForTesting()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    // Reached only if the null write did not end the process; abort() does not return, which
    // [[noreturn]] requires.
    std::abort();
}

} // namespace app
