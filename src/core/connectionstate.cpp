/*
 * Maps connection state values to text: an untranslated name for log lines and a translated label
 * for the user. Both switch on the same enumeration and fall back to "Unknown" for any other
 * number, the Unknown value 7 included, and the enumeration is also registered with the meta-type
 * system.
 */
#include "core/connectionstate.h"

#include <QCoreApplication>
#include <QMetaType>

ConnectionState::ConnectionState(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("ConnectionState"));
}

QString ConnectionState::logName(int id, bool quoted)
{
    QString name;
    switch (id) {
    case Disconnected: name = QStringLiteral("Disconnected"); break;
    case Preparing: name = QStringLiteral("Preparing"); break;
    case Connecting: name = QStringLiteral("Connecting"); break;
    case Connected: name = QStringLiteral("Connected"); break;
    case Disconnecting: name = QStringLiteral("Disconnecting"); break;
    case Reconnecting: name = QStringLiteral("Reconnecting"); break;
    case Error: name = QStringLiteral("Error"); break;
    default: name = QStringLiteral("Unknown"); break;
    }
    // For example, logName(3, true) gives 'Connected' in single quotes, and logName(42) gives
    // Unknown.
    return quoted ? QStringLiteral("'%1'").arg(name) : name;
}

QString ConnectionState::displayText(int id)
{
    switch (id) {
    // Unlike the log names these pass through the "ConnectionState" translation context; the
    // ellipses mark the states still in progress.
    case Disconnected: return QCoreApplication::translate("ConnectionState", "Disconnected");
    case Preparing: return QCoreApplication::translate("ConnectionState", "Preparing");
    case Connecting: return QCoreApplication::translate("ConnectionState", "Connecting...");
    case Connected: return QCoreApplication::translate("ConnectionState", "Connected");
    case Disconnecting: return QCoreApplication::translate("ConnectionState", "Disconnecting...");
    case Reconnecting: return QCoreApplication::translate("ConnectionState", "Reconnecting...");
    case Error: return QCoreApplication::translate("ConnectionState", "Error!");
    default: return QCoreApplication::translate("ConnectionState", "Unknown");
    }
}

void ConnectionState::registerMetaTypes()
{
    qRegisterMetaType<ConnectionState::Id>();
    qRegisterMetaType<ConnectionState::Id>("Application::Id");
}
