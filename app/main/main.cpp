// The program: the application object, its launch steps, then the main loop until the operator
// quits. SIGTERM and SIGINT (a logout, a service manager, Ctrl-C in a terminal) quit as the Quit
// command does, so the settings and the log are written out.
#include "app/application/VantrelApplication.h"

#include <QSocketNotifier>
#include <csignal>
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
    app::VantrelApplication application(argc, argv);
    if (piped) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application] {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
            application.sendAction(QStringLiteral("terminate:"), nullptr, nullptr);
        });
    }
    application.finishLaunching();
    return application.exec();
}
