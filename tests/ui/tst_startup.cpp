// The real client binary on a private X display: tray check, single instance, command line.
#include "support/xserver.h"

#include <QApplication>
#include <QDirIterator>
#include <QSystemTrayIcon>
#include <QtTest>

#include <csignal>

namespace {

// Built from HALCYONIX_APP_DIR; when that variable is unset the path becomes "/halcyonix", and
// initTestCase then fails on the executable check.
QString clientPath()
{
    return qEnvironmentVariable("HALCYONIX_APP_DIR") + QStringLiteral("/halcyonix");
}

} // namespace

// Each test function gets a fresh Xvfb display and a fresh temporary home from init(), both
// dropped in cleanup(); only tests that need a tray start the tray host themselves.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void noSystemTray();
    void informationOptions_data();
    void informationOptions();
    void secondInstanceExitsAtOnce();
    void staleLockDoesNotBlock();

private:
    bool waitForTray();
    void startClient(QProcess &process, const QStringList &arguments = {});
    bool waitForText(QProcess &process, const QString &text, int timeoutMs = 30000);
    static int finish(QProcess &process);

    std::unique_ptr<XServer> m_x;
    std::unique_ptr<QTemporaryDir> m_home;
};

void TestStartup::initTestCase()
{
    // A missing client binary fails the whole run, while a missing Xvfb skips every test instead.
    QVERIFY2(QFileInfo(clientPath()).isExecutable(), qPrintable(clientPath()));
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is not installed");
}

void TestStartup::init()
{
    // A new display per test keeps a tray host or client windows from one test out of the next.
    m_x = std::make_unique<XServer>();
    QVERIFY(m_x->isValid());
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
}

void TestStartup::cleanup()
{
    // The X server goes first; its destructor stops trayer and then Xvfb before the temporary home
    // is removed.
    m_x.reset();
    m_home.reset();
}

// Asks a child copy of this test binary whether the display offers a tray yet.
bool TestStartup::waitForTray()
{
    // At most 100 probes, each allowed 10 s plus a 100 ms pause, so a tray that never appears
    // costs about 10 s when probes exit quickly.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x->display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // LeakSanitizer reports would turn the probe's exit code nonzero and be read as "no tray".
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        probe.setProcessEnvironment(env);
        // The probe is this test binary; main() answers the single --tray-available argument
        // before Qt Test starts.
        probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--tray-available")});
        if (probe.waitForFinished(10000) && probe.exitCode() == 0)
            return true;
        QTest::qWait(100);
    }
    return false;
}

void TestStartup::startClient(QProcess &process, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = m_home->path();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    // The runtime folder is also the temporary home, so whatever the client leaves there
    // disappears with the test.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("DISPLAY"), m_x->display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Keeps a scale factor from the caller's environment out of the client.
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(clientPath(), arguments);
    // A failure here marks the test failed but returns only from this helper; the caller goes on.
    QVERIFY(process.waitForStarted(10000));
}

// The text appears on the client's standard error or, once its log file exists, in that file.
bool TestStartup::waitForText(QProcess &process, const QString &text, int timeoutMs)
{
    // Standard error accumulates across rounds, so text split over two reads is still matched.
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    do {
        // Each round waits at most 200 ms and then rescans every *.log file under the temporary
        // home.
        process.waitForReadyRead(200);
        seen += process.readAllStandardError();
        if (QString::fromUtf8(seen).contains(text))
            return true;
        QDirIterator it(m_home->path(), {QStringLiteral("*.log")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text))
                return true;
        }
        // Checked after reading, so output written just before the client exited still counts.
        if (process.state() == QProcess::NotRunning)
            return false;
    } while (timer.elapsed() < timeoutMs);
    qWarning("Not seen: %s; standard error: %s", qPrintable(text), seen.constData());
    return false;
}

// Ends a client that waits in a dialog the way a desktop session would, with SIGTERM.
int TestStartup::finish(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        // A client that ignores SIGTERM for 20 s is killed and reported as -1000.
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
            return -1000;
        }
    }
    // -2000 means the client died from a signal, which no real exit code can equal.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2000;
}

void TestStartup::noSystemTray()
{
    QProcess client;
    startClient(client);
    QVERIFY(waitForText(client, QStringLiteral("Couldn't detect any system tray on this system.")));
    // Without a tray host the client is expected to exit with code 1 after its message.
    QCOMPARE(finish(client), 1);
}

void TestStartup::informationOptions_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");

    // Both expectations are regular expressions matched anywhere in standard output.
    QTest::newRow("version") << "--version" << "^HALCYONIX \\d+\\.\\d+";
    QTest::newRow("help") << "--help" << "-d, --debug\\s+Debug mode\\.";
}

// Both print and exit 0 once the start checks before the command line have passed.
void TestStartup::informationOptions()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);

    // The tray must be up first, because the tray check runs before the command line is read.
    QVERIFY(m_x->startTray());
    QVERIFY(waitForTray());
    QProcess client;
    startClient(client, {option});
    QVERIFY(client.waitForFinished(30000));
    QCOMPARE(client.exitCode(), 0);
    const QString out = QString::fromUtf8(client.readAllStandardOutput());
    QVERIFY2(out.contains(QRegularExpression(expected)), qPrintable(out));
}

void TestStartup::secondInstanceExitsAtOnce()
{
    QVERIFY(m_x->startTray());
    QVERIFY(waitForTray());
    QProcess first;
    startClient(first);
    // Without the QML documents the start check fails and the first instance waits in the
    // critical dialog, holding the instance lock.
    QVERIFY(waitForText(first, QStringLiteral("Application: Cannot initialize QML engine!")));

    QProcess second;
    startClient(second, {QStringLiteral("--debug")});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // The first instance still running shows that the second exited without disturbing it.
    QCOMPARE(first.state(), QProcess::Running);

    // SIGTERM ends the dialog and the program leaves through its quit sequence.
    QCOMPARE(finish(first), 255); // -1: the start check failed
    // Timeout 0: the first instance has already exited, so only buffered standard error and the
    // log files are checked.
    QVERIFY(waitForText(first, QStringLiteral("Application: Request to quit"), 0));
    QVERIFY(waitForText(first, QStringLiteral("Application: Stopped"), 0));
}

void TestStartup::staleLockDoesNotBlock()
{
    QVERIFY(m_x->startTray());
    QVERIFY(waitForTray());
    QProcess first;
    startClient(first);
    QVERIFY(waitForText(first, QStringLiteral("Application: Cannot initialize QML engine!")));
    // SIGKILL gives the client no chance to run its quit sequence.
    first.kill(); // leaves its lock file and socket behind
    QVERIFY(first.waitForFinished(10000));

    QProcess next;
    startClient(next);
    QVERIFY(waitForText(next, QStringLiteral("Application: Cannot initialize QML engine!")));
    // 255 is the exit value -1 seen as an unsigned byte.
    QCOMPARE(finish(next), 255);
}

int main(int argc, char *argv[])
{
    // The probe needs a QApplication because tray availability is asked of the X display.
    if (argc == 2 && qstrcmp(argv[1], "--tray-available") == 0) {
        QApplication app(argc, argv);
        return QSystemTrayIcon::isSystemTrayAvailable() ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
