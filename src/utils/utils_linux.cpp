// Linux edge of the platform utilities: /proc in place of the process list query, /bin/sh in
// place of the command interpreter, ip(8) in place of netsh.
#include "buildconfig.h"
#include "utils/utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#include <climits>
#include <net/if.h>
#include <unistd.h>

namespace {

const QString logPrefix = QStringLiteral("Utils: ");
constexpr int commandTimeoutMs = 30000;

QString productTitle()
{
    return QString::fromUtf8(BuildConfig::productTitle);
}

QString fileNamePart(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Names a process is known by: the file name of its executable (the target of /proc/<pid>/exe,
// readable only for this user's processes) and that of its first command-line argument, which is
// readable for every process, root's services included, and keeps the name of a link the program
// was started through. Kernel threads have neither and are known by their command name.
QStringList processNames(const QString &procEntry)
{
    QStringList names;
    const QByteArray exeLink = QFile::encodeName(procEntry + QStringLiteral("/exe"));
    char target[PATH_MAX];
    const ssize_t length = ::readlink(exeLink.constData(), target, sizeof(target) - 1);
    if (length > 0) {
        QString path = QFile::decodeName(QByteArray(target, int(length)));
        const QString deleted = QStringLiteral(" (deleted)");
        if (path.endsWith(deleted))
            path.chop(deleted.size());
        names.append(fileNamePart(path));
    }

    QFile commandLine(procEntry + QStringLiteral("/cmdline"));
    if (commandLine.open(QIODevice::ReadOnly)) {
        const QByteArray arguments = commandLine.readAll();
        const QByteArray first = arguments.left(arguments.indexOf('\0'));
        if (!first.isEmpty())
            names.append(fileNamePart(QFile::decodeName(first)));
    }

    if (names.isEmpty()) {
        QFile command(procEntry + QStringLiteral("/comm"));
        if (command.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(command.readAll()).trimmed());
    }
    return names;
}

bool isProcessId(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

QString ipProgram()
{
    const QString found = QStandardPaths::findExecutable(
        QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                               QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found.isEmpty() ? QStringLiteral("ip") : found;
}

} // namespace

namespace Utils {

QString sharedDataFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        qWarning().noquote() << logPrefix
                                    + QStringLiteral("Can't find '%1' path!")
                                          .arg(QStringLiteral("GenericDataLocation"));
        return QString();
    }
    return QStringLiteral("%1/%2").arg(base, productTitle());
}

QString dnsBackupFolder()
{
    // The dns tool runs as root and keeps its backup in a root-owned folder.
    return QStringLiteral("/var/lib/%1").arg(productTitle());
}

QString executableName(const QString &name, bool fullPath)
{
    // Linux executables carry no suffix.
    if (!fullPath)
        return name;
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                                    + name);
}

bool isProcessRunning(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    if (fileName.isEmpty())
        return false;

    const QDir proc(QStringLiteral("/proc"));
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (!isProcessId(entry))
            continue;
        // A process that ends during the scan yields no names and is skipped.
        if (processNames(proc.filePath(entry)).contains(fileName))
            return true;
    }
    return false;
}

QString runCommand(const QString &commandLine, bool simplify)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine});
    if (!process.waitForFinished(commandTimeoutMs) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(commandTimeoutMs);
    }
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    return simplify ? output.simplified() : output;
}

void setMtu(int interfaceIndex, int mtu)
{
    char name[IF_NAMESIZE] = {};
    if (interfaceIndex <= 0 || !::if_indextoname(unsigned(interfaceIndex), name)) {
        qWarning().noquote() << logPrefix
                                    + QStringLiteral("Cannot find network interface with index %1")
                                          .arg(interfaceIndex);
        return;
    }

    QProcess process;
    process.start(ipProgram(), {QStringLiteral("link"), QStringLiteral("set"),
                                QStringLiteral("dev"), QString::fromLocal8Bit(name),
                                QStringLiteral("mtu"), QString::number(effectiveMtu(mtu))});
    if (!process.waitForFinished(commandTimeoutMs) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(commandTimeoutMs);
    }
    qInfo().noquote() << logPrefix + QStringLiteral("'Set mtu size' command finished with code: ")
                             + QString::number(process.exitCode());
}

QString osName()
{
    return QSysInfo::prettyProductName();
}

} // namespace Utils
