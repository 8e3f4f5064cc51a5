// The OpenVPN driver end to end: the real engine of the application folder, started by the
// real vpn-service, both in the client namespace of the local test provider, against OpenVPN
// servers of the provider (UDP, TCP, and TCP behind the stunnel of 443 for Stealth) that use
// the build's development PKI and check a test account.

#include "service/servicecontroller.h"
#include "support/engineprocesses.h"
#include "support/provider.h"
#include "vpn/openvpnclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>

using TestSupport::engineProcesses;

namespace {

// The account the test servers were started with in initTestCase; makeClient uses it for every
// client.
const QString testUser = QStringLiteral("tester");
// A backslash followed by a double quote: the escaping must carry both.
const QString testPassword = QStringLiteral("pa\\\"ss w0rd");
// Server ports per protocol, as picked by portOf: UDP for protocol 0, TCP for 1 and the stunnel
// front for 2.
constexpr quint16 udpPort = 88;
constexpr quint16 tcpPort = 3389;
constexpr quint16 stealthPort = 443;
// Each server's subnet number: the tests expect 10.8.<net>.2 as the client address and
// 10.8.<net>.1 as the server end and DNS server.
constexpr int udpNet = 1;
constexpr int tcpNet = 2;
// The port vpn-service is started with and ServiceController connects to.
constexpr quint16 servicePort = 16457;
// Limits in ms: connectMs for reaching Connected, and endMs for engines to end and for
// Disconnected to arrive.
constexpr int connectMs = 60000;
constexpr int endMs = 30000;

// Twenty connection attempts to port 9 of the address; true when each was answered (refused).
bool sendTraffic(const QString &address)
{
    // An attempt counts only if a refusal comes back through the tunnel; a timeout or any other
    // error ends the loop with false.
    for (int i = 0; i < 20; ++i) {
        QTcpSocket socket;
        QSignalSpy failed(&socket, &QTcpSocket::errorOccurred);
        socket.connectToHost(address, 9);
        if (!failed.wait(5000) || socket.error() != QAbstractSocket::ConnectionRefusedError)
            return false;
    }
    return true;
}

// Polls every 50 ms with qWait, which keeps processing events, so the driver's signals still reach
// the Recorder while waiting.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// TUN interfaces of this namespace.
QStringList tunnelInterfaces()
{
    QStringList names;
    const QStringList entries
        = QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        // Only TUN/TAP devices have a tun_flags file in sysfs, so other interfaces are left out of
        // the list.
        if (QFile::exists(QStringLiteral("/sys/class/net/%1/tun_flags").arg(name)))
            names.append(name);
    }
    return names;
}

// Everything a driver reports, in order.
class Recorder : public QObject
{
public:
    // Each signal appends to events as it arrives, so an event's index in events gives its order
    // among all reports.
    explicit Recorder(VpnClient *client)
    {
        connect(client, &VpnClient::connectionStateChanged, this,
                [this](ConnectionState::Id state, const QString &data, bool critical,
                       const QString &description) {
                    states.append(state);
                    // Entries look like "state Connecting '' -"; the tests match them by prefix or
                    // in full.
                    events.append(
                        QStringLiteral("state %1 '%2' %3")
                            .arg(ConnectionState::logName(state), data,
                                 critical ? QStringLiteral("critical") : QStringLiteral("-")));
                    // Every report carries its text twice.
                    if (description != data)
                        events.append(QStringLiteral("description differs: ") + description);
                    lastData = data;
                    lastCritical = critical;
                });
        connect(client, &VpnClient::assignedInternalIp, this, [this](const QString &ip) {
            assignedIp = ip;
            events.append(QStringLiteral("ip ") + ip);
        });
        connect(client, &VpnClient::dnsServerAddressesPushed, this,
                [this](const QString &ipv4, const QString &ipv6) {
                    dns = QStringList{ipv4, ipv6};
                    events.append(QStringLiteral("dns %1 '%2'").arg(ipv4, ipv6));
                });
        connect(client, &VpnClient::byteCountChanged, this,
                [this](qulonglong received, qulonglong sent) {
                    // Only the first count adds an event, so frequent updates don't flood the
                    // dump, while every count still goes into byteCounts.
                    if (byteCounts.isEmpty())
                        events.append(QStringLiteral("bytes"));
                    byteCounts.append({received, sent});
                });
    }

