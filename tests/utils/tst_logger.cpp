/*
 * Exercises the file logger that records Qt messages into one file per start time, inside a "logs"
 * folder under a given base path. Each test gets a fresh temporary base folder from init and
 * builds a Logger on it with a fixed start time, so the file name is predictable. It then calls
 * open, emits messages through the qDebug/qInfo family or the static helpers, and reads the file
 * back line by line to check format, filtering, pruning and appending. The helpers in the unnamed
 * namespace create back-dated files and read them. The process-wide instance is touched only by
 * the last test, and main runs the whole suite inside an isolated home.
 */
#include "settings/settings.h"
#include "utils/logger.h"
#include "support/isolatedhome.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Every test passes this start time to the Logger; the file name below is the name the tests
// expect it to produce, with an underscore between date and time and dashes inside the time.
const QDateTime startTime(QDate(2023, 7, 9), QTime(14, 3, 59));
const QString startFileName = QStringLiteral("2023-07-09_14-03-59-app.log");
// Matches one written line: a date and time, a tab, the message type word in group 1, a tab, and
// the message text in group 2, which runs to the end of the line.
const QRegularExpression linePattern(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t(\\w+)\\t(.*)$"));

// Reads the whole file as UTF-8 and splits it at line feeds, giving an empty list when the file
// cannot be opened. A final line feed leaves an empty last piece, which is dropped, so "a\nb\n"
// gives two lines, not three.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Creates a small file and sets its modification time, so the pruning test can order files by age.
void createFile(const QString &path, const QDateTime &modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x\n");
    // Written out first, or closing the file would set the time again.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lineFormat_data();
    void lineFormat();
    void blankMessageDropped();
    void clipboardMessageDropped();
    void qmlLogAndSection();
    void pruning();
    void sameSecondAppends();
    void currentLogFilePath();
    void unusableFolder_data();
    void unusableFolder();
    void retriesAfterFailure();
    void linesFromSeveralThreads();
    void appendSeparatorLine();
    void appendSeparatorLineFailure();
    // Installs the process-wide logger for the rest of the run: keep it last.
    void instanceWritesBelowApplicationData();

private:
    // Replaced for every test function and data row, so no test sees files left by another; the
    // reset in cleanup deletes the folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path where the Logger is expected to write for the fixed start time: the expected file name
    // inside "logs" under the temporary base.
    QString logFile() const { return m_dir->filePath(QStringLiteral("logs/") + startFileName); }
};

void TestLogger::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestLogger::cleanup()
{
    m_dir.reset();
}

void TestLogger::lineFormat_data()
{
    // The message type is carried as an int, which the switch in lineFormat maps back to the
    // matching Qt logging macro.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QString>("written");

    QTest::newRow("info") << int(QtInfoMsg) << "Application: Stopped" << "info"
                          << "Application: Stopped";
    QTest::newRow("debug") << int(QtDebugMsg) << "x" << "debug" << "x";
    QTest::newRow("warning") << int(QtWarningMsg) << "Settings: w" << "warning" << "Settings: w";
    QTest::newRow("critical") << int(QtCriticalMsg) << "c" << "critical" << "c";
    // Both LF and CR LF must become single spaces. The next row shows blanks at the ends trimmed
    // and inner runs of tabs and spaces collapsed, so "  \t A:  a \t b  \n" is written as "A: a
    // b".
    QTest::newRow("line breaks") << int(QtInfoMsg) << "A: one\ntwo\r\nthree" << "info"
                                 << "A: one two three";
    QTest::newRow("white space runs") << int(QtInfoMsg) << "  \t A:  a \t b  \n" << "info"
                                      << "A: a b";
    // Non-ASCII text must survive the UTF-8 round trip through the file unchanged.
    QTest::newRow("non-ASCII") << int(QtInfoMsg) << "Settings: Русский 日本語" << "info"
                               << "Settings: Русский 日本語";
}

void TestLogger::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, typeText);
    QFETCH(QString, written);

    {
        // The inner scope destroys the logger before the second read, so the line is checked both
        // while the logger is open and after it is gone.
        Logger logger(m_dir->path(), startTime);
        QVERIFY(logger.open());
        switch (type) {
        case QtDebugMsg:
            // noquote keeps QDebug from adding quotation marks, so the file holds exactly the
            // message text.
            qDebug().noquote() << message;
            break;
        case QtWarningMsg:
            qWarning().noquote() << message;
            break;
        case QtCriticalMsg:
            qCritical().noquote() << message;
            break;
        // The default branch covers QtInfoMsg.
        default:
            qInfo().noquote() << message;
        }
        // Flushed at once: readable while the logger is still open.
        const QStringList lines = fileLines(logFile());
        QCOMPARE(lines.size(), 1);
    }
    const QStringList lines = fileLines(logFile());
    QCOMPARE(lines.size(), 1);
    const QRegularExpressionMatch match = linePattern.match(lines.first());
    QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
    QCOMPARE(match.captured(1), typeText);
    QCOMPARE(match.captured(2), written);
}

