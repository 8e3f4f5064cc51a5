/*
 * Tests Stunnel with small shell scripts as its program. It checks the configuration Stunnel
 * writes, the refusal of bad server names, and the started signal that follows the success marker
 * in the output. It also checks the failure report on early exit, on time-out or when the program
 * is missing, and how the child is ended by stop, by a second start and by destruction. engine()
 * writes each script into the shared temporary directory. A script can block in wait_go until the
 * test creates the go file named by $GO, which lets a test act between two outputs. init() deletes
 * the go file and the configuration before each test, so nothing carries over.
 */
#include "vpn/stunnel.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

// Stunnel with stand-in engines (small shell scripts) for what real stunnel does not do on
// demand: the namespace test (tests/e2e/tst_stealthtunnel.cpp) runs the real one.
class TestStunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void configuration_data();
    void configuration();
    void rejectedServer_data();
    void rejectedServer();
    void successRemovesConfiguration();
    void successTwiceEmitsTwice();
    void markerSplitAcrossChunks();
    void failures_data();
    void failures();
    void endAfterSuccessEmitsFinished();
    void stopEndsTheProcessQuietly();
    void stopWhenNotRunningLogsNothing();
    void secondStartEndsTheFirst();
    void destructionEndsTheProcess();

private:
    // A stand-in engine: a shell script with this body. "$1" is the configuration file;
    // "$GO" is a file the test creates to let the script go on.
    QString engine(const QString &body);
    QString goFile() const { return m_dir.filePath(QStringLiteral("go")); }
    bool processAlive(const QString &pidFile) const;

    // Holds the scripts, the go file and the pid files; all of them are deleted along with the
    // test object.
    QTemporaryDir m_dir;
};

namespace {

// The text Stunnel looks for in the program's output before it reports success.
const char marker[] = "Configuration successful";

// Reads the written configuration and drops a trailing carriage return from each line, so the
// comparison holds with LF or CRLF endings. A missing file gives an empty list.
QStringList configurationLines()
{
    QFile file(Stunnel::configurationPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

// Collects every message while it lives.
class MessageCollector
{
public:
    // Installs the handler on construction and puts back the previous one on destruction. Every
    // message goes to one static list that outlives each collector, so callers clear it first.
    MessageCollector() { previous = qInstallMessageHandler(&MessageCollector::handler); }
    ~MessageCollector() { qInstallMessageHandler(previous); }
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }

private:
    // Keeps only the text and ignores type and context, so messages of any level are collected.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        messages().append(message);
    }
    QtMessageHandler previous;
};

} // namespace

void TestStunnel::initTestCase()
{
    // Set before any Stunnel exists, so that QStandardPaths returns test locations instead of the
    // user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // Exported so that every script run as a child process finds the go file through $GO.
    qputenv("GO", QFile::encodeName(goFile()));
}

void TestStunnel::init()
{
    // Each test begins without a go file, so wait_go blocks until that test creates one, and
    // without a configuration left over from an earlier test.
    QFile::remove(goFile());
    QFile::remove(Stunnel::configurationPath());
}

QString TestStunnel::engine(const QString &body)
{
    // The counter gives each script its own file name for the whole run, so an earlier script is
    // never overwritten.
    static int count = 0;
    const QString path = m_dir.filePath(QStringLiteral("engine%1.sh").arg(++count));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // Bounded wait for the go file: at most 30 s.
    file.write("#!/bin/sh\n"
               "wait_go() { i=0; while [ ! -e \"$GO\" ] && [ $i -lt 300 ]; do sleep 0.1; "
               "i=$((i+1)); done; }\n");
    file.write(body.toUtf8());
    file.write("\n");
    file.close();
    // The owner execute bit lets the script be run directly as the program through its shebang
    // line.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

bool TestStunnel::processAlive(const QString &pidFile) const
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const pid_t pid = file.readAll().trimmed().toInt();
    // Signal 0 only tests whether the process exists. A missing or unreadable pid file reads as 0
    // and counts as not alive.
    return pid > 0 && kill(pid, 0) == 0;
}

