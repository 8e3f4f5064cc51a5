#pragma once

#include <QString>

// Whether a program file may be run as root: nobody but root can change it or the folders
// that lead to it. Every folder from "/" down must be a real folder (no symbolic link) owned
// by root and not writable by group or others; a folder writable by others is accepted on the
// way only when it has the sticky bit (as /tmp), since others then cannot replace the
// root-owned entry below it. The program itself must be a root-owned executable regular file
// that only root can write. A symbolic link is accepted as the program when it lies in such a
// folder (only root could have made it); its target is then checked the same way.
class TrustedPath
{
public:
    // Empty when the program may run; otherwise the reason.
    static QString checkProgram(const QString &path);

private:
    static QString checkFolders(const QByteArray &path);
    static QString checkFile(const QByteArray &path, bool allowLink);
};
