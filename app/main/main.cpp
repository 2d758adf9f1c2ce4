// The program: the application object and its delegate, their launch steps, then the main loop
// until the operator quits. SIGTERM and SIGINT (a logout, a service manager, Ctrl-C in a
// terminal) reach the main loop through a self-pipe and quit unattended, as the Quit command
// does with every question answered yes: recordings finish their files, the settings and the
// log are written out. A second signal while that quit is under way is ignored.
#include "app/application/VantrelApplication.h"
#include "app/delegate/QLNVantrelAppDelegate.h"

#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const app::QLNProgramOptions options = app::QLNProgramOptions::parse(arguments);
    const QString program = QStringLiteral("vantrel");
    if (options.help) {
        std::fputs(qPrintable(app::QLNProgramOptions::usage(program)), stdout);
        return 0;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "vantrel: %s\n%s", qPrintable(options.error),
                     qPrintable(app::QLNProgramOptions::usage(program)));
        return 2;
    }

    // Handlers first: a signal during the launch waits in the pipe until the main loop runs.
    const bool piped = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0;
    if (piped) {
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    // Qt's own options (-platform, -display) are given through its environment variables.
    int qtArgc = 1;
    app::VantrelApplication application(qtArgc, argv);
    app::QLNVantrelAppDelegate delegate(application);
    delegate.setProgramOptions(options);
    if (piped) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application, [&delegate] {
            // One byte a signal: the first quits, the others find the quit under way.
            char bytes[16];
            const ssize_t n = ::read(g_signalPipe[0], bytes, sizeof bytes);
            for (ssize_t i = 0; i < n; ++i)
                delegate.terminateUnattended();
        });
    }
    application.finishLaunching();
    delegate.applicationDidFinishLaunching();
    return application.exec();
}
