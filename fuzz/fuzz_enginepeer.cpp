// libFuzzer target for EnginePeer::socketOwner, which reads the kernel's /proc/net/tcp and
// /proc/net/tcp6 tables. The first input byte picks the pair of endpoints looked up (IPv4
// loopback, IPv6 loopback, or IPv4 loopback as seen through an IPv6 socket); the rest is the
// table.
#include "vpn/enginepeer.h"
#include "fuzzsupport.h"

#include <QByteArray>
#include <QHostAddress>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray table(reinterpret_cast<const char *>(data) + 1, int(size - 1));

    EnginePeer::Endpoint local;
    EnginePeer::Endpoint remote;
    switch (data[0] % 3) {
    case 0:
        local.address = QHostAddress(QHostAddress::LocalHost);
        remote.address = QHostAddress(QHostAddress::LocalHost);
        break;
    case 1:
        local.address = QHostAddress(QHostAddress::LocalHostIPv6);
        remote.address = QHostAddress(QHostAddress::LocalHostIPv6);
        break;
    default:
        local.address = QHostAddress(QStringLiteral("::ffff:127.0.0.1"));
        remote.address = QHostAddress(QHostAddress::LocalHost);
        break;
    }
    local.port = 7505;
    remote.port = 41000;
    EnginePeer::socketOwner(table, local, remote);
    return 0;
}