    // Returns the index of the first event starting with the prefix, or -1 if there is none.
    int indexOf(const QString &prefix) const
    {
        for (int i = 0; i < events.size(); ++i) {
            if (events.at(i).startsWith(prefix))
                return i;
        }
        return -1;
    }
    QString dump() const { return events.join(QStringLiteral(" | ")); }

    QList<int> states;
    QStringList events;
    QString lastData;
    bool lastCritical = false;
    QString assignedIp;
    QStringList dns;
    QList<QPair<qulonglong, qulonglong>> byteCounts;
};

} // namespace

class TestOpenVpnTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void connectAndDisconnect_data();
    void connectAndDisconnect();
    void wrongPassword();
    void engineKilled();
    void startErrors_data();
    void startErrors();
    void managementPortTaken();

private:
    // Builds a client for the local provider with IPv6 off; an empty folder means the application
    // folder from HALCYONIX_APP_DIR.
    std::unique_ptr<OpenVpnClient> makeClient(int protocol, const QString &password, bool reconnect,
                                              const QString &folder = QString());
    static quint16 portOf(int protocol);
    // Ends what a failed test left behind: the driver first, then any engine of ours.
    void endEngines();

    QString m_appDir;
    QString m_server;
    std::unique_ptr<ServiceController> m_controller;
    // Held as a member so that endEngines can end the client when a test fails halfway.
    std::unique_ptr<OpenVpnClient> m_client;
};

void TestOpenVpnTunnel::initTestCase()
{
    if (!TestSupport::Provider::active())
        QSKIP("Needs root: runs in network namespaces of the local test provider");
    QStandardPaths::setTestModeEnabled(true);
    m_appDir = qEnvironmentVariable("HALCYONIX_APP_DIR");
    QVERIFY(QFileInfo(m_appDir + QStringLiteral("/openvpn/bin/openvpn")).isExecutable());
    QVERIFY(QFileInfo(m_appDir + QStringLiteral("/vpn-service")).isExecutable());
    m_server = TestSupport::Provider::providerAddress();
    QVERIFY(!m_server.isEmpty());

    using TestSupport::Provider;
    QVERIFY(Provider::startOpenVpnServer(QStringLiteral("ovpn-udp"), QStringLiteral("udp"), udpPort,
                                         udpNet, testUser, testPassword));
    QVERIFY(Provider::startOpenVpnServer(QStringLiteral("ovpn-tcp"), QStringLiteral("tcp"), tcpPort,
                                         tcpNet, testUser, testPassword));
    QVERIFY(Provider::startStunnelServer(QStringLiteral("stealth"), stealthPort,
                                         QStringLiteral("%1:%2").arg(m_server).arg(tcpPort)));

    // The service runs in this namespace: the engine's management connection goes to this
    // namespace's loopback.
    QVERIFY(Provider::startService(
        QStringLiteral("vpn-service"), m_appDir + QStringLiteral("/vpn-service"),
        {QStringLiteral("--port"), QString::number(servicePort), QStringLiteral("--log-file"),
         Provider::stateDir() + QStringLiteral("/vpn-service-file.log"),
         QStringLiteral("--foreground")},
        QStringLiteral("client")));
    QVERIFY(Provider::waitForTcp(servicePort, QStringLiteral("client")));

    m_controller = std::make_unique<ServiceController>(true, nullptr, servicePort);
    QSignalSpy connected(m_controller.get(), &ServiceController::connected);
    QVERIFY(connected.wait(10000));
}

