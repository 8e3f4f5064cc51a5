#include "vpn/enginepeer.h"

#include <QList>
#include <QtEndian>

#include <cstring>

namespace EnginePeer {

namespace {

constexpr char establishedState[] = "01";

// "0100007F:F295" (IPv4: one 32-bit word) or 32 hexadecimal digits (IPv6: four words). The
// kernel prints each word of the address, which is in network byte order in memory, as a
// number of the host's byte order.
std::optional<Endpoint> parseEndpoint(const QByteArray &text)
{
    const int colon = text.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    const QByteArray address = text.left(colon);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port > 0xFFFF)
        return std::nullopt;

    Endpoint endpoint;
    endpoint.port = quint16(port);
    if (address.size() == 8) {
        const quint32 word = address.toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        endpoint.address = QHostAddress(qFromBigEndian(word));
        return endpoint;
    }
    if (address.size() == 32) {
        Q_IPV6ADDR bytes;
        for (int i = 0; i < 4; ++i) {
            const quint32 word = address.mid(i * 8, 8).toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            // The printed number's bytes, as they lie in memory, are the address bytes.
            std::memcpy(&bytes[i * 4], &word, sizeof word);
        }
        endpoint.address = QHostAddress(bytes);
        return endpoint;
    }
    return std::nullopt;
}

// IPv4 addresses seen through an IPv6 socket read as ::ffff:a.b.c.d.
bool sameAddress(const QHostAddress &a, const QHostAddress &b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

} // namespace

std::optional<uint> socketOwner(const QByteArray &table, const Endpoint &local,
                                const Endpoint &remote)
{
    const QList<QByteArray> lines = table.split('\n');
    for (const QByteArray &line : lines) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8 || !fields.at(0).endsWith(':'))
            continue;
        if (fields.at(3) != establishedState)
            continue;
        const std::optional<Endpoint> rowLocal = parseEndpoint(fields.at(1));
        const std::optional<Endpoint> rowRemote = parseEndpoint(fields.at(2));
        if (!rowLocal || !rowRemote)
            continue;
        if (rowLocal->port != local.port || rowRemote->port != remote.port
            || !sameAddress(rowLocal->address, local.address)
            || !sameAddress(rowRemote->address, remote.address))
            continue;
        bool ok = false;
        const uint uid = fields.at(7).toUInt(&ok);
        if (ok)
            return uid;
    }
    return std::nullopt;
}

} // namespace EnginePeer
