// libFuzzer target for ServiceProcess::parseEvent, which reads the events the companion
// service sends ("started:" or "finished:" and comma-separated fields). The input is one
// message as UTF-8.
#include "service/serviceprocess.h"
#include "fuzzsupport.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString message = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const ServiceProcess::ProcessEvent event = ServiceProcess::parseEvent(message);
    const bool prefixed = message.startsWith(QLatin1String("started:"))
                          || message.startsWith(QLatin1String("finished:"));
    if ((event.kind == ServiceProcess::ProcessEvent::None) == prefixed)
        std::abort();
    if (event.kind == ServiceProcess::ProcessEvent::None && (event.code != 0 || !event.name.isEmpty()))
        std::abort();
    // The name is the last field, so it never holds a comma.
    if (event.name.contains(QLatin1Char(',')))
        std::abort();
    return 0;
}
