#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <optional>

class QTcpSocket;

// Who is at the other end of a loopback connection that the management listener accepted.
// The listener hands the user's credentials to its peer, so only the tunnel engine, which the
// companion service runs with administrator rights, may be served.
namespace EnginePeer {

struct Endpoint
{
    QHostAddress address;
    quint16 port = 0;
};

// The owner (user id) of the established TCP socket whose local end is local and whose
// remote end is remote, looked up in the text of a Linux /proc/net/tcp or /proc/net/tcp6
// table; none when the table has no such established socket.
std::optional<uint> socketOwner(const QByteArray &table, const Endpoint &local,
                                const Endpoint &remote);

// Whether the peer of an accepted connection is a process with administrator rights (on
// Linux: its socket belongs to root). Platform edge.
bool isPrivilegedPeer(const QTcpSocket &socket);

} // namespace EnginePeer
