// libFuzzer target for OpenVpnNetworkInterfaces::parseRoutePrint, which reads the interface
// list of the system's "route print" output. The first input byte picks tunnelOnly, the rest
// is the output as UTF-8, split into lines.
#include "vpn/openvpnnetworkinterfaces.h"
#include "fuzzsupport.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool tunnelOnly = data[0] & 1;
    const QStringList lines = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1,
                                                int(size - 1))
                                  .split(QLatin1Char('\n'));
    const OpenVpnNetworkInterfaces::Adapters adapters
        = OpenVpnNetworkInterfaces::parseRoutePrint(lines, tunnelOnly);
    if (adapters.size() > lines.size())
        std::abort();
    for (const OpenVpnNetworkInterfaces::Adapter &adapter : adapters) {
        if (adapter.first.isEmpty() || adapter.second <= 0)
            std::abort();
    }
    return 0;
}
