/*
 * Ends the tunnel engine through ServiceProcess::stop, passing a command text that names the
 * process by objectName().
 */
#include "service/vpnprocess.h"

VpnProcess::VpnProcess(const QString &name, QObject *parent)
    : ServiceProcess(name, parent)
{}

void VpnProcess::killAll()
{
    ServiceProcess::stop(QStringLiteral("start: <kill %1>").arg(objectName()));
}

void VpnProcess::stop(const QString &command)
{
    Q_UNUSED(command)
    ServiceProcess::stop(QStringLiteral("stop: <%1>").arg(objectName()));
}
