#pragma once

#include <QByteArray>
#include <QString>

// Refuses a WireGuard configuration that asks for commands to be run (PreUp, PostUp, PreDown,
// PostDown) or for the configuration to be written back (SaveConfig). wireguard-service refuses
// them itself; the service checks them before it starts the program as well.
class WireGuardConfigCheck
{
public:
    static constexpr qint64 maximumSize = 64 * 1024;

    // Empty when the configuration may be used; otherwise the reason.
    static QString check(const QByteArray &config);
};
