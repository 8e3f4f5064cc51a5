/*
 * Keeps the adapter list that the platform's systemAdapters() returns, rebuilt by each refresh(),
 * and writes it to the log; parseRoutePrint() turns the interface list of the Windows "route
 * print" output into name and index pairs.
 */
#include "vpn/openvpnnetworkinterfaces.h"

#include <QDebug>

OpenVpnNetworkInterfaces::OpenVpnNetworkInterfaces(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("NetworkInterfaces"));
}

void OpenVpnNetworkInterfaces::refresh(bool tunnelOnly)
{
    // Kept only so that logInterfaces() can call the adapters VPN or network ones.
    m_tunnelOnly = tunnelOnly;
    m_adapters.clear();
    m_adapters = systemAdapters(tunnelOnly);
}

bool OpenVpnNetworkInterfaces::isEmpty() const
{
    return m_adapters.isEmpty();
}

OpenVpnNetworkInterfaces::Adapters OpenVpnNetworkInterfaces::interfaces() const
{
    return m_adapters;
}

void OpenVpnNetworkInterfaces::logInterfaces() const
{
    const QString kind = m_tunnelOnly ? QStringLiteral("VPN") : QStringLiteral("network");
    // An empty list gives one critical entry instead of one entry per adapter.
    if (m_adapters.isEmpty()) {
        qCritical().noquote() << objectName() + QStringLiteral(": ")
                                     + QStringLiteral("No %1 interfaces found").arg(kind);
        return;
    }
    for (const Adapter &adapter : m_adapters) {
        qInfo().noquote() << objectName() + QStringLiteral(": ")
                                 + QStringLiteral("Detected %1 interface, id: %2, name: '%3'")
                                       .arg(kind)
                                       .arg(adapter.second)
                                       .arg(adapter.first);
    }
}

OpenVpnNetworkInterfaces::Adapters
OpenVpnNetworkInterfaces::parseRoutePrint(const QStringList &lines, bool tunnelOnly)
{
    // An interface-list line: " 12...00 ff 8a 3c 5e 21 ......TAP-Windows Adapter V9".
    static const QString indexEnd = QStringLiteral("...");
    static const QString nameMark = QStringLiteral("......");

    Adapters adapters;
    // Traced on the example line: the text left of the first "..." is " 12", giving index 12; the
    // name is what follows the first "......" up to a further one or the line end, simplified to
    // "TAP-Windows Adapter V9".
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("Software Loopback Interface")))
            continue;
        if (tunnelOnly && !line.contains(QLatin1String("TAP-Windows Adapter")))
            continue;

        // A line without "..." (headers, separators) keeps the whole line here, which does not
        // parse, so the index is 0 and the line is dropped below.
        const int index = line.left(line.indexOf(indexEnd)).trimmed().toInt(nullptr, 10);

        QString name;
        const int nameStart = line.indexOf(nameMark);
        if (nameStart >= 0) {
            const int from = nameStart + nameMark.size();
            const int nameEnd = line.indexOf(nameMark, from);
            name = line.mid(from, nameEnd < 0 ? -1 : nameEnd - from).simplified();
        }

        // Both parts are required: a line that gives no positive index or no name is no entry.
        if (index > 0 && !name.isEmpty())
            adapters.append(Adapter(name, index));
    }
    return adapters;
}
