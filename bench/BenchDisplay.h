#pragma once
// The X server a benchmark's windows are drawn on ($DISPLAY's, or a virtual one of its own), and
// the main loop left to draw them for a time.
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace bench
{

// Without $DISPLAY, runs the benchmark again under xvfb-run (a 1920x1080 screen) and returns only
// when that could not be started (false, said on stderr as program's). With a display, and in the
// run under xvfb-run (marked by VANTREL_BENCH_XVFB, so that a server that gives none cannot start
// another), it returns true with Qt set to its X11 platform.
inline bool onXServer(int argc, char** argv, const char* program)
{
    const char* display = std::getenv("DISPLAY");
    const char* again = std::getenv("VANTREL_BENCH_XVFB");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if ((display && *display) || (again && *again))
        return true;
    setenv("VANTREL_BENCH_XVFB", "1", 1);
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                               const_cast<char*>("-s"), const_cast<char*>("-screen 0 1920x1080x24")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "%s: xvfb-run could not be started: %s\n", program, std::strerror(errno));
    return false;
}

// Runs the main thread's event loop for ms, asleep while there is nothing to do (a loop of
// processEvents would spin and count its own spinning as the windows' cost).
inline void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace bench
