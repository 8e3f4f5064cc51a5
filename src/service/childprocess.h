#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Runs a local program (one that needs no administrator rights) and collects its output.
class ChildProcess : public QObject
{
    Q_OBJECT

public:
    explicit ChildProcess(QObject *parent = nullptr);

    // Runs the program synchronously, for at most 30 s. With readOutput, gives its standard
    // output split at every line feed (empty parts kept, a part may still end in a carriage
    // return); without it, or when there is no output at all, an empty list.
    static QStringList execute(const QString &program, const QStringList &arguments,
                               bool readOutput);
};
