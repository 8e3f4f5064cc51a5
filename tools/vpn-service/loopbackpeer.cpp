#include "loopbackpeer.h"

#include <QFile>
#include <QHostAddress>
#include <QtEndian>

namespace {

// The kernel prints an IPv4 end as the raw 32-bit address in host byte order and the port,
// both in upper-case hexadecimal: 127.0.0.1:6457 is "0100007F:1939" on x86.
QByteArray tableEnd(const QHostAddress &address, quint16 port)
{
    const quint32 raw = qToBigEndian(address.toIPv4Address());
    return QByteArray::number(raw, 16).rightJustified(8, '0').toUpper() + ':'
           + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

} // namespace

bool LoopbackPeer::userOf(const QHostAddress &peerAddress, quint16 peerPort,
                          const QHostAddress &serviceAddress, quint16 servicePort, uint *uid)
{
    bool isIpv4 = false;
    const QHostAddress peer(peerAddress.toIPv4Address(&isIpv4));
    if (!isIpv4 || !peer.isLoopback())
        return false;
    const QByteArray local = tableEnd(peer, peerPort);
    const QByteArray remote = tableEnd(serviceAddress, servicePort);

    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    table.readLine(); // header
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        if (fields.size() < 8 || fields.at(1) != local || fields.at(2) != remote)
            continue;
        bool ok = false;
        const uint value = fields.at(7).toUInt(&ok);
        if (!ok)
            return false;
        *uid = value;
        return true;
    }
    return false;
}
