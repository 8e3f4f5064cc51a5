#pragma once

#include <QObject>
#include <QString>

// The installation around the program: the installed version from the installer's component
// list beside the executable.
class Update : public QObject
{
    Q_OBJECT

public:
    explicit Update(QObject *parent = nullptr);

    // The installed version, or empty when the component list is missing or has none.
    // Cached once read successfully.
    static QString applicationVersion();
    static QString maintenanceToolPath();
};
