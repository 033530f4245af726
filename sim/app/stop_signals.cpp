/*
 * Ends the Qt event loop when SIGINT or SIGTERM arrives. A signal handler may do very little, so
 * it only leaves a mark, a byte on a socket pair or an atomic flag, and the event loop picks that
 * up and quits.
 */
#include "app/stop_signals.h"

#include <QCoreApplication>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#else
#include <QTimer>
#include <atomic>
#include <csignal>
#endif

namespace nodeq_sim {
namespace {

#ifdef Q_OS_UNIX
// The handler writes to end 0, the notifier reads from end 1.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[0], &byte, 1);
}
#else
std::atomic_bool stopRequested = false;
void onSignal(int) {
    stopRequested = true;
}
#endif

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    // On failure no handler is installed, so both signals keep their previous action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char byte;
        [[maybe_unused]] const auto n = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that the signal interrupts are resumed where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#else
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [] {
        if (stopRequested)
            QCoreApplication::quit();
    });
    poll->start(200);
#endif
}

} // namespace nodeq_sim