void TestStunnel::configuration_data()
{
    QTest::addColumn<QString>("server");

    QTest::newRow("IPv4 address") << "10.0.0.1";
    QTest::newRow("host name") << "nl1.vpn.example.com";
    QTest::newRow("IPv6 address") << "fd00:dead:beef::1";
}

// The script only sleeps, so no marker arrives and the file is read as start() left it. The 30 s
// limit keeps the time-out away while it is read.
void TestStunnel::configuration()
{
    QFETCH(QString, server);
    Stunnel stunnel(engine(QStringLiteral("exec sleep 30")), 30000);
    QVERIFY(stunnel.start(server));

    // The whole file, before stunnel could report anything: the template with its two
    // placeholders filled ("<ADVANCED_OPTIONS>" becomes an empty line).
    const QStringList expected{QStringLiteral("foreground = yes"),
                               QStringLiteral("sslVersion = TLSv1.2"),
                               QStringLiteral("socket = l:TCP_NODELAY=1"),
                               QStringLiteral("socket = r:TCP_NODELAY=1"),
                               QStringLiteral("client = yes"),
                               QString(),
                               QString(),
                               QStringLiteral("[openvpn]"),
                               QStringLiteral("accept = 127.0.0.1:1194"),
                               QStringLiteral("connect = ") + server + QStringLiteral(":443"),
                               QString()};
    QCOMPARE(configurationLines(), expected);
}

// Anything other than a bare host name or IP address is refused: a port suffix, a space, a leading
// hyphen, a semicolon, or line breaks that would add configuration sections.
void TestStunnel::rejectedServer_data()
{
    QTest::addColumn<QString>("server");

    QTest::newRow("empty") << "";
    QTest::newRow("extra directive") << "10.0.0.1:443\n[evil]\nexec = /bin/sh\nconnect = 10.0.0.1";
    QTest::newRow("space") << "vpn example.com";
    QTest::newRow("with port") << "10.0.0.1:443";
    QTest::newRow("leading hyphen") << "-vpn.example.com";
    QTest::newRow("semicolon") << "vpn.example.com;x";
}

void TestStunnel::rejectedServer()
{
    QFETCH(QString, server);
    const QString startedFile = m_dir.filePath(QStringLiteral("ran"));
    QFile::remove(startedFile);
    Stunnel stunnel(engine(QStringLiteral("touch '%1'; exec sleep 30").arg(startedFile)), 30000);
    QSignalSpy started(&stunnel, &Stunnel::started);

    QTest::ignoreMessage(QtWarningMsg, "Stunnel: Server is neither a host name nor an IP address");
    QTest::ignoreMessage(QtWarningMsg, "Stunnel: No stunnel configuration, not started");
    // start() returns false, writes no configuration and never launches the program, yet
    // started(false) still follows from the event loop.
    QVERIFY(!stunnel.start(server));
    QCOMPARE(started.count(), 0); // reported from the event loop, not from start()
    QVERIFY(started.wait(5000));
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toBool(), false);
    QVERIFY(!QFile::exists(Stunnel::configurationPath()));
    // The script never ran, since running would have created this file.
    QVERIFY(!QFile::exists(startedFile));
}

// Once the marker is seen, started(true) is emitted and the configuration file is deleted.
void TestStunnel::successRemovesConfiguration()
{
    Stunnel stunnel(engine(QStringLiteral("echo 'LOG5[ui]: %1'; exec sleep 30").arg(marker)),
                    30000);
    QSignalSpy started(&stunnel, &Stunnel::started);
    QVERIFY(stunnel.start(QStringLiteral("10.0.0.1")));
    // The file exists from start() until the marker, while the program may still read it.
    QVERIFY(QFile::exists(Stunnel::configurationPath()));

    QTest::ignoreMessage(QtInfoMsg, "Stunnel: Configuration successful");
    QVERIFY(started.wait(10000));
    QCOMPARE(started.at(0).at(0).toBool(), true);
    QVERIFY(!QFile::exists(Stunnel::configurationPath()));
}

