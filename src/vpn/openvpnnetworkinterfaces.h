#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

// Discovers the tunnel adapters that the OpenVPN-based tunnels use (name and interface index),
// in the order the system lists them.
class OpenVpnNetworkInterfaces : public QObject
{
    Q_OBJECT

public:
    using Adapter = QPair<QString, int>;
    using Adapters = QList<Adapter>;

    explicit OpenVpnNetworkInterfaces(QObject *parent = nullptr);

    // Rebuilds the list; with tunnelOnly only the tunnel (TAP/TUN) adapters are kept.
    void refresh(bool tunnelOnly);
    bool isEmpty() const;
    Adapters interfaces() const;
    void logInterfaces() const;

    // Reads the interface list of the Windows "route print" output, one line per entry.
    static Adapters parseRoutePrint(const QStringList &lines, bool tunnelOnly);

private:
    // The platform edge: the system's adapters, loopback excluded (one file per platform).
    static Adapters systemAdapters(bool tunnelOnly);

    Adapters m_adapters;
    bool m_tunnelOnly = true;
};