void TestLogger::blankMessageDropped()
{
    {
        Logger logger(m_dir->path(), startTime);
        QVERIFY(logger.open());
        // All three messages are empty or only white space, and none may be written. The file must
        // still exist after open, so the check is for size zero rather than for a missing file.
        qInfo().noquote() << QStringLiteral("   \n\t \r\n");
        qInfo().noquote() << QString();
        qWarning().noquote() << QStringLiteral(" ");
    }
    QVERIFY(QFileInfo::exists(logFile()));
    QCOMPARE(QFileInfo(logFile()).size(), 0);
}

void TestLogger::clipboardMessageDropped()
{
    {
        Logger logger(m_dir->path(), startTime);
        QVERIFY(logger.open());
        // Of these four messages, the first warning and the final info line without a period must
        // be kept. The two messages ending in "Retrying to obtain clipboard." with a period must
        // be dropped, leaving two lines.
        qWarning("QXcbClipboard: Unable to receive an event from the clipboard manager in a "
                 "reasonable time");
        qWarning("QXcbClipboard: SelectionRequest too old; Retrying to obtain clipboard.");
        qInfo("Retrying to obtain clipboard.");
        qInfo("Retrying to obtain clipboard");
    }
    const QStringList lines = fileLines(logFile());
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith(QLatin1String("in a reasonable time")));
    QVERIFY(lines.at(1).endsWith(QLatin1String("\tRetrying to obtain clipboard")));
}

void TestLogger::qmlLogAndSection()
{
    {
        Logger logger(m_dir->path(), startTime);
        QVERIFY(logger.open());
        // qmlLog is called on the object, while logInfo and logSection are static; all three must
        // land in the same open file as info lines of the form "Tag: text".
        logger.qmlLog(QStringLiteral("ServerListView"), QStringLiteral("x"));
        Logger::logInfo(QStringLiteral("VpnCore"), QStringLiteral("ready"));
        Logger::logSection(QStringLiteral("OpenVpnClient"), QStringLiteral("Connecting..."));
    }
    const QStringList lines = fileLines(logFile());
    QCOMPARE(lines.size(), 3);
    QStringList messages;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = linePattern.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QCOMPARE(match.captured(1), QStringLiteral("info"));
        messages << match.captured(2);
    }
    // logSection upper-cases its text and frames it with ten equals signs on each side.
    QCOMPARE(messages, QStringList({QStringLiteral("ServerListView: x"),
                                    QStringLiteral("VpnCore: ready"),
                                    QStringLiteral("OpenVpnClient: ========== CONNECTING... "
                                                   "==========")}));
}

void TestLogger::pruning()
{
    const QString folder = m_dir->filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(folder));
    // The files are dated thirty days back, before the start time. The vpn file of each pair is
    // one second newer than its app file, so every file has a distinct age, in the order 0-app,
    // 0-vpn, 1-app, 1-vpn and so on.
    const QDateTime base = QDateTime::currentDateTime().addDays(-30);
    // Oldest of all: files whose complete suffix is not "log" are never counted nor deleted.
    createFile(folder + QStringLiteral("/notes.log.txt"), base.addSecs(-100));
    createFile(folder + QStringLiteral("/a.b.log"), base.addSecs(-90));
    QStringList earlier;
    for (int i = 0; i < 6; ++i) {
        const QString stamp = base.addSecs(i * 60).toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
        for (const QString &kind : {QStringLiteral("app"), QStringLiteral("vpn")}) {
            const QString name = QStringLiteral("%1-%2.log").arg(stamp, kind);
            createFile(folder + QLatin1Char('/') + name,
                       base.addSecs(i * 60 + (kind == QLatin1String("vpn") ? 1 : 0)));
            earlier << name;
        }
    }
    QCOMPARE(earlier.size(), 12);

    Logger logger(m_dir->path(), startTime);
    QVERIFY(logger.open());

    // Twelve earlier files plus the new one make thirteen counted logs. Dropping the three oldest,
    // which are the first three entries of earlier by the order above, leaves the ten that must
    // remain after open.
    QStringList expected = earlier.mid(3);
    expected << startFileName << QStringLiteral("a.b.log") << QStringLiteral("notes.log.txt");
    expected.sort();
    QStringList remaining = QDir(folder).entryList(QDir::Files);
    remaining.sort();
    QCOMPARE(remaining, expected);
}