void TestOpenVpnTunnel::cleanup()
{
    // Runs after every test, passed or failed, so no engine carries over to the next one.
    endEngines();
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << TestSupport::Provider::serviceLog(QStringLiteral("vpn-service"));
        // Only the last 3000 characters of the UDP server's log are printed.
        qWarning().noquote()
            << TestSupport::Provider::serviceLog(QStringLiteral("ovpn-udp")).right(3000);
    }
}

void TestOpenVpnTunnel::cleanupTestCase()
{
    if (!TestSupport::Provider::active())
        return;
    endEngines();
    m_controller.reset();
    // The run's namespaces, with every server and the service, go when the tests end.
}

void TestOpenVpnTunnel::endEngines()
{
    // Destroying the client first gives it the chance to end its engine; only engines still alive
    // after endMs get SIGKILL.
    m_client.reset();
    if (!waitUntil([] { return engineProcesses().isEmpty(); }, endMs)) {
        for (const qint64 pid : engineProcesses())
            ::kill(pid_t(pid), SIGKILL);
    }
}

quint16 TestOpenVpnTunnel::portOf(int protocol)
{
    // 0 is UDP, 1 is TCP, and any other value is Stealth.
    return protocol == 0 ? udpPort : protocol == 1 ? tcpPort : stealthPort;
}

std::unique_ptr<OpenVpnClient> TestOpenVpnTunnel::makeClient(int protocol, const QString &password,
                                                             bool reconnect, const QString &folder)
{
    OpenVpnClient::Setup setup;
    setup.applicationFolder = folder.isEmpty() ? m_appDir : folder;
    auto client = std::make_unique<OpenVpnClient>(setup);
    ConnectionData data;
    data.userName = testUser;
    data.password = password;
    data.server = m_server;
    data.protocol = protocol;
    data.port = portOf(protocol);
    data.reconnectOnError = reconnect;
    // With IPv6 off, the IPv6 DNS server is expected to come back empty.
    data.ipv6Enabled = false;
    client->setConnectionData(data);
    return client;
}

void TestOpenVpnTunnel::connectAndDisconnect_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("net");
    QTest::newRow("OpenVPN (UDP)") << 0 << udpNet;
    QTest::newRow("OpenVPN (TCP)") << 1 << tcpNet;
    QTest::newRow("Stealth") << 2 << tcpNet;
}

