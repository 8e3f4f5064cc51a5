#pragma once

#include <QString>

// The events the service sends to its client: "started:" or "finished:", then three
// comma-separated fields (process id, code, process name) and one terminating line feed.
// The process id is 0 when no process exists (a refused or failed start).
class ServiceEvent
{
public:
    // Codes of a started event. 0 means running; everything else says why nothing runs.
    enum Code : quint32 {
        Running = 0,
        MalformedCommand = 1,     // not a command of the protocol (syntax, size, binary message)
        ProgramNotAllowed = 2,    // the path is not one of the known programs of the folder
        ProgramNotTrusted = 3,    // the program file or a folder on its way may be changed by others
        ArgumentsRefused = 4,     // the arguments are not the ones allowed for that program
        FileRefused = 5,          // a file argument is missing, not a regular file, or not the caller's
        ConfigurationRefused = 6, // the configuration holds a directive that runs code or writes files
        UnknownProcessName = 7,   // stop or kill named no known program
        ClientRefused = 8,        // the connection itself is refused (another client, wrong Host)
        TooManyProcesses = 9,     // the running-process limit is reached
        FailedToStart = 10,       // the program was allowed but could not be executed
    };

    // Offset added to a signal number when a process died by that signal (shell convention).
    static constexpr quint32 signalCodeBase = 128;

    static QString started(qint64 processId, quint32 code, const QString &name);
    static QString finished(qint64 processId, quint32 code, const QString &name);

    // A name fit for an event field: letters, digits, '.', '_' and '-' only, at most 64
    // characters; anything else gives the empty text.
    static QString safeName(const QString &name);

    // The client's naming of a program: the file name without directory and extension.
    static QString nameOfProgramPath(const QString &path);
};
