#include "vpn/openvpnnetworkinterfaces.h"

#include "service/childprocess.h"

OpenVpnNetworkInterfaces::Adapters OpenVpnNetworkInterfaces::systemAdapters(bool tunnelOnly)
{
    return parseRoutePrint(
        ChildProcess::execute(QStringLiteral("route"), {QStringLiteral("print")}, true),
        tunnelOnly);
}
