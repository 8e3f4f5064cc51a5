#pragma once

#include <QString>
#include <QStringList>

// One command of the client, parsed strictly:
//   "init: connection"
//   "start: \"a\" \"b\" ..."   each argument in double quotes, single spaces between them
//   "stop: <name>"
//   "start: <kill name>"
// Anything else is Invalid, with a reason for the log.
class ServiceCommand
{
public:
    enum class Kind { Invalid, Init, Start, Stop, Kill };

    // Longer commands are refused before they are parsed.
    static constexpr int maximumLength = 64 * 1024;
    static constexpr int maximumArguments = 64;

    static ServiceCommand parse(const QString &text);

    Kind kind() const { return m_kind; }
    // Start: the program path first, then its arguments.
    const QStringList &arguments() const { return m_arguments; }
    // Stop and kill: the process name between the angle brackets.
    const QString &processName() const { return m_processName; }
    // Invalid: why the text was refused. Also set for a start whose first argument could be
    // read although the rest could not (the refusal then names that program).
    const QString &error() const { return m_error; }
    const QString &programPath() const { return m_programPath; }

private:
    static ServiceCommand invalid(const QString &error, const QString &programPath = QString());

    Kind m_kind = Kind::Invalid;
    QStringList m_arguments;
    QString m_processName;
    QString m_error;
    QString m_programPath;
};
