#include "vpn/enginepeer.h"

#include <QFile>
#include <QTcpSocket>

namespace EnginePeer {

namespace {

QByteArray readTable(const char *path)
{
    // The tables are made by the kernel as they are read: size() says 0, readAll() works.
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

bool isPrivilegedPeer(const QTcpSocket &socket)
{
    // The peer's socket has our remote end as its local end. Both ends are in this network
    // namespace: the listener takes loopback connections only.
    const Endpoint peerEnd{socket.peerAddress(), socket.peerPort()};
    const Endpoint ourEnd{socket.localAddress(), socket.localPort()};
    std::optional<uint> owner = socketOwner(readTable("/proc/net/tcp"), peerEnd, ourEnd);
    if (!owner)
        owner = socketOwner(readTable("/proc/net/tcp6"), peerEnd, ourEnd);
    return owner && *owner == 0;
}

} // namespace EnginePeer
