/*
 * Reads and changes the logon entry through the platform edge functions, always comparing against
 * the entry value of the running executable's path.
 */
#include "app/autostart.h"

#include "utils/utils.h"

#include <QCoreApplication>
#include <QDebug>

bool AutoStart::isEnabled()
{
    QString value;
    // The comparison is exact, so an entry holding another path or other quoting counts as off.
    return readValue(&value) && value == entryValue(QCoreApplication::applicationFilePath());
}

bool AutoStart::setEnabled(bool enable)
{
    // A failed write is only logged, which is why the state is read back below.
    if (enable)
        writeValue(entryValue(QCoreApplication::applicationFilePath()));
    else
        removeValue();

    // Read back what is really stored now.
    const bool nowEnabled = isEnabled();
    qInfo().noquote() << QStringLiteral("AutoStart: ")
                             + QStringLiteral("AutoStart: Set enabled: '%1', status '%2'")
                                   .arg(Utils::boolText(enable),
                                        Utils::boolText(enable == nowEnabled));
    return nowEnabled;
}
