#include "support/provider.h"
#include "vpn/stunnel.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The real stunnel of the application folder, started by Stunnel in the client namespace,
// against an stunnel TLS server on port 443 of the local test provider. Behind the server is
// a plain echo on the provider's loopback, out of the client's reach: data that comes back
// has crossed the TLS tunnel.
class TestStealthTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void carriesDataOverTls();
    void serverDownClosesTheLocalConnection();
    void localPortTakenEndsAfterSuccess();

private:
    // Sends payload to the local end of the tunnel and returns what comes back before the
    // connection closes or the limit is reached.
    static QByteArray roundTrip(const QByteArray &payload);

    QString m_program;
    QString m_server;
};

namespace {

const quint16 localPort = 1194;
const quint16 echoPort = 7007;
const QString tlsService = QStringLiteral("tls");

} // namespace

void TestStealthTunnel::initTestCase()
{
    if (!TestSupport::Provider::active())
        QSKIP("Needs root: runs in network namespaces of the local test provider");
    QStandardPaths::setTestModeEnabled(true);
    m_program = qEnvironmentVariable("HALCYONIX_APP_DIR") + QStringLiteral("/stunnel/bin/stunnel");
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));
    m_server = TestSupport::Provider::providerAddress();
    QVERIFY(!m_server.isEmpty());
    QVERIFY(TestSupport::Provider::startEchoServer(QStringLiteral("echo"),
                                                   QStringLiteral("127.0.0.1"), {echoPort}));
}

void TestStealthTunnel::init()
{
    // Every test starts with the TLS server up.
    TestSupport::Provider::stopService(tlsService);
    QVERIFY(TestSupport::Provider::startStunnelServer(
        tlsService, 443, QStringLiteral("127.0.0.1:%1").arg(echoPort)));
}

void TestStealthTunnel::cleanupTestCase()
{
    if (!TestSupport::Provider::active())
        return;
    TestSupport::Provider::stopService(tlsService);
    TestSupport::Provider::stopService(QStringLiteral("echo"));
}

QByteArray TestStealthTunnel::roundTrip(const QByteArray &payload)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, localPort);
    if (!socket.waitForConnected(10000))
        return QByteArrayLiteral("<no connection: ") + socket.errorString().toUtf8() + '>';
    socket.write(payload);
    QByteArray received;
    // Bounded: at most 20 waits of 1 s without data.
    for (int idle = 0; received.size() < payload.size() && idle < 20;) {
        if (socket.waitForReadyRead(1000))
            received += socket.readAll();
        else if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        else
            ++idle;
    }
    received += socket.readAll();
    return received;
}

void TestStealthTunnel::carriesDataOverTls()
{
    Stunnel stunnel(m_program, Stunnel::defaultStartTimeLimitMs);
    QSignalSpy started(&stunnel, &Stunnel::started);
    QSignalSpy finished(&stunnel, &Stunnel::finished);
    QVERIFY(stunnel.start(m_server));
    QVERIFY(QFile::exists(Stunnel::configurationPath()));

    QTest::ignoreMessage(QtInfoMsg, "Stunnel: Configuration successful");
    QVERIFY(started.wait(10000));
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toBool(), true);
    QVERIFY(!QFile::exists(Stunnel::configurationPath()));

    const QByteArray payload = QByteArrayLiteral("through the stealth tunnel\n").repeated(1000);
    QCOMPARE(roundTrip(payload), payload);
    // The TLS server saw the client namespace's connection.
    const QString serverLog = TestSupport::Provider::serviceLog(tlsService);
    QVERIFY2(serverLog.contains(QStringLiteral("Service [tls] accepted connection from %1:")
                                    .arg(TestSupport::Provider::clientAddress())),
             qPrintable(serverLog));

    QTest::ignoreMessage(QtInfoMsg, "Stunnel: Stop process");
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression("^Stunnel: Process finished with exit code "));
    stunnel.stop();
    QCOMPARE(stunnel.findChild<QProcess *>()->state(), QProcess::NotRunning);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, localPort);
    QVERIFY(!socket.waitForConnected(10000));
    QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(started.count(), 1);
}

void TestStealthTunnel::serverDownClosesTheLocalConnection()
{
    QVERIFY(TestSupport::Provider::stopService(tlsService));

    // stunnel's configuration is local: it reports success before it ever contacts the
    // server. A dead server shows only when a client connects: the connection is closed.
    Stunnel stunnel(m_program, Stunnel::defaultStartTimeLimitMs);
    QSignalSpy started(&stunnel, &Stunnel::started);
    QVERIFY(stunnel.start(m_server));
    QVERIFY(started.wait(10000));
    QCOMPARE(started.at(0).at(0).toBool(), true);

    QCOMPARE(roundTrip(QByteArrayLiteral("anyone there?\n")), QByteArray());
    QCOMPARE(stunnel.findChild<QProcess *>()->state(), QProcess::Running);
}

void TestStealthTunnel::localPortTakenEndsAfterSuccess()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, localPort));

    // stunnel accepts its configuration, then cannot bind 127.0.0.1:1194 and ends.
    Stunnel stunnel(m_program, Stunnel::defaultStartTimeLimitMs);
    QSignalSpy started(&stunnel, &Stunnel::started);
    QSignalSpy finished(&stunnel, &Stunnel::finished);
    QVERIFY(stunnel.start(m_server));
    QTest::ignoreMessage(QtInfoMsg, "Stunnel: Process finished with exit code '1' and status '0'");
    QVERIFY(finished.wait(10000));
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toBool(), true);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!QFile::exists(Stunnel::configurationPath()));
}

HALCYONIX_E2E_MAIN(TestStealthTunnel)
#include "tst_stealthtunnel.moc"
