#pragma once

#include <QString>
#include <QStringList>

// The programs the service may run: fixed names at fixed places in its own application folder
// (the folder of its own executable). A client names a program by its full path; only an exact
// match with one of these paths is accepted, so no relative path, "..", or other folder works.
class ProgramCatalog
{
public:
    explicit ProgramCatalog(const QString &applicationFolder);

    const QString &applicationFolder() const { return m_folder; }

    // The program name ("openvpn", "dns", ...) whose path equals path exactly; empty if none.
    QString nameOfPath(const QString &path) const;
    QString pathOf(const QString &name) const;
    static bool isKnownName(const QString &name);
    static QStringList names();

private:
    QString m_folder;
};
