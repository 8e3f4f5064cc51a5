#pragma once

#include <QString>
#include <QtGlobal>

// The service's log: every Qt log call becomes one line "<local time>\t<type>\t<message>"
// (time as yyyy-MM-dd hh:mm:ss, the message with its white space collapsed and control
// characters replaced) in the service's own log file, and on standard error when the service
// runs in the foreground. Each line is flushed at once.
class ServiceLog
{
public:
    // Opens path for appending (created readable by root only) and installs the handler.
    static bool install(const QString &path, bool toStandardError, QString *error);
    static void uninstall();

    static QString formatLine(QtMsgType type, const QString &message);

    // Untrusted text shown in the log: at most limit characters, then a note of the full length.
    static QString excerpt(const QString &text, int limit = 200);

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);
};
