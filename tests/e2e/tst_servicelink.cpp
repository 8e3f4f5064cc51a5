// The service link against the real companion service: the client's channel and process
// handles talk to build/bin/vpn-service, started by this test on a free loopback port. The only
// programs run are OpenVPN instances that fail at their options or use the null device and
// bind nothing, so nothing outside the loopback interface is touched.
#include "service/servicecontroller.h"
#include "service/serviceprocess.h"
#include "service/vpnprocess.h"
#include "utils/utils.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <unistd.h>

namespace {

constexpr int eventTimeout = 20000; // a few reconnect intervals of 3000 ms

// Main-thread log lines of the current test; init clears it, and tests count exact lines such as
// the init send or "Connection lost".
QStringList s_log;
// Kept so that recorded messages still reach the handler that was installed before.
QtMessageHandler s_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Messages from other threads, or logged while no application exists, are passed on but not
    // recorded, so s_log is only touched by the thread that runs the tests.
    if (QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread())
        s_log.append(message);
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

// Port 0 lets the system choose a free loopback port. The probe server closes when it leaves
// scope, leaving the port free for vpn-service. If listen fails, serverPort gives 0, which init
// rejects.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Waits until spy holds count emissions. Earlier emissions count too, and each further one gets
// its own eventTimeout, so waiting for 2 may take up to 40 s.
bool waitFor(QSignalSpy &spy, int count)
{
    while (spy.count() < count) {
        if (!spy.wait(eventTimeout))
            return false;
    }
    return true;
}

} // namespace

// Each test gets a fresh port and its own vpn-service process with a named log in m_dir. cleanup
// stops the process and, only on failure, prints every log the test started.
class TestServiceLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lateServiceGetsQueueInOrder();
    void reconnectAfterServiceRestart();
    void refusedStarts_data();
    void refusedStarts();

private:
    bool startService(const QString &logName);
    void stopService();
    QStringList serviceLog(const QString &logName) const;
    QString writeConfig(const QString &name, const QByteArray &content) const;
    QString openVpnPath() const;

    QString m_appDir;
    // Holds the OpenVPN configurations and the service logs for the whole run; it is removed with
    // the test object.
    QTemporaryDir m_dir;
    // Owned by this object and null whenever no service was started or stopService has run.
    QProcess *m_service = nullptr;
    quint16 m_port = 0;
    // Names are appended before the process starts, so the log of a failed start is still printed.
    QStringList m_logNames;
};

void TestServiceLink::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("The companion service runs as root");
    m_appDir = qEnvironmentVariable("HALCYONIX_APP_DIR");
    QVERIFY2(QFile::exists(m_appDir + QStringLiteral("/vpn-service")),
             qPrintable(QStringLiteral("No vpn-service in '%1'").arg(m_appDir)));
    QVERIFY(QFile::exists(openVpnPath()));
    QVERIFY(m_dir.isValid());
    // Installed once for the whole run; recordMessage chains to the previous handler.
    s_previousHandler = qInstallMessageHandler(recordMessage);
}

void TestServiceLink::init()
{
    s_log.clear();
    m_logNames.clear();
    // A new port for each test, so the controller never reaches a service left from an earlier
    // test.
    m_port = freePort();
    QVERIFY(m_port != 0);
}

void TestServiceLink::cleanup()
{
    stopService();
    if (QTest::currentTestFailed()) {
        for (const QString &name : qAsConst(m_logNames))
            qInfo().noquote() << QStringLiteral("vpn-service log %1:\n").arg(name)
                                     + serviceLog(name).join(QLatin1Char('\n'));
    }
}

bool TestServiceLink::startService(const QString &logName)
{
    m_logNames.append(logName);
    // Any previous process must already have been stopped: m_service is overwritten, not deleted
    // here.
    m_service = new QProcess(this);
    m_service->setProgram(m_appDir + QStringLiteral("/vpn-service"));
    m_service->setArguments({QStringLiteral("--port"), QString::number(m_port),
                             QStringLiteral("--log-file"), m_dir.filePath(logName)});
    // The service's stderr reaches the test output. Stdout stays in the pipe and is never read.
    m_service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service->start(QIODevice::ReadOnly);
    return m_service->waitForStarted(30000);
}

