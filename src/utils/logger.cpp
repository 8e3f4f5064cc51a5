/*
 * Routes every Qt log message of the process into one file per run: open() prepares the logs
 * folder, prunes old files, names the file after the start time, sets the message pattern and
 * installs messageHandler. The handler formats each message and, under handlerMutex, hands it to
 * activeLogger's writeLine, or prints it to stderr when no logger is active or the thread is
 * already inside the handler. uninstall() restores the earlier handler only when this logger is
 * the active one, and the destructor calls it.
 */
#include "utils/logger.h"

#include "settings/settings.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QUrl>

#include <cstdio>

namespace {

// Qt's own threads (render, network, D-Bus) log too: the handler serialises every write so that
// no line is torn or lost.
QBasicMutex handlerMutex;
// The logger whose file receives handler output; open() sets it and uninstall() clears it, both
// under handlerMutex.
Logger *activeLogger = nullptr;
// The handler that was in place before the first logger took over; uninstall() puts it back.
QtMessageHandler previousHandler = nullptr;
// A message logged while this thread is writing a line goes to stderr instead of deadlocking.
thread_local bool insideHandler = false;

const QString &clipboardRetryText()
{
    // Qt's X11 clipboard emits this repeatedly; it carries nothing for the log.
    static const QString text = QStringLiteral("Retrying to obtain clipboard.");
    return text;
}

} // namespace

Logger *Logger::instance()
{
    // Constructed once; open() returns true at once when already open, so later calls cost little.
    static Logger logger(applicationDataPath());
    logger.open();
    return &logger;
}

Logger::Logger(const QString &basePath, const QDateTime &startTime, QObject *parent)
    : QObject(parent)
    , m_basePath(basePath)
    , m_startTime(startTime)
{
    setObjectName(QStringLiteral("Logger"));
}

Logger::~Logger()
{
    uninstall();
}

bool Logger::open()
{
    if (m_opened)
        return true;

    QDir folder(m_basePath);
    // mkpath runs only when the folder is missing; an empty base path is refused because QDir
    // would read it as the working folder.
    if (m_basePath.isEmpty() || (!folder.exists(m_folderName) && !folder.mkpath(m_folderName))) {
        qWarning().noquote() << objectName() + QStringLiteral(": ")
                                    + QStringLiteral("Log folder does not exists or cannot be "
                                                     "created: ")
                                    + m_basePath + QStringLiteral(", ") + m_folderName;
        return false;
    }
    if (!folder.cd(m_folderName)) {
        qWarning().noquote() << objectName() + QStringLiteral(": ")
                                    + QStringLiteral("Cannot change path to log folder: ")
                                    + m_basePath + QStringLiteral(", ") + m_folderName;
        return false;
    }

    // With the new file there are at most maxLogFiles afterwards.
    pruneLogFiles(folder.absolutePath(), maxLogFiles - 1);

    const QDateTime start = m_startTime.isValid() ? m_startTime : QDateTime::currentDateTime();
    // The time format has no dot, so the name ends in "-app.log" with complete suffix "log", which
    // pruneLogFiles counts on later runs.
    m_fileName = QStringLiteral("%1-app.%2").arg(start.toString(m_fileNameTimeFormat), m_suffix);

    // Lines come out as time, tab, type, tab, message; qFormatLogMessage in the handler applies
    // this pattern.
    qSetMessagePattern(
        QStringLiteral("%{time %1}\t%{type}%2%{message}").arg(m_timeFormat, QStringLiteral("\t")));

    m_file.setFileName(folder.filePath(m_fileName));
    // On failure the handler stays uninstalled and m_opened stays false, so the next instance()
    // call tries again.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;

    m_file.setTextModeEnabled(true);
    m_stream.setDevice(&m_file);
    m_stream.setCodec("UTF-8");
    {
        QMutexLocker locker(&handlerMutex);
        // Only the first logger saves the earlier handler; a later one just takes over
        // activeLogger, so previousHandler keeps pointing past all loggers.
        if (!activeLogger)
            previousHandler = qInstallMessageHandler(messageHandler);
        activeLogger = this;
    }
    m_folderPath = folder.absolutePath();
    m_opened = true;
    return true;
}