void TestOpenVpnTunnel::connectAndDisconnect()
{
    QFETCH(int, protocol);
    QFETCH(int, net);

    // Taken before starting, so the tunnel's own interface shows up as exactly one more.
    const QStringList interfacesBefore = tunnelInterfaces();
    m_client = makeClient(protocol, testPassword, true);
    Recorder recorder(m_client.get());
    QVERIFY(m_client->startTunnel());

    QVERIFY2(
        waitUntil([&] { return recorder.states.contains(ConnectionState::Connected); }, connectMs),
        qPrintable(recorder.dump()));
    // Connecting, then the tunnel address and the DNS servers (in the engine's order: the
    // pushed options come before the address is set), then Connected.
    const int connecting = recorder.indexOf(QStringLiteral("state Connecting"));
    const int ip = recorder.indexOf(QStringLiteral("ip "));
    const int dns = recorder.indexOf(QStringLiteral("dns "));
    const int connected = recorder.indexOf(QStringLiteral("state Connected"));
    // indexOf gives -1 for a missing event, so these comparisons also require that all four events
    // were reported, with Connecting first.
    QVERIFY2(connecting == 0 && ip > connecting && dns > connecting && ip < connected
                 && dns < connected,
             qPrintable(recorder.dump()));
    QCOMPARE(recorder.assignedIp, QStringLiteral("10.8.%1.2").arg(net));
    // IPv6 is off: its DNS server is reported empty.
    QCOMPARE(recorder.dns, (QStringList{QStringLiteral("10.8.%1.1").arg(net), QString()}));

    const QStringList interfacesUp = tunnelInterfaces();
    QCOMPARE(interfacesUp.size(), interfacesBefore.size() + 1);
    QCOMPARE(engineProcesses().size(), 1);

    // Traffic through the tunnel to the server's end of it: connection attempts to a closed
    // port, each a packet out and a reset back. The counters follow.
    const QString serverEnd = QStringLiteral("10.8.%1.1").arg(net);
    QVERIFY2(sendTraffic(serverEnd), qPrintable(recorder.dump()));
    QVERIFY2(waitUntil([&] { return !recorder.byteCounts.isEmpty(); }, 40000),
             qPrintable(recorder.dump()));
    // A copy of the latest counts; the next wait needs both received and sent to grow past it.
    const auto first = recorder.byteCounts.last();
    QVERIFY(sendTraffic(serverEnd));
    QVERIFY2(waitUntil(
                 [&] {
                     const auto last = recorder.byteCounts.last();
                     return last.first > first.first && last.second > first.second;
                 },
                 40000),
             qPrintable(recorder.dump()));

    QVERIFY(m_client->stopTunnel());
    // stopTunnel is expected to report Disconnecting before it returns.
    QCOMPARE(recorder.states.last(), int(ConnectionState::Disconnecting));
    QVERIFY2(
        waitUntil([&] { return recorder.states.last() == ConnectionState::Disconnected; }, endMs),
        qPrintable(recorder.dump()));
    // A Disconnected state after a requested stop carries no text.
    QCOMPARE(recorder.lastData, QString());
    QVERIFY(waitUntil([] { return engineProcesses().isEmpty(); }, endMs));
    QCOMPARE(tunnelInterfaces(), interfacesBefore);
    // A stop was asked for: no reconnection, though it is on.
    QTest::qWait(500);
    // Half a second has passed, which gives a wrong reconnection time to appear.
    QVERIFY(!recorder.states.contains(ConnectionState::Reconnecting));
}

void TestOpenVpnTunnel::wrongPassword()
{
    m_client = makeClient(0, QStringLiteral("wrong"), true);
    Recorder recorder(m_client.get());
    QVERIFY(m_client->startTunnel());

    QVERIFY2(waitUntil([&] { return recorder.states.contains(ConnectionState::Error); }, connectMs),
             qPrintable(recorder.dump()));
    // The error must carry the authentication text and be marked critical.
    QCOMPARE(recorder.events.at(recorder.indexOf(QStringLiteral("state Error"))),
             QStringLiteral("state Error 'Error: Wrong Username/Password' critical"));
    QVERIFY(!recorder.states.contains(ConnectionState::Connected));

    // The engine gives up by itself; no reconnection follows.
    QVERIFY(waitUntil([] { return engineProcesses().isEmpty(); }, endMs));
    QVERIFY2(
        waitUntil([&] { return recorder.states.last() == ConnectionState::Disconnected; }, endMs),
        qPrintable(recorder.dump()));
    // Gives a reconnection time to show up if the driver started one.
    QTest::qWait(1500);
    QVERIFY2(!recorder.states.contains(ConnectionState::Reconnecting), qPrintable(recorder.dump()));
    QVERIFY(engineProcesses().isEmpty());
}

