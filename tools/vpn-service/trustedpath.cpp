/*
 * Decides whether an absolute program path may run as root. checkProgram rejects relative paths;
 * checkFile then has checkFolders walk each folder from "/" down before it examines the file
 * itself with lstat. A symbolic link as the program is resolved with realpath, and its target is
 * checked again with links refused. Every check returns an empty text for success or a reason.
 */
#include "trustedpath.h"

#include <QFile>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace {

bool writableByOthers(const struct stat &info)
{
    // Only the group and other write bits matter, since the owner must be root in every check that
    // uses this.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

} // namespace

QString TrustedPath::checkProgram(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("not an absolute path");
    return checkFile(QFile::encodeName(path), true);
}

QString TrustedPath::checkFolders(const QByteArray &path)
{
    // Every folder that holds the next part of path, "/" first.
    const int lastSlash = path.lastIndexOf('/');
    int position = 0;
    while (position <= lastSlash) {
        const int next = path.indexOf('/', position + 1);
        // Trace for "/opt/app/openvpn": lastSlash is 8, and positions 0, 4 and 8 give the folders
        // "/", "/opt" and "/opt/app"; at 8 the next slash search gives -1 and the loop ends.
        const QByteArray folder = position == 0 ? QByteArray("/") : path.left(position);
        struct stat info {};
        // lstat makes a folder that is a symbolic link fail S_ISDIR instead of being followed.
        if (::lstat(folder.constData(), &info) != 0)
            return QStringLiteral("folder '%1' cannot be examined").arg(QFile::decodeName(folder));
        if (!S_ISDIR(info.st_mode))
            return QStringLiteral("'%1' is not a real folder").arg(QFile::decodeName(folder));
        if (info.st_uid != 0)
            return QStringLiteral("folder '%1' is not owned by root").arg(QFile::decodeName(folder));
        const bool holdsProgram = position == lastSlash;
        // The sticky bit excuses only folders on the way; the folder that directly holds the
        // program must never be writable by group or others.
        if (writableByOthers(info) && (holdsProgram || (info.st_mode & S_ISVTX) == 0))
            return QStringLiteral("folder '%1' is writable by others").arg(QFile::decodeName(folder));
        if (next < 0)
            break;
        position = next;
    }
    return QString();
}

QString TrustedPath::checkFile(const QByteArray &path, bool allowLink)
{
    const QString folderProblem = checkFolders(path);
    if (!folderProblem.isEmpty())
        return folderProblem;

    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return QStringLiteral("program does not exist");
    if (S_ISLNK(info.st_mode)) {
        if (!allowLink)
            return QStringLiteral("link target is a link");
        char resolved[PATH_MAX];
        // realpath resolves every link along the path, and the recursive call checks the folders
        // of the resolved path again.
        if (::realpath(path.constData(), resolved) == nullptr)
            return QStringLiteral("link target does not exist");
        // Passing false refuses a link at the target, so at most one level of recursion happens.
        const QString targetProblem = checkFile(QByteArray(resolved), false);
        return targetProblem.isEmpty() ? QString()
                                       : QStringLiteral("link target: %1").arg(targetProblem);
    }
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("program is not a regular file");
    if (info.st_uid != 0)
        return QStringLiteral("program is not owned by root");
    if (writableByOthers(info))
        return QStringLiteral("program is writable by others");
    // Only the owner execute bit is required.
    if ((info.st_mode & S_IXUSR) == 0)
        return QStringLiteral("program is not executable");
    return QString();
}
