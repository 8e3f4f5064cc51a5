#pragma once

#include <QObject>
#include <QString>

// Holder of the connection state enumeration shared by the drivers, the connection controller
// and the user interface. QML imports it as "ConnectionState 1.0".
class ConnectionState : public QObject
{
    Q_OBJECT

public:
    enum Id {
        Disconnected = 0,
        Preparing = 1,     // probing for a usable TCP port before any driver runs
        Connecting = 2,    // a driver started its engine and waits for the tunnel
        Connected = 3,
        Disconnecting = 4, // a stop was requested; waiting for the engine to end
        Reconnecting = 5,  // the engine ended without a stop request, reconnection on error is on
        Error = 6,         // a failure; the controller tears the connection down
        Unknown = 7        // set by no driver; handled like a plain tear-down
    };
    Q_ENUM(Id)

    explicit ConnectionState(QObject *parent = nullptr);

    // Name for log lines; any value outside the enumeration is "Unknown".
    // With quoted set the name is wrapped in single quotes.
    static QString logName(int id, bool quoted = false);
    // Translated text for the user (context "ConnectionState").
    static QString displayText(int id);

    // Registers the enumeration for queued signal arguments, also under the alias
    // "Application::Id".
    static void registerMetaTypes();
};