void TestOpenVpnTunnel::engineKilled()
{
    const QStringList interfacesBefore = tunnelInterfaces();
    m_client = makeClient(0, testPassword, true);
    Recorder recorder(m_client.get());
    QVERIFY(m_client->startTunnel());
    QVERIFY2(
        waitUntil([&] { return recorder.states.contains(ConnectionState::Connected); }, connectMs),
        qPrintable(recorder.dump()));

    const QList<qint64> engines = engineProcesses();
    QCOMPARE(engines.size(), 1);
    // SIGKILL gives the engine no chance to shut down, so the driver sees a crash.
    QCOMPARE(::kill(pid_t(engines.first()), SIGKILL), 0);

    QVERIFY2(
        waitUntil([&] { return recorder.states.last() == ConnectionState::Reconnecting; }, endMs),
        qPrintable(recorder.dump()));
    // Connecting comes first, so the Disconnected state from the crash has an index above 0.
    const int disconnected = recorder.indexOf(QStringLiteral("state Disconnected"));
    QVERIFY(disconnected > 0);
    QCOMPARE(recorder.events.at(disconnected), QStringLiteral("state Disconnected 'CrashExit' -"));
    QCOMPARE(recorder.events.last(), QStringLiteral("state Reconnecting '' critical"));
    // The tunnel interface and the engine are expected to be gone at this point, while the state
    // is still Reconnecting.
    QCOMPARE(tunnelInterfaces(), interfacesBefore);
    QVERIFY(engineProcesses().isEmpty());
}

void TestOpenVpnTunnel::startErrors_data()
{
    QTest::addColumn<bool>("emptyServer");
    QTest::addColumn<bool>("withEngine");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty server") << true << true << "OpenVPN server is empty!";
    QTest::newRow("missing executable")
        << false << false << "OpenVPN executable '%1' does not exists";
}

void TestOpenVpnTunnel::startErrors()
{
    QFETCH(bool, emptyServer);
    QFETCH(bool, withEngine);
    QFETCH(QString, text);

    QTemporaryDir emptyFolder;
    // The missing-executable row points the client at an empty temporary folder instead of the
    // application folder.
    m_client = makeClient(1, testPassword, true, withEngine ? QString() : emptyFolder.path());
    if (emptyServer) {
        // Fresh data with no server replaces what makeClient set.
        ConnectionData data;
        data.userName = testUser;
        data.password = testPassword;
        data.protocol = 1;
        data.port = tcpPort;
        m_client->setConnectionData(data);
    }
    Recorder recorder(m_client.get());
    // Both errors are found before any engine starts: startTunnel returns false, and Error is the
    // only state, not marked critical.
    QVERIFY(!m_client->startTunnel());
    QCOMPARE(recorder.states, QList<int>{ConnectionState::Error});
    QCOMPARE(recorder.lastData,
             text.contains(QStringLiteral("%1")) ? text.arg(m_client->executablePath()) : text);
    QCOMPARE(recorder.lastCritical, false);
    QTest::qWait(500);
    QVERIFY(engineProcesses().isEmpty());
}

void TestOpenVpnTunnel::managementPortTaken()
{
    QTcpServer occupier;
    // Taking the default management port on loopback first leaves the driver without that port.
    QVERIFY(occupier.listen(QHostAddress::LocalHost, OpenVpnClient::defaultManagementPort));

    m_client = makeClient(0, testPassword, true);
    Recorder recorder(m_client.get());
    // startTunnel still returns true here; the error comes only as a state report.
    QVERIFY(m_client->startTunnel());
    // At once, not after a time limit: the engine is not started.
    QCOMPARE(recorder.states, QList<int>{ConnectionState::Error});
    QCOMPARE(recorder.lastData, QStringLiteral("OpenVPN management port 61973 is not available"));
    QTest::qWait(1000);
    QVERIFY(engineProcesses().isEmpty());
    // No pending connection means nothing tried to reach the occupier.
    QVERIFY(!occupier.hasPendingConnections());

    // Free again: the next attempt connects.
    occupier.close();
    // Replacing m_client destroys the first client before the second one starts.
    m_client = makeClient(0, testPassword, true);
    Recorder second(m_client.get());
    QVERIFY(m_client->startTunnel());
    QVERIFY2(
        waitUntil([&] { return second.states.contains(ConnectionState::Connected); }, connectMs),
        qPrintable(second.dump()));
}

HALCYONIX_E2E_MAIN(TestOpenVpnTunnel)
#include "tst_openvpntunnel.moc"
