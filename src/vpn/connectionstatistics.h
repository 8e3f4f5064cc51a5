#pragma once

#include <QMetaType>
#include <QString>

// Bytes received and sent through the tunnel, as last reported by the engine.
struct ConnectionStatistics
{
    ConnectionStatistics() = default;
    ConnectionStatistics(quint64 receivedBytes, quint64 sentBytes);
    // Both texts are size texts such as "1.5 KiB" (see parseSize()).
    ConnectionStatistics(const QString &receivedText, const QString &sentText);

    // Bytes of a size text: a number followed by " B", " KiB", " MiB", " GiB" or " TiB"
    // (case-sensitive). An unreadable number, or one that is negative or beyond the 64-bit
    // range, reads as 0; a text without a unit gives 0 and logs a parse error.
    static quint64 parseSize(const QString &text);

    static void registerMetaTypes();

    quint64 received = 0;
    quint64 sent = 0;
};

Q_DECLARE_METATYPE(ConnectionStatistics)
