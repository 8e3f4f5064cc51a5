// Linux edge of AutoStart: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<base name>.desktop,
// whose Exec key holds the quoted executable path.
#include "app/autostart.h"
#include "buildconfig.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace {

// A line starting with '[' is compared with this after trimming.
const QString desktopEntryGroup = QStringLiteral("[Desktop Entry]");
const QString execKey = QStringLiteral("Exec");

// QFileInfo::baseName() cuts at the first dot, so "/opt/app.bin" gives "app.desktop".
QString entryPath()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset, empty or relative value falls back to "~/.config".
    if (configHome.isEmpty() || QDir::isRelativePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    const QString baseName = QFileInfo(QCoreApplication::applicationFilePath()).baseName();
    return configHome + QStringLiteral("/autostart/") + baseName + QStringLiteral(".desktop");
}

// Escapes of a desktop entry string value.
QString escapedString(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            result += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            result += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            result += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            result += QStringLiteral("\\r");
        else
            result += c;
    }
    return result;
}

} // namespace

// For example, "/opt/my $app/run" becomes "/opt/my \$app/run" in quotes. The string escapes then
// double the backslash, so the file holds "/opt/my \\$app/run". A path "100%" becomes "100%%".
QString AutoStart::entryValue(const QString &executablePath)
{
    // Inside a quoted Exec argument '"', '`', '$' and '\' take a backslash, and '%' is doubled
    // so that it is not read as a field code.
    QString quoted;
    for (const QChar c : QDir::toNativeSeparators(executablePath)) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
        if (c == QLatin1Char('%'))
            quoted += c;
    }
    return escapedString(QLatin1Char('"') + quoted + QLatin1Char('"'));
}

// The value is returned still escaped, in the form entryValue() produces, without unescaping, so
// the two compare directly.
bool AutoStart::readValue(QString *value)
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;

    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    bool inEntryGroup = false;
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        // Each group header switches the scan; only keys inside "[Desktop Entry]" count.
        if (line.startsWith(QLatin1Char('['))) {
            inEntryGroup = line.trimmed() == desktopEntryGroup;
            continue;
        }
        if (!inEntryGroup || !line.startsWith(execKey))
            continue;
        // Blanks around '=' do not count.
        const QString rest = line.mid(execKey.size());
        const int equals = rest.indexOf(QLatin1Char('='));
        // Keys that merely begin with "Exec", such as "Exec[de]", leave text before '=' and are
        // skipped. Keys indented with blanks never match the prefix test.
        if (equals < 0 || !rest.left(equals).trimmed().isEmpty())
            continue;
        QString found = rest.mid(equals + 1);
        // Only blanks after '=' are dropped; trailing ones stay part of the value. The first
        // matching Exec line wins.
        while (!found.isEmpty()
               && (found.at(0) == QLatin1Char(' ') || found.at(0) == QLatin1Char('\t')))
            found.remove(0, 1);
        *value = found;
        return true;
    }
    // An entry without an Exec key starts nothing.
    return false;
}

void AutoStart::writeValue(const QString &value)
{
    const QString path = entryPath();
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any old entry unchanged.
    QSaveFile file(path);
    // The autostart directory is created when it is missing.
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << QStringLiteral("AutoStart: ")
                                    + QStringLiteral("Cannot write autostart entry '%1'").arg(path);
        return;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << desktopEntryGroup << '\n'
           << "Type=Application\n"
           << "Name=" << escapedString(QString::fromUtf8(BuildConfig::productTitle)) << '\n'
           << execKey << '=' << value << '\n'
           << "Terminal=false\n"
           << "X-GNOME-Autostart-enabled=true\n";
    stream.flush();
    if (!file.commit()) {
        qWarning().noquote() << QStringLiteral("AutoStart: ")
                                    + QStringLiteral("Cannot write autostart entry '%1'").arg(path);
    }
}

void AutoStart::removeValue()
{
    // A missing file is not an error; the result is ignored.
    QFile::remove(entryPath());
}
