// libFuzzer target for ConnectionStatistics::parseSize, which reads the engine's size texts
// ("1.5 KiB"). The input is the text as UTF-8.
#include "vpn/connectionstatistics.h"
#include "fuzzsupport.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const quint64 bytes = ConnectionStatistics::parseSize(text);
    // A text without a unit reads 0.
    if (bytes != 0 && !text.endsWith(QLatin1String(" B")) && !text.endsWith(QLatin1String("iB")))
        std::abort();
    const ConnectionStatistics statistics(text, text);
    if (statistics.received != bytes || statistics.sent != bytes)
        std::abort();
    return 0;
}
