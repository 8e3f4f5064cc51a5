/*
 * Delivers SIGTERM, SIGINT and SIGHUP to the event loop with the self-pipe pattern. The handler
 * writes one byte into one end of a socket pair, and a QSocketNotifier on the other end wakes
 * onActivated, which emits signalReceived once per byte. The ends live in a file-scope array
 * because the static handler gets no object.
 */
#include "signalwatcher.h"

#include <QDebug>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};

} // namespace

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("SignalWatcher"));
    // Non-blocking ends keep a handler write from stalling on a full buffer and let the read loop
    // in onActivated stop once drained; SOCK_CLOEXEC keeps the ends out of started programs.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
        qCritical().noquote() << objectName() + QStringLiteral(": Cannot create the signal socket pair");
        // Returning here leaves m_notifier null, so isValid is false and no handler is installed.
        return;
    }
    m_notifier = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::onActivated);

    struct sigaction action {};
    action.sa_handler = &SignalWatcher::handle;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    // Default dispositions are restored before the ends are closed, so the handler cannot write to
    // a closed or reused descriptor.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::signal(signal, SIG_DFL);
    if (pipeEnds[0] >= 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        pipeEnds[0] = pipeEnds[1] = -1;
    }
}

void SignalWatcher::handle(int signal)
{
    // The handler calls only write(), which is async-signal-safe; the signal number fits in one
    // char.
    const char number = char(signal);
    if (pipeEnds[0] >= 0)
        [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &number, 1);
}

void SignalWatcher::onActivated()
{
    char number = 0;
    // Reads until no byte is left, since several signals may arrive before one notification.
    while (::read(pipeEnds[1], &number, 1) == 1)
        emit signalReceived(int(number));
}