// Each marker in the output emits started(true), not only the first; the go file releases the
// second marker.
void TestStunnel::successTwiceEmitsTwice()
{
    Stunnel stunnel(
        engine(QStringLiteral("echo '%1'; wait_go; echo '%1'; exec sleep 30").arg(marker)), 30000);
    QSignalSpy started(&stunnel, &Stunnel::started);
    QVERIFY(stunnel.start(QStringLiteral("10.0.0.1")));
    QVERIFY(started.wait(10000));
    QFile(goFile()).open(QIODevice::WriteOnly);
    QVERIFY(started.wait(10000));
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(1).at(0).toBool(), true);
}

// The marker arrives in two writes. The first half alone must not count, and the match must come
// once the rest is read, so detection has to look across read chunks.
void TestStunnel::markerSplitAcrossChunks()
{
    Stunnel stunnel(
        engine(QStringLiteral("printf 'LOG5[ui]: Configuration succ'; wait_go; printf 'essful\\n'; "
                              "exec sleep 30")),
        30000);
    QSignalSpy started(&stunnel, &Stunnel::started);
    QVERIFY(stunnel.start(QStringLiteral("10.0.0.1")));
    // Reaches the child QProcess to wait until the first half has been read.
    auto *process = stunnel.findChild<QProcess *>();
    QVERIFY(process);
    QSignalSpy output(process, &QProcess::readyRead);
    QVERIFY(output.wait(10000)); // the first half has been read
    QCOMPARE(started.count(), 0);
    QFile(goFile()).open(QIODevice::WriteOnly);
    QVERIFY(started.wait(10000));
    QCOMPARE(started.at(0).at(0).toBool(), true);
}

// Three ways to fail before success: the program exits, stays silent past the 300 ms limit, or
// cannot start. Each must give exactly one started(false), no finished, a deleted configuration
// and a stopped process.
void TestStunnel::failures_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("missingProgram");
    QTest::addColumn<QString>("warning");

    QTest::newRow("ends before success")
        << "echo 'LOG3[ui]: Configuration failed'; exit 1" << false
        << "Stunnel: stunnel ended before its configuration succeeded";
    QTest::newRow("silent past the time limit")
        << "exec sleep 30" << false << "Stunnel: No 'Configuration successful' within 300 ms";
    // No body is written here; the program path names a file that never exists.
    QTest::newRow("program missing") << QString() << true << QString();
}

void TestStunnel::failures()
{
    QFETCH(QString, body);
    QFETCH(bool, missingProgram);
    QFETCH(QString, warning);

    const QString program
        = missingProgram ? m_dir.filePath(QStringLiteral("no-such-stunnel")) : engine(body);
    Stunnel stunnel(program, 300);
    QSignalSpy started(&stunnel, &Stunnel::started);
    QSignalSpy finished(&stunnel, &Stunnel::finished);
    // The start-failure warning ends with the system's error text, so only its prefix is matched.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    else
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Stunnel: Can't start stunnel: "));
    // start() returns true in all three cases; the failure is reported only through the signal.
    QVERIFY(stunnel.start(QStringLiteral("10.0.0.1")));

    QVERIFY(started.wait(10000));
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toBool(), false);
    QVERIFY(!QFile::exists(Stunnel::configurationPath()));
    // Nothing more follows: the process is gone and the report was the only one.
    QVERIFY(!started.wait(1000));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(stunnel.findChild<QProcess *>()->state(), QProcess::NotRunning);
}