QString Logger::currentLogFilePath() const
{
    QDir folder(m_basePath);
    // Unlike open(), this never creates the folder.
    if (m_basePath.isEmpty() || !folder.exists(m_folderName) || !folder.cd(m_folderName)) {
        qWarning().noquote() << objectName() + QStringLiteral(": ")
                                    + QStringLiteral("Log folder doesn't exist or cannot be "
                                                     "accessed: ")
                                    + m_basePath;
        return QString();
    }
    // No file name before the first open attempt: there is no file to point at.
    if (m_fileName.isEmpty())
        return QString();
    return folder.filePath(m_fileName);
}

void Logger::openLogFolder()
{
    // The local-file URL of the folder ("file:///C:/..." on Windows, "file:///home/..." here).
    const QUrl url = QUrl::fromLocalFile(m_folderPath);
    const QString link = url.toString();
    if (!QDesktopServices::openUrl(url))
        qWarning().noquote() << QStringLiteral("Can't open openUrl \"%1\"").arg(link);
}

void Logger::qmlLog(const QString &objectName, const QString &message)
{
    logInfo(objectName, message);
}

void Logger::logInfo(const QString &objectName, const QString &message)
{
    qInfo().noquote() << objectName + QStringLiteral(": ") + message;
}

void Logger::logSection(const QString &objectName, const QString &title)
{
    logInfo(objectName, QStringLiteral("========== %1 ==========").arg(title.toUpper()));
}

// QDir::Time lists newest first, so the files counted past keep are the oldest; a failed removal
// is not counted. Example: 12 log files with keep 9 leave the 9 newest and return 3 when every
// removal succeeds.
int Logger::pruneLogFiles(const QString &folderPath, int keep)
{
    const QFileInfoList files
        = QDir(folderPath).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time);
    int counted = 0;
    int deleted = 0;
    for (const QFileInfo &file : files) {
        // completeSuffix is everything after the first dot, so "a.old.log" gives "old.log" and is
        // skipped.
        if (file.completeSuffix() != QLatin1String("log"))
            continue;
        ++counted;
        if (counted > keep && QFile::remove(file.absoluteFilePath()))
            ++deleted;
    }
    return deleted;
}

// Called only from messageHandler with handlerMutex held; flushing each line keeps the file
// complete up to the last message if the process dies.
void Logger::writeLine(const QString &line)
{
    m_stream << line << '\n';
    m_stream.flush();
}

void Logger::uninstall()
{
    QMutexLocker locker(&handlerMutex);
    // Another logger may have taken over, and only the active one may remove the handler.
    if (activeLogger != this)
        return;
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    activeLogger = nullptr;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // simplified() turns newlines and runs of whitespace into single spaces, which keeps each
    // message on one line.
    const QString text = message.simplified();
    if (text.isEmpty() || text.contains(clipboardRetryText()))
        return;

    if (insideHandler) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return;
    }
    insideHandler = true;
    // Formatting happens before the lock, so other threads wait only for the write.
    const QString line = qFormatLogMessage(type, context, text);
    {
        QMutexLocker locker(&handlerMutex);
        // A message that raced with the logger's removal still reaches stderr.
        if (activeLogger)
            activeLogger->writeLine(line);
        else
            std::fprintf(stderr, "%s\n", qPrintable(line));
    }
    insideHandler = false;
}

// Works on its own file handle, independent of any Logger; when the file cannot be opened it only
// logs a warning.
void appendSeparatorLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qWarning().noquote()
            << QStringLiteral("Utils: ")
                   + QStringLiteral("Cannot open file '%1' in append mode").arg(path);
        return;
    }
    QTextStream out(&file);
    out << QString(80, QLatin1Char('=')) << '\n';
    out.flush();
    file.close();
}