void TestServiceLink::stopService()
{
    if (!m_service)
        return;
    // First a terminate with 20 s to exit, then a kill with 5 s. A second call finds m_service
    // null and returns at once.
    if (m_service->state() != QProcess::NotRunning) {
        m_service->terminate();
        if (!m_service->waitForFinished(20000)) {
            m_service->kill();
            m_service->waitForFinished(5000);
        }
    }
    delete m_service;
    m_service = nullptr;
}

QStringList TestServiceLink::serviceLog(const QString &logName) const
{
    QFile file(m_dir.filePath(logName));
    // A missing or unreadable log gives an empty list, not a failure. Blank lines are dropped by
    // SkipEmptyParts.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TestServiceLink::writeConfig(const QString &name, const QByteArray &content) const
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // An open failure or a short write both give an empty path, which callers check with isEmpty.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size())
        return QString();
    return path;
}

// The same path is used to check the installation in initTestCase, to start OpenVPN, and to match
// the start command in the service log.
QString TestServiceLink::openVpnPath() const
{
    return m_appDir + QStringLiteral("/openvpn/bin/")
           + Utils::executableName(QStringLiteral("openvpn"));
}

// Commands issued while no service listens are queued. Once the late service accepts, it receives
// the init message and then the queued commands in their original order.
void TestServiceLink::lateServiceGetsQueueInOrder()
{
    // OpenVPN stops at once on an option error: a started event, then a finished one with 1.
    const QString badConfig = writeConfig(QStringLiteral("bad.ovpn"), "verb 1\nproto bogus\n");
    QVERIFY(!badConfig.isEmpty());

    ServiceController channel(true, nullptr, m_port);
    QSignalSpy status(&channel, &ServiceController::initialConnectionStatusChanged);
    VpnProcess openvpn(QStringLiteral("openvpn"));
    ServiceProcess dns(QStringLiteral("dns"));
    QSignalSpy openvpnStarted(&openvpn, &ServiceProcess::started);
    QSignalSpy openvpnFinished(&openvpn, &ServiceProcess::finished);
    QSignalSpy openvpnError(&openvpn, &ServiceProcess::error);
    QSignalSpy dnsEvents(&dns, &ServiceProcess::started);
    QSignalSpy dnsFinished(&dns, &ServiceProcess::finished);

    // Nobody listens yet: the refused connection settles the initial status.
    QVERIFY(status.wait(eventTimeout));

    openvpn.start(QStringList({openVpnPath(), QStringLiteral("--config"), badConfig}));
    channel.sendCommand(QStringLiteral("stop: <dns>"));
    // Still Starting: nothing has reached a service yet.
    QCOMPARE(openvpn.state(), int(ServiceProcess::Starting));

    QVERIFY(startService(QStringLiteral("late.log")));
    QVERIFY(waitFor(openvpnFinished, 1));
    QCOMPARE(openvpnStarted.count(), 1);
    QCOMPARE(openvpnError.count(), 0);
    // The finished argument is OpenVPN's exit code, 1 for the option error.
    QCOMPARE(openvpnFinished.first().first().toInt(), 1);
    QCOMPARE(openvpn.state(), int(ServiceProcess::Idle));
    QCOMPARE(dnsEvents.count(), 0);
    QCOMPARE(dnsFinished.count(), 0);
    QCOMPARE(dns.state(), int(ServiceProcess::Idle));
    // Connecting later did not emit the initial status a second time.
    QCOMPARE(status.count(), 1);

    // The service saw the init message first, then the queued commands in order.
    QStringList received;
    for (const QString &line : serviceLog(QStringLiteral("late.log"))) {
        const int at = line.indexOf(QLatin1String("Received: ["));
        if (at >= 0)
            received.append(line.mid(at));
    }
    // Exactly three lines: init, the OpenVPN start, and the dns stop; nothing else was sent.
    QCOMPARE(received.size(), 3);
    QCOMPARE(received.at(0), QStringLiteral("Received: [init: connection]"));
    QVERIFY2(
        received.at(1).startsWith(QStringLiteral("Received: [start: \"%1\"").arg(openVpnPath())),
        qPrintable(received.at(1)));
    QCOMPARE(received.at(2), QStringLiteral("Received: [stop: <dns>]"));
    // The refused first attempt did not cause a second init.
    QCOMPARE(s_log.count(QStringLiteral("ServiceController: Send data: [init: connection]")), 1);
}

