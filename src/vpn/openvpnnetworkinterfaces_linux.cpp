/*
 * Lists the interfaces of /sys/class/net on Linux, dropping loopback ones and, when asked, every
 * interface that has no "tun_flags" attribute.
 */
#include "vpn/openvpnnetworkinterfaces.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

const QString sysNetFolder = QStringLiteral("/sys/class/net");
constexpr unsigned loopbackFlag = 0x8; // IFF_LOOPBACK

// Reads one sysfs attribute file of an interface, with its line feed trimmed; empty when the file
// cannot be opened.
QByteArray readAttribute(const QString &interfaceName, const QString &attribute)
{
    QFile file(sysNetFolder + QLatin1Char('/') + interfaceName + QLatin1Char('/') + attribute);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().trimmed();
}

} // namespace

// Interfaces from /sys/class/net, ordered by interface index. A TUN/TAP interface has a
// "tun_flags" attribute; it stands for the TAP adapter of other platforms.
OpenVpnNetworkInterfaces::Adapters OpenVpnNetworkInterfaces::systemAdapters(bool tunnelOnly)
{
    Adapters adapters;
    const QStringList names
        = QDir(sysNetFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : names) {
        bool ok = false;
        // Base 0 accepts hexadecimal text with a "0x" prefix, such as "0x9", in which bit 0x8
        // marks loopback; an unreadable flags file leaves ok false, so the interface is not taken
        // for loopback.
        const unsigned flags = readAttribute(name, QStringLiteral("flags")).toUInt(&ok, 0);
        if (ok && (flags & loopbackFlag))
            continue;
        if (tunnelOnly
            && !QFile::exists(sysNetFolder + QLatin1Char('/') + name
                              + QStringLiteral("/tun_flags")))
            continue;
        const int index = readAttribute(name, QStringLiteral("ifindex")).toInt(&ok, 10);
        // An interface without a readable positive index is skipped, since the index is half of
        // what callers get.
        if (!ok || index <= 0)
            continue;
        adapters.append(Adapter(name, index));
    }
    // The directory listing has no index order, so the list is sorted by index, e.g. lo 1, eth0 2,
    // tun0 5.
    std::sort(adapters.begin(), adapters.end(),
              [](const Adapter &a, const Adapter &b) { return a.second < b.second; });
    return adapters;
}
