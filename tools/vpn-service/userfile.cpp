/*
 * Opens a file named by a client only after checks on the open descriptor: an absolute path, no
 * ".." part, no link as the last part, a regular file, owned by the given uid. Both public openers
 * share open and differ only in flags. The descriptor is handed to a QFile that closes it, and
 * readAll bounds how much is read.
 */
#include "userfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<QFile> UserFile::openForReading(const QString &path, uint ownerUid, QString *reason)
{
    return open(path, ownerUid, O_RDONLY, reason);
}

std::unique_ptr<QFile> UserFile::openForAppending(const QString &path, uint ownerUid, QString *reason)
{
    return open(path, ownerUid, O_WRONLY | O_APPEND, reason);
}

std::unique_ptr<QFile> UserFile::open(const QString &path, uint ownerUid, int flags, QString *reason)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        *reason = QStringLiteral("'%1' is not an absolute path").arg(path);
        return nullptr;
    }
    // Splitting on '/' finds ".." only as a whole part, so a name such as "a..b" still passes.
    if (path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        *reason = QStringLiteral("'%1' contains '..'").arg(path);
        return nullptr;
    }
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *reason = QStringLiteral("'%1' cannot be opened: %2")
                      .arg(path, errno == ELOOP ? QStringLiteral("it is a symbolic link")
                                                : QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    struct stat info {};
    QString problem;
    // fstat examines the opened descriptor, not the path, so the file checked cannot be swapped
    // before it is used.
    if (::fstat(fd, &info) != 0)
        problem = QStringLiteral("cannot be examined");
    else if (!S_ISREG(info.st_mode))
        problem = QStringLiteral("is not a regular file");
    else if (info.st_uid != ownerUid)
        problem = QStringLiteral("is not owned by the client's user");
    // No QFile owns fd yet, so every refusal after the open must close it here.
    if (!problem.isEmpty()) {
        ::close(fd);
        *reason = QStringLiteral("'%1' %2").arg(path, problem);
        return nullptr;
    }
    // Reads of a regular file never block; clearing the flag keeps later writes simple.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    auto file = std::make_unique<QFile>();
    const QIODevice::OpenMode mode = (flags & O_WRONLY) ? (QIODevice::WriteOnly | QIODevice::Append)
                                                        : QIODevice::ReadOnly;
    // AutoCloseHandle makes the QFile close fd when destroyed; when this open fails the descriptor
    // is still unowned and is closed here.
    if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *reason = QStringLiteral("'%1' cannot be used").arg(path);
        return nullptr;
    }
    return file;
}

bool UserFile::readAll(QFile &file, qint64 limit, QByteArray *content)
{
    *content = file.read(limit + 1);
    return content->size() <= limit && file.error() == QFileDevice::NoError;
}