// After a success, the program's own exit is reported through finished, with its exit code logged,
// and started is not emitted again. The 300 ms limit has no effect once the marker has arrived.
void TestStunnel::endAfterSuccessEmitsFinished()
{
    Stunnel stunnel(engine(QStringLiteral("echo '%1'; wait_go; exit 3").arg(marker)), 300);
    QSignalSpy started(&stunnel, &Stunnel::started);
    QSignalSpy finished(&stunnel, &Stunnel::finished);
    QVERIFY(stunnel.start(QStringLiteral("10.0.0.1")));
    QVERIFY(started.wait(10000));

    QTest::ignoreMessage(QtInfoMsg, "Stunnel: Process finished with exit code '3' and status '0'");
    QFile(goFile()).open(QIODevice::WriteOnly);
    QVERIFY(finished.wait(10000));
    QCOMPARE(started.count(), 1); // no failure report after a success
    QCOMPARE(finished.count(), 1);
}

// After a success, stop() ends the script before it returns, so the pid is already gone
// afterwards. The exit is logged, but finished is not emitted for a requested stop.
void TestStunnel::stopEndsTheProcessQuietly()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("stop.pid"));
    Stunnel stunnel(
        engine(QStringLiteral("echo $$ > '%1'; echo '%2'; exec sleep 30").arg(pidFile, marker)),
        30000);
    QSignalSpy started(&stunnel, &Stunnel::started);
    QSignalSpy finished(&stunnel, &Stunnel::finished);
    QVERIFY(stunnel.start(QStringLiteral("10.0.0.1")));
    QVERIFY(started.wait(10000));
    QVERIFY(processAlive(pidFile));

    QTest::ignoreMessage(QtInfoMsg, "Stunnel: Stop process");
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression("^Stunnel: Process finished with exit code "));
    stunnel.stop();
    QVERIFY(!processAlive(pidFile));
    QCOMPARE(stunnel.findChild<QProcess *>()->state(), QProcess::NotRunning);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(started.count(), 1);
}

// stop() on an object whose program never started must not log anything. The collector catches
// messages of every level, so any output fails the test and is printed.
void TestStunnel::stopWhenNotRunningLogsNothing()
{
    Stunnel stunnel(engine(QStringLiteral("exit 0")), 30000);
    MessageCollector collector;
    MessageCollector::messages().clear();
    stunnel.stop();
    QVERIFY2(MessageCollector::messages().isEmpty(),
             qPrintable(MessageCollector::messages().join(QLatin1Char('\n'))));
}

// Only the first run writes its pid, because later runs see the file already there. The second
// start() must end that first process before it returns and rewrite the configuration for the new
// server; the new run then reports its own success.
void TestStunnel::secondStartEndsTheFirst()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("first.pid"));
    Stunnel stunnel(engine(QStringLiteral("[ -e '%1' ] || echo $$ > '%1'; echo '%2'; "
                                          "exec sleep 30")
                               .arg(pidFile, marker)),
                    30000);
    QSignalSpy started(&stunnel, &Stunnel::started);
    QVERIFY(stunnel.start(QStringLiteral("10.0.0.1")));
    QVERIFY(started.wait(10000));
    QVERIFY(processAlive(pidFile));

    QVERIFY(stunnel.start(QStringLiteral("10.0.0.2")));
    QVERIFY(!processAlive(pidFile));
    QVERIFY(configurationLines().contains(QStringLiteral("connect = 10.0.0.2:443")));
    QVERIFY(started.wait(10000));
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(1).at(0).toBool(), true);
}

// Destroying the object must end its child process before the destructor returns.
void TestStunnel::destructionEndsTheProcess()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("destroyed.pid"));
    auto stunnel = std::make_unique<Stunnel>(
        engine(QStringLiteral("echo $$ > '%1'; echo '%2'; exec sleep 30").arg(pidFile, marker)),
        30000);
    QSignalSpy started(stunnel.get(), &Stunnel::started);
    QVERIFY(stunnel->start(QStringLiteral("10.0.0.1")));
    QVERIFY(started.wait(10000));
    QVERIFY(processAlive(pidFile));
    stunnel.reset();
    QVERIFY(!processAlive(pidFile));
}

QTEST_GUILESS_MAIN(TestStunnel)
#include "tst_stunnel.moc"
