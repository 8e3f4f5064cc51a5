/*
 * Reads the installed version from the installer's components.xml beside the executable, taking
 * the text of the first Version element and keeping it in a file-level cache so later calls skip
 * the file.
 */
#include "app/update.h"

#include "utils/utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

namespace {
QString g_cachedVersion;
}

Update::Update(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("Update"));
}

QString Update::applicationVersion()
{
    // An empty cache means no successful read yet, so a missing file or a parse failure is tried
    // again on every call.
    if (!g_cachedVersion.isEmpty())
        return g_cachedVersion;

    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/components.xml"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};

    QXmlStreamReader reader(file.readAll());
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && reader.name() == QLatin1String("Version")) {
            const QString version = reader.readElementText();
            if (reader.hasError())
                break;
            g_cachedVersion = version;
            return version;
        }
    }
    if (reader.hasError())
        qDebug().noquote() << "Update: Cannot parse XML: " + reader.errorString();
    return {};
}

QString Update::maintenanceToolPath()
{
    return Utils::executableName(QStringLiteral("maintenancetool"), true);
}
