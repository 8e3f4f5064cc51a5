#include "vpn/connectionstatistics.h"

#include <QDebug>

#include <cmath>

namespace {

void registerConnectionStatisticsMetaTypes()
{
    ConnectionStatistics::registerMetaTypes();
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerConnectionStatisticsMetaTypes)

ConnectionStatistics::ConnectionStatistics(quint64 receivedBytes, quint64 sentBytes)
    : received(receivedBytes)
    , sent(sentBytes)
{}

ConnectionStatistics::ConnectionStatistics(const QString &receivedText, const QString &sentText)
    : received(parseSize(receivedText))
    , sent(parseSize(sentText))
{}

quint64 ConnectionStatistics::parseSize(const QString &text)
{
    struct Unit
    {
        QLatin1String suffix;
        float factor;
    };
    // Tested in this order; the first suffix that matches counts.
    static const Unit units[] = {
        {QLatin1String(" B"), 1.0f},
        {QLatin1String(" KiB"), 1024.0f},
        {QLatin1String(" MiB"), 1024.0f * 1024.0f},
        {QLatin1String(" GiB"), 1024.0f * 1024.0f * 1024.0f},
        {QLatin1String(" TiB"), 1024.0f * 1024.0f * 1024.0f * 1024.0f},
    };

    for (const Unit &unit : units) {
        if (!text.endsWith(unit.suffix, Qt::CaseSensitive))
            continue;
        const float number = text.left(text.size() - unit.suffix.size()).toFloat();
        const float bytes = number * unit.factor;
        // Converting a float outside the target range is undefined: such counts read as 0,
        // like an unreadable number. 2^64 is exactly representable as a float.
        if (!std::isfinite(bytes) || bytes < 0.0f || bytes >= 18446744073709551616.0f)
            return 0;
        return static_cast<quint64>(bytes);
    }

    qCritical().noquote() << QStringLiteral("ConnectionStatistics: Parse error, ") + text;
    return 0;
}

void ConnectionStatistics::registerMetaTypes()
{
    qRegisterMetaType<ConnectionStatistics>("ConnectionStatistics");
}
