#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QFile;

// Files that a client names in its arguments (configuration files, log files). The service
// opens them as root on the client's behalf, so each must be an existing regular file owned by
// the client's own user, reached without a symbolic link in its last part; it is opened without
// blocking (a FIFO or device is never waited on) and checked on the open handle, so the file
// that was checked is the file that is used.
class UserFile
{
public:
    // The opened file, or null with the reason.
    static std::unique_ptr<QFile> openForReading(const QString &path, uint ownerUid, QString *reason);
    static std::unique_ptr<QFile> openForAppending(const QString &path, uint ownerUid, QString *reason);

    // Reads at most limit bytes; false when the file is longer or cannot be read.
    static bool readAll(QFile &file, qint64 limit, QByteArray *content);

private:
    static std::unique_ptr<QFile> open(const QString &path, uint ownerUid, int flags, QString *reason);
};
