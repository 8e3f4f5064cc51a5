#pragma once

// The OpenVPN engines that run in the caller's network namespace (the test provider's servers
// run in another one), found through /proc.

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <climits>
#include <unistd.h>

namespace TestSupport {

// Target of a symbolic link; empty when it cannot be read.
inline QString linkTarget(const QString &path)
{
    char buffer[PATH_MAX] = {};
    const ssize_t length
        = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer - 1);
    return length > 0 ? QString::fromLocal8Bit(buffer, int(length)) : QString();
}

// Process ids of /usr/sbin/openvpn processes of this network namespace.
inline QList<qint64> engineProcesses()
{
    const QString ownNamespace = linkTarget(QStringLiteral("/proc/self/ns/net"));
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QString proc = QStringLiteral("/proc/") + entry;
        if (linkTarget(proc + QStringLiteral("/exe")) != QStringLiteral("/usr/sbin/openvpn"))
            continue;
        if (linkTarget(proc + QStringLiteral("/ns/net")) == ownNamespace)
            pids.append(pid);
    }
    return pids;
}

} // namespace TestSupport