void TestLogger::sameSecondAppends()
{
    for (const QString &text : {QStringLiteral("first run"), QStringLiteral("second run")}) {
        // Both iterations create and destroy a Logger with the same start time and so resolve to
        // one file name; the second run must append rather than truncate or pick a new name.
        Logger logger(m_dir->path(), startTime);
        QVERIFY(logger.open());
        qInfo().noquote() << QStringLiteral("Application: ") + text;
    }
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("logs"))).entryList(QDir::Files),
             QStringList{startFileName});
    const QStringList lines = fileLines(logFile());
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith(QLatin1String("\tApplication: first run")));
    QVERIFY(lines.at(1).endsWith(QLatin1String("\tApplication: second run")));
}

void TestLogger::currentLogFilePath()
{
    Logger logger(m_dir->path(), startTime);
    QVERIFY(logger.open());
    // The path must equal the one built by logFile, and the file must exist right after open.
    QCOMPARE(logger.currentLogFilePath(), logFile());
    QVERIFY(QFileInfo::exists(logger.currentLogFilePath()));
}

void TestLogger::unusableFolder_data()
{
    QTest::addColumn<QString>("obstacle"); // a regular file put in the way
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("openWarning");

    // Here the base lies below a regular file, so the folder cannot be created. In the next row
    // the base exists but its "logs" entry is a file, so changing into it fails. Each warning
    // names the base path followed by ", logs".
    QTest::newRow("base below a file")
        << "blocker" << "blocker/data" << "Log folder does not exists or cannot be created: ";
    QTest::newRow("logs is a file")
        << "data/logs" << "data" << "Cannot change path to log folder: ";
}

void TestLogger::unusableFolder()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, base);
    QFETCH(QString, openWarning);

    // Creates the obstacle's parent first: the temporary root for "blocker", or "data" for
    // "data/logs".
    QVERIFY(QDir().mkpath(QFileInfo(m_dir->filePath(obstacle)).absolutePath()));
    createFile(m_dir->filePath(obstacle), QDateTime::currentDateTime());
    const QString basePath = m_dir->filePath(base);

    Logger logger(basePath, startTime);
    // ignoreMessage must be registered before the call that logs the warning, or Qt Test reports
    // the warning as unexpected.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Logger: ") + openWarning + basePath
                                    + QStringLiteral(", logs")));
    QVERIFY(!logger.open());
    QVERIFY(!logger.isOpen());

    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Logger: Log folder doesn't exist or cannot be "
                                                   "accessed: ")
                                    + basePath));
    // On a logger that never opened, currentLogFilePath warns with the base path and returns an
    // empty string.
    QCOMPARE(logger.currentLogFilePath(), QString());
    // The obstacle is untouched.
    QVERIFY(QFileInfo(m_dir->filePath(obstacle)).isFile());
}

void TestLogger::retriesAfterFailure()
{
    const QString obstacle = m_dir->filePath(QStringLiteral("logs"));
    createFile(obstacle, QDateTime::currentDateTime());

    Logger logger(m_dir->path(), startTime);
    // Only the start of the warning is matched, because the rest contains the temporary path.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Logger: Cannot change")));
    QVERIFY(!logger.open());

    // Once the blocking file is gone, a second open on the same object must succeed, and later
    // messages must reach the new file.
    QVERIFY(QFile::remove(obstacle));
    QVERIFY(logger.open());
    qInfo("Application: after retry");
    const QStringList lines = fileLines(logFile());
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith(QLatin1String("\tApplication: after retry")));
}

