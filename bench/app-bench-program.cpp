// The program itself, as scripts/run starts it, for app-bench's launch and quit figures: a new
// live session of 4 test-signal inputs 1080p50 with a virtual output on input 1, in a run folder
// of its own.
//
//   figure launch_to_first_frame_s <s> s
//        from exec to the virtual output's first frame (the first line of its pull log)
//   figure sigterm_to_exit_s <s> s
//        after 10 s of recording, from SIGTERM to the program's exit, its recordings finished
//
// Target: sigterm_to_exit_s <= 5.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace appbench
{

namespace
{

// True once one *.pulls file in folder holds a finished line. A file just created, or whose first
// line is still being written, has no newline yet and does not count.
bool pullLogHasALine(const QString& folder)
{
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.pulls")}, QDir::Files)) {
        QFile f(QDir(folder).filePath(name));
        if (f.open(QIODevice::ReadOnly) && f.read(4096).contains('\n'))
            return true;
    }
    return false;
}

} // namespace

// Returns 0 with both figures printed, or 1 with neither, so a failed quit also withholds the
// launch figure.
int programFigures(int inputs)
{
    QTemporaryDir run;
    const QString dir = run.path();
    const QStringList env = {
        QStringLiteral("HOME=") + dir,
        QStringLiteral("XDG_CONFIG_HOME=") + dir + QStringLiteral("/settings"),
        QStringLiteral("XDG_STATE_HOME=") + dir + QStringLiteral("/log"),
        QStringLiteral("XDG_DATA_HOME=") + dir + QStringLiteral("/data"),
        QStringLiteral("XDG_CACHE_HOME=") + dir + QStringLiteral("/cache"),
        QStringLiteral("VANTREL_PLUGINS_DIR=" VANTREL_PLUGINS_DIR),
        QStringLiteral("VANTREL_TESTSIGNAL_INPUTS=%1").arg(inputs),
        QStringLiteral("VANTREL_VIRTUAL_OUTPUT_PULL_LOG_DIR=") + dir,
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + dir + QStringLiteral("/no-bus"),
    };
    // Built before fork, because this process may have other threads and the child must not
    // allocate between fork and execve. envp points into these byte arrays, so they stay unchanged
    // from there on.
    std::vector<QByteArray> owned;
    for (const QString& e : env)
        owned.push_back(e.toLocal8Bit());
    // The rest of the environment passes through, DISPLAY included. Every XDG_ name is dropped,
    // even one not set again above.
    for (char** e = environ; *e; ++e)
        if (!QByteArray(*e).startsWith("XDG_") && !QByteArray(*e).startsWith("HOME=") &&
            !QByteArray(*e).startsWith("DBUS_SESSION_BUS_ADDRESS="))
            owned.push_back(*e);
    std::vector<char*> envp;
    for (QByteArray& e : owned)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    QByteArray program(VANTREL_PROGRAM), option("--new-live-session"),
        session = QFile::encodeName(dir + "/session");
    char* argv[] = {program.data(), option.data(), session.data(), nullptr};
    const QByteArray out = QFile::encodeName(dir + "/output.txt");

    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    // When execve fails the child leaves with 127, which the parent's wait loop sees as an early
    // end.
    if (pid == 0) {
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    if (pid < 0)
        return 1;
    int status = 0;
    // Reaps the child once it has ended, so it answers true just once; status is valid from then
    // on.
    const auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
    while (!pullLogHasALine(dir)) {
        if (ended() || clock.elapsed() > 60000) {
            // Keeps the run folder, so that the output named in the message can still be read.
            run.setAutoRemove(false);
            std::fprintf(stderr, "app-bench: the program showed no frame (see %s)\n", out.constData());
            ::kill(pid, SIGKILL);
            return 1;
        }
        QThread::msleep(5);
    }
    const double firstFrame = double(clock.nsecsElapsed()) / 1e9;
    // A program that ends during this time stays unreaped, so its pid is still its own when the
    // signal is sent.
    QThread::sleep(10);
    QElapsedTimer quit;
    quit.start();
    ::kill(pid, SIGTERM);
    bool exited = false;
    while (!(exited = ended()) && quit.elapsed() < 60000)
        QThread::msleep(2);
    const double toExit = double(quit.nsecsElapsed()) / 1e9;
    // toExit is taken before this forced end. status then tells of SIGKILL, and the message below
    // reads exit -1, signal 9.
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // Only exit code 0 passes: a program that SIGTERM kills outright has ended in time, yet is
    // reported with exit -1, signal 15.
    if (!exited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.setAutoRemove(false);
        std::fprintf(stderr, "app-bench: the program did not quit cleanly (%s, exit %d, signal %d; see %s)\n",
                     exited ? "ended" : "still running after 60 s",
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                     out.constData());
        return 1;
    }
    std::printf("figure launch_to_first_frame_s %.2f s\n", firstFrame);
    std::printf("figure sigterm_to_exit_s %.2f s\n", toExit);
    return 0;
}

} // namespace appbench