void TestServiceLink::reconnectAfterServiceRestart()
{
    // The null device and no local port: OpenVPN runs until it is killed, touching nothing.
    const QString idleConfig = writeConfig(
        QStringLiteral("idle.ovpn"), "dev null\nnobind\nremote 127.0.0.1 9\nproto udp\nverb 1\n");
    QVERIFY(!idleConfig.isEmpty());

    QVERIFY(startService(QStringLiteral("first.log")));
    ServiceController channel(true, nullptr, m_port);
    QSignalSpy status(&channel, &ServiceController::initialConnectionStatusChanged);
    QSignalSpy connectedSpy(&channel, &ServiceController::connected);
    QSignalSpy disconnectedSpy(&channel, &ServiceController::disconnected);
    VpnProcess openvpn(QStringLiteral("openvpn"));
    ServiceProcess killswitch(QStringLiteral("killswitch"));
    QSignalSpy started(&openvpn, &ServiceProcess::started);
    QSignalSpy finished(&openvpn, &ServiceProcess::finished);
    QSignalSpy killswitchStarted(&killswitch, &ServiceProcess::started);
    QSignalSpy killswitchFinished(&killswitch, &ServiceProcess::finished);

    QVERIFY(waitFor(connectedSpy, 1));
    // One initial status, emitted when the first connection succeeded.
    QCOMPARE(status.count(), 1);

    stopService();
    QVERIFY(waitFor(disconnectedSpy, 1));
    // Exactly one "Connection lost" line, although reconnect attempts keep failing until the
    // second service starts.
    QCOMPARE(s_log.count(QStringLiteral("ServiceController: Connection lost")), 1);

    QVERIFY(startService(QStringLiteral("second.log")));
    QVERIFY(waitFor(connectedSpy, 2));
    QCOMPARE(status.count(), 1);
    QCOMPARE(s_log.count(QStringLiteral("ServiceController: Send data: [init: connection]")), 1);

    openvpn.start(QStringList({openVpnPath(), QStringLiteral("--config"), idleConfig}));
    QVERIFY(waitFor(started, 1));
    QCOMPARE(openvpn.state(), int(ServiceProcess::Running));
    QCOMPARE(finished.count(), 0);

    openvpn.killAll();
    QVERIFY(waitFor(finished, 1));
    // Killed, not a clean exit, so the reported code is nonzero.
    QVERIFY(finished.first().first().toInt() != 0);
    QCOMPARE(openvpn.state(), int(ServiceProcess::Idle));
    // The killswitch handle only watches: it sends nothing, so none of its events may arrive.
    QCOMPARE(killswitchStarted.count(), 0);
    QCOMPARE(killswitchFinished.count(), 0);
    QCOMPARE(killswitch.state(), int(ServiceProcess::Idle));

    const QStringList secondLog = serviceLog(QStringLiteral("second.log"));
    for (const QString &line : secondLog)
        QVERIFY2(!line.contains(QLatin1String("Received: [init: connection]")), qPrintable(line));
    QCOMPARE(status.count(), 1);
}

// Each row is a start the service must refuse: a program outside the application folder, an option
// that runs a script, and a configuration file that does not exist.
void TestServiceLink::refusedStarts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("program outside the application folder")
        << QStringLiteral("sh")
        << QStringList({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("id")});
    QTest::newRow("openvpn option that runs a script")
        << QStringLiteral("openvpn")
        << QStringList(
               {QStringLiteral("openvpn"), QStringLiteral("--up"), QStringLiteral("/bin/sh")});
    QTest::newRow("openvpn configuration that does not exist")
        << QStringLiteral("openvpn")
        << QStringList({QStringLiteral("openvpn"), QStringLiteral("--config"),
                        QStringLiteral("/nonexistent/x.ovpn")});
}

void TestServiceLink::refusedStarts()
{
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    // A bare "openvpn" becomes the real binary, so the refusal in those rows comes from the
    // options, not from the program path.
    if (arguments.first() == QLatin1String("openvpn"))
        arguments.first() = openVpnPath();

    QVERIFY(startService(QStringLiteral("refused.log")));
    ServiceController channel(true, nullptr, m_port);
    ServiceProcess process(name);
    QSignalSpy error(&process, &ServiceProcess::error);
    QSignalSpy started(&process, &ServiceProcess::started);

    process.start(arguments);
    QVERIFY(waitFor(error, 1));
    // The error argument is a positive code, and no started event may come before it.
    QVERIFY(error.first().first().toInt() > 0);
    QCOMPARE(started.count(), 0);
    QCOMPARE(process.state(), int(ServiceProcess::Idle));
}

QTEST_GUILESS_MAIN(TestServiceLink)
#include "tst_servicelink.moc"
