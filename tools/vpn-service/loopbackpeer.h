#pragma once

#include <QtGlobal>

class QHostAddress;

// The user of the process on the other end of a TCP connection over IPv4 loopback, read from
// the kernel's socket table (/proc/net/tcp of the service's own network namespace): the entry
// whose local end is the peer's address and port and whose remote end is the service's.
class LoopbackPeer
{
public:
    static bool userOf(const QHostAddress &peerAddress, quint16 peerPort,
                       const QHostAddress &serviceAddress, quint16 servicePort, uint *uid);
};