void TestLogger::linesFromSeveralThreads()
{
    // Six threads of 300 lines each make 1800 expected lines.
    const int threadCount = 6;
    const int linesPerThread = 300;
    {
        Logger logger(m_dir->path(), startTime);
        QVERIFY(logger.open());
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < threadCount; ++t) {
            // Each worker puts its number in the line and ends it with forty copies of a letter
            // chosen by that number: 'a' for worker 0, 'f' for worker 5. A line spliced from two
            // threads would then fail the checks below.
            threads.emplace_back(QThread::create([t] {
                for (int i = 0; i < linesPerThread; ++i) {
                    qInfo().noquote() << QStringLiteral("Worker%1: line %2 %3")
                                             .arg(t)
                                             .arg(i)
                                             .arg(QString(40, QLatin1Char('a' + t)));
                }
            }));
        }
        for (auto &thread : threads)
            thread->start();
        // Every thread must finish, with a sixty-second limit on each wait, before the logger
        // leaves scope.
        for (auto &thread : threads)
            QVERIFY(thread->wait(60000));
    }

    const QStringList lines = fileLines(logFile());
    QCOMPARE(lines.size(), threadCount * linesPerThread);
    const QRegularExpression message(QStringLiteral("^Worker(\\d): line (\\d+) ([a-z]{40})$"));
    QSet<QString> seen;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = linePattern.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const QRegularExpressionMatch text = message.match(match.captured(2));
        QVERIFY2(text.hasMatch(), qPrintable(line));
        const int worker = text.captured(1).toInt();
        // The letter tail must belong to the worker named in the same line, which shows that no
        // line was mixed with another thread's output.
        QCOMPARE(text.captured(3), QString(40, QLatin1Char('a' + worker)));
        seen.insert(match.captured(2));
    }
    // The number of distinct messages must equal the line count, so each of the 1800 lines appears
    // exactly once, with none lost or repeated.
    QCOMPARE(seen.size(), threadCount * linesPerThread);
}

void TestLogger::appendSeparatorLine()
{
    const QString path = m_dir->filePath(QStringLiteral("engine-vpn.log"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("engine line\n");
    }
    ::appendSeparatorLine(path);
    ::appendSeparatorLine(path);
    const QString separator(80, QLatin1Char('='));
    // Each call adds one line of eighty equals signs after the existing content, so two calls give
    // two separators.
    QCOMPARE(fileLines(path), QStringList({QStringLiteral("engine line"), separator, separator}));

    // A file that does not exist yet is created, holding only the separator.
    const QString fresh = m_dir->filePath(QStringLiteral("fresh.log"));
    ::appendSeparatorLine(fresh);
    QCOMPARE(fileLines(fresh), QStringList{separator});
}

void TestLogger::appendSeparatorLineFailure()
{
    // The folder "missing" is never created, so opening for append fails; the call must warn and
    // leave no file behind.
    const QString path = m_dir->filePath(QStringLiteral("missing/engine-vpn.log"));
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Utils: Cannot open file '%1' in append mode")
                                        .arg(path)));
    ::appendSeparatorLine(path);
    QVERIFY(!QFileInfo::exists(path));
}

void TestLogger::instanceWritesBelowApplicationData()
{
    // The run must provide XDG_DATA_HOME, and applicationDataPath must lie below it, so the shared
    // instance writes only inside the isolated home.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    QVERIFY(!dataHome.isEmpty());
    QVERIFY(applicationDataPath().startsWith(dataHome + QLatin1Char('/')));

    Logger *logger = Logger::instance();
    QVERIFY(logger);
    // A second call returns the same object, and that object is already open without any open call
    // here.
    QCOMPARE(Logger::instance(), logger);
    QVERIFY(logger->isOpen());
    QCOMPARE(logger->objectName(), QStringLiteral("Logger"));

    const QString path = logger->currentLogFilePath();
    QCOMPARE(QFileInfo(path).absolutePath(), applicationDataPath() + QStringLiteral("/logs"));
    // The real start time is not known here, so only the shape of the name is checked.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d-app\\.log$"))
                 .match(QFileInfo(path).fileName())
                 .hasMatch(),
             qPrintable(path));

    qInfo("Application: through the instance");
    const QStringList lines = fileLines(path);
    // Earlier lines from this run may come first, so only the last line is compared.
    QVERIFY(!lines.isEmpty());
    QVERIFY(lines.last().endsWith(QLatin1String("\tinfo\tApplication: through the instance")));
}

// Everything the process-wide logger touches stays inside a temporary home.
int main(int argc, char *argv[])
{
    return runWithIsolatedHome<TestLogger>(argc, argv, "tst_logger");
}

#include "tst_logger.moc"
