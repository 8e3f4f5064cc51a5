#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>

// Everything needed to run one accepted start command.
struct LaunchPlan
{
    QString name;          // program name reported in the events
    QString program;       // full path of the program
    QStringList arguments; // arguments as the program receives them
    // A tunnel engine (not a one-shot tool run): ended when a new client session begins.
    bool endsWithSession = false;
    // When set, the program's output and error output go straight into this file.
    std::shared_ptr<QFile> output;
    // The checked copy of a configuration that the program reads; removed after the run.
    std::shared_ptr<QTemporaryFile> configuration;
};
