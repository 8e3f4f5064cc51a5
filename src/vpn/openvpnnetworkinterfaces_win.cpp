/*
 * On Windows the adapters come from the interface list of "route print", read by
 * parseRoutePrint().
 */
#include "service/childprocess.h"
#include "vpn/openvpnnetworkinterfaces.h"

OpenVpnNetworkInterfaces::Adapters OpenVpnNetworkInterfaces::systemAdapters(bool tunnelOnly)
{
    return parseRoutePrint(
        ChildProcess::execute(QStringLiteral("route"), {QStringLiteral("print")}, true),
        tunnelOnly);
}
