/*
 * Turns termination signals into a normal quit of the Qt event loop. The handler writes a byte
 * into one end of a socket pair, and a notifier on the other end calls quit() from the loop, where
 * Qt calls are allowed. On other platforms than Unix it does nothing.
 */
#include "app/quit_on_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace ostrel {

#ifdef Q_OS_UNIX
namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

// Needs the application object to exist, as the notifier becomes its child.
void quitOnTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte;
        [[maybe_unused]] auto read = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    // Handlers go in after the notifier; a signal that arrives before the loop runs leaves its
    // byte waiting, and the loop quits soon after it starts.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}
#else
void quitOnTerminationSignals() {}
#endif

} // namespace ostrel
