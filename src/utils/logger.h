#pragma once

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <QtGlobal>

class QMessageLogContext;

// Writes every log message of the process as one line of this run's log file:
// "<local time>\t<type>\t<message>". One file per run in the "logs" folder under the
// application data folder; old files are pruned when the file is opened.
class Logger : public QObject
{
    Q_OBJECT

public:
    // The process-wide logger; every call (re)tries to open the file until it is open.
    static Logger *instance();

    // A logger writing below basePath. With a valid startTime that time names the file
    // instead of the current time. The product uses instance(); tests use this directly.
    explicit Logger(const QString &basePath, const QDateTime &startTime = QDateTime(),
                    QObject *parent = nullptr);
    ~Logger() override;

    // Prepares the folder, prunes old files, opens the new file and installs the handler.
    bool open();
    bool isOpen() const { return m_opened; }

    // Full path of the current log file, or empty when the folder is not usable.
    QString currentLogFilePath() const;

    Q_INVOKABLE void openLogFolder();
    Q_INVOKABLE void qmlLog(const QString &objectName, const QString &message);

    static void logInfo(const QString &objectName, const QString &message);
    static void logSection(const QString &objectName, const QString &title);

    // Deletes the oldest files whose complete suffix is "log" so that at most keep of them
    // remain; other files are neither counted nor deleted. Returns the number deleted.
    static int pruneLogFiles(const QString &folderPath, int keep);

    static constexpr int maxLogFiles = 10;

private:
    friend void messageHandler(QtMsgType type, const QMessageLogContext &context,
                               const QString &message);

    void writeLine(const QString &line);
    void uninstall();

    QFile m_file;
    QString m_fileName;
    const QString m_timeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    const QString m_folderName = QStringLiteral("logs");
    const QString m_suffix = QStringLiteral("log");
    QString m_folderPath;
    const QString m_fileNameTimeFormat = QStringLiteral("yyyy-MM-dd_hh-mm-ss");
    bool m_opened = false;

    QString m_basePath;
    QDateTime m_startTime;
    QTextStream m_stream;
};

// Qt message handler: writes each message, simplified to one line, to the open log file.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Appends a line of 80 "=" characters to the file at path (engine log files).
void appendSeparatorLine(const QString &path);
