#pragma once

#include "service/serviceprocess.h"

// A service-run tunnel engine: a process handle that can also be stopped or killed by name.
class VpnProcess : public ServiceProcess
{
    Q_OBJECT

public:
    explicit VpnProcess(const QString &name, QObject *parent = nullptr);

    // Asks the service to end every process of this name at once.
    void killAll();

public slots:
    // Sends "stop: <name>"; the argument is not used.
    void stop(const QString &command) override;
};
