/*
 * Turns SIGTERM and SIGINT into quitRequested on the event loop through a socket pair. The handler
 * writes one byte to one end and a QSocketNotifier reads the other end. The descriptors are
 * process-wide, so only one QuitSignals may exist at a time.
 */
#include "app/quitsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFds[2] = {-1, -1};

// Only async-signal-safe work here: wake the event loop through the socket pair.
void handleSignal(int)
{
    const char byte = 1;
    const ssize_t written = ::write(g_signalFds[0], &byte, 1);
    (void)written;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("QuitSignals"));
    // If the socket pair cannot be created, no notifier and no handlers are installed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
        return;
    ::fcntl(g_signalFds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_signalFds[1], F_SETFL, O_NONBLOCK);
    // Both ends are non-blocking: the handler cannot stall on a full buffer, and the drain loop
    // ends once the buffer is empty.
    m_notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::onSignalReceived);

    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls that a signal interrupts resume instead of failing.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (g_signalFds[0] < 0)
        return;
    // The default handlers return before the sockets close, so a late signal never writes to a
    // closed descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_signalFds[0]);
    ::close(g_signalFds[1]);
    g_signalFds[0] = g_signalFds[1] = -1;
}

void QuitSignals::onSignalReceived()
{
    char buffer[16];
    // Reading until empty merges signals that arrive close together into one quitRequested.
    while (::read(g_signalFds[1], buffer, sizeof buffer) > 0) {
    }
    emit quitRequested();
}
