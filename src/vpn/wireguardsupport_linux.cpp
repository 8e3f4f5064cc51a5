/*
 * Reports WireGuard support when the kernel module's sysfs folder exists, or a wireguard-go
 * executable is found on PATH or in /usr/bin.
 */
#include "vpn/wireguardsupport.h"

#include <QFileInfo>
#include <QStandardPaths>

bool wireGuardDriverInstalled()
{
    if (QFileInfo::exists(QStringLiteral("/sys/module/wireguard")))
        return true;
    return !QStandardPaths::findExecutable(QStringLiteral("wireguard-go")).isEmpty()
           || QFileInfo(QStringLiteral("/usr/bin/wireguard-go")).isExecutable();
}
