/*
 * Routes every Qt log message through handleMessage once install has opened the log file. The file
 * and the standard-error switch are process-wide state that install sets and uninstall clears.
 * formatLine turns each message into one line, so untrusted text quoted in a message cannot start
 * a new log line.
 */
#include "servicelog.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<QFile> logFile;
bool alsoStandardError = false;

QString typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("debug");
    case QtInfoMsg:
        return QStringLiteral("info");
    case QtWarningMsg:
        return QStringLiteral("warning");
    case QtCriticalMsg:
        return QStringLiteral("critical");
    case QtFatalMsg:
        return QStringLiteral("fatal");
    }
    // Reached only for a type value outside the listed cases.
    return QStringLiteral("info");
}

} // namespace

bool ServiceLog::install(const QString &path, bool toStandardError, QString *error)
{
    auto file = std::make_unique<QFile>(path);
    // On failure the earlier handler and file stay in place; error must not be null, since it is
    // written here.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = file->errorString();
        return false;
    }
    // Set after opening, so a file that already existed also ends up readable and writable by its
    // owner only.
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Replacing the pointer closes any file opened by an earlier install.
    logFile = std::move(file);
    alsoStandardError = toStandardError;
    qInstallMessageHandler(&ServiceLog::handleMessage);
    return true;
}

void ServiceLog::uninstall()
{
    // The default handler is restored before the file is released, so no message reaches
    // handleMessage after the file is gone.
    qInstallMessageHandler(nullptr);
    logFile.reset();
}

QString ServiceLog::formatLine(QtMsgType type, const QString &message)
{
    QString text = message;
    // Control characters first become spaces, then simplified() collapses runs of white space and
    // trims the ends; e.g. "a\n\tb " becomes "a b".
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
           + QLatin1Char('\t') + typeName(type) + QLatin1Char('\t') + text.simplified();
}

QString ServiceLog::excerpt(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    // Example: a 500-character text with the default limit gives its first 200 characters followed
    // by "... (500 characters)".
    return text.left(limit) + QStringLiteral("... (%1 characters)").arg(text.size());
}

void ServiceLog::handleMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // A message of only white space is dropped rather than written as a line with an empty
    // message.
    if (message.trimmed().isEmpty())
        return;
    const QByteArray line = formatLine(type, message).toUtf8() + '\n';
    if (logFile) {
        logFile->write(line);
        logFile->flush();
    }
    if (alsoStandardError) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
}
