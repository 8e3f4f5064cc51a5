// The OpenVPN driver against stand-ins: a fake companion service (WebSocket) and a fake engine
// that connects to the management listener and speaks OpenVPN's side of the dialogue. The
// real engine is exercised by tests/e2e/tst_openvpnclient.cpp.

#include "service/fakeservice.h"
#include "service/servicecontroller.h"
#include "vpn/openvpnclient.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The default timeout for every wait in this file that expects something to happen; waits that
// expect nothing use shorter fixed times of 500, 300 or 200 ms.
constexpr int waitMs = 10000;

// OpenVPN's end of the management connection. Everything runs on the test's event loop,
// which the driver shares.
class FakeEngine : public QObject
{
public:
    FakeEngine()
    {
        // Every byte the driver writes is appended to received and never removed, so waitFor also
        // matches text that an earlier wait already saw.
        connect(&m_socket, &QTcpSocket::readyRead, this,
                [this] { received += m_socket.readAll(); });
    }
    bool connectTo(quint16 port)
    {
        // The connection is made asynchronously; isConnected covers a connection that completed
        // before the spy existed, and the spy waits for the rest.
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QSignalSpy connected(&m_socket, &QTcpSocket::connected);
        return isConnected() || connected.wait(waitMs);
    }
    void send(const QByteArray &line)
    {
        // flush writes the buffered bytes at once, so each send is already out before the test
        // starts waiting on the driver's reaction.
        m_socket.write(line);
        m_socket.flush();
    }
    // Waits until the received bytes hold text.
    bool waitFor(const QByteArray &text, int timeoutMs = waitMs)
    {
        // The wait polls every 20 ms with qWait, which runs the shared event loop so that both the
        // driver and the readyRead handler make progress; it returns false once more than
        // timeoutMs has elapsed.
        QElapsedTimer timer;
        timer.start();
        while (!received.contains(text)) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QTest::qWait(20);
        }
        return true;
    }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // Everything the driver sent over the management connection, in order, including the answer to
    // the greeting that connectEngine waits for.
    QByteArray received;

private:
    QTcpSocket m_socket;
};

quint16 freePort()
{
    // Listening on port 0 lets the system pick a free port; probe is destroyed on return, which
    // frees the port for the driver's listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The quoted arguments of a "start:" command.
QStringList startArguments(const QString &command)
{
    // Captures each double-quoted run; for example, start: "/a/openvpn" "--config" "/t/c.ovpn"
    // yields the three texts without their quotes. The pattern is static, so it is built only
    // once.
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    QStringList arguments;
    auto it = quoted.globalMatch(command);
    while (it.hasNext())
        arguments.append(it.next().captured(1));
    return arguments;
}

// One connectionStateChanged emission, reduced to its first three arguments; the fourth argument,
// which startErrors reads directly, is not kept.
struct StateReport
{
    int state;
    QString additionalData;
    bool critical;
};

// Keeps the order of emissions, so at(0) is the first state reported after the spy was made.
QList<StateReport> reports(const QSignalSpy &spy)
{
    QList<StateReport> list;
    for (const QList<QVariant> &arguments : spy)
        list.append(
            {arguments.at(0).toInt(), arguments.at(1).toString(), arguments.at(2).toBool()});
    return list;
}

} // namespace

class TestOpenVpnClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void paths();
    void fillConfig_data();
    void fillConfig();
    void unknownProtocol();
    void startErrors_data();
    void startErrors();
    void startCommand();
    void dialogue_data();
    void dialogue();
    void wrongCredentials();
    void credentialsWithLineBreak();
    void pushReplyWithoutIpv6();
    void secondAssignIpIgnored();
    void lineInPieces();
    void malformedByteCount();
    void refusedPeer();
    void engineEnd_data();
    void engineEnd();
    void endWhenDisconnected();
    void refusedStart();
    void stopWithoutManagement();
    void exitWaitTimeout();
    void stealthStopBeforeStunnel();
    void managementPortTaken();
    void earlierEngineEndIgnored();

private:
    std::unique_ptr<OpenVpnClient> makeClient(int protocol, bool reconnect = false,
                                              bool ipv6 = false);
    // Starts the driver (protocol 0 or 1) and connects the fake engine; the driver has sent
    // the greeting's answer.
    bool connectEngine(OpenVpnClient &client, FakeEngine &engine);
    // Finds the first recorded message that starts with prefix and removes it, so a second wait
    // with the same prefix finds the next such message; startCommand relies on this for its two
    // start messages.
    bool waitForServiceMessage(const QString &prefix, QString *message = nullptr,
                               int timeoutMs = waitMs);
    // True when no message with the prefix comes within a short while.
    bool noServiceMessage(const QString &prefix)
    {
        return !waitForServiceMessage(prefix, nullptr, 500);
    }
    // Sends the event text through the fake service to the controller; the events in this file
    // take the form started: or finished: followed by three comma-separated fields.
    void sendServiceEvent(const QString &event);
    // A stand-in process named like the engine, so that the driver's process check finds one.
    bool startStandInEngine();

    // Created once in initTestCase and shared by all tests as the driver's application folder.
    QTemporaryDir m_appDir;
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<ServiceController> m_controller;
    std::unique_ptr<QProcess> m_standIn;
    // Picked anew by init for each test, so no test inherits a listener from the one before.
    quint16 m_managementPort = 0;
};

void TestOpenVpnClient::initTestCase()
{
    // QStandardPaths test mode redirects the standard locations to test folders, so the logs and
    // configuration written in this run stay away from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_appDir.isValid());
    // The application folder's engine: a copy of sleep, run as a stand-in where needed.
    QVERIFY(QDir().mkpath(m_appDir.filePath(QStringLiteral("openvpn/bin"))));
    // The copy carries the engine's name at the engine's path, so the driver's existence check
    // passes, and when started by startStandInEngine it shows up as a process named openvpn.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"),
                        m_appDir.filePath(QStringLiteral("openvpn/bin/openvpn"))));
}

void TestOpenVpnClient::init()
{
    m_service = std::make_unique<FakeService>();
    QVERIFY(m_service->listen());
    // The spy exists before the controller is made, so the controller's connection to the service
    // cannot be missed.
    QSignalSpy connected(m_service.get(), &FakeService::clientConnected);
    m_controller = std::make_unique<ServiceController>(true, nullptr, m_service->port());
    QVERIFY(connected.wait(waitMs));
    QVERIFY(waitForServiceMessage(QStringLiteral("init: connection")));
    // The greeting and any other start-up messages are dropped here, so each test sees only the
    // messages its own actions cause.
    m_service->messages.clear();
    m_managementPort = freePort();
}

void TestOpenVpnClient::cleanup()
{
    // The copied sleep process is killed and reaped before the controller and then the service are
    // destroyed.
    if (m_standIn) {
        m_standIn->kill();
        m_standIn->waitForFinished(waitMs);
        m_standIn.reset();
    }
    m_controller.reset();
    m_service.reset();
}

std::unique_ptr<OpenVpnClient> TestOpenVpnClient::makeClient(int protocol, bool reconnect,
                                                             bool ipv6)
{
    OpenVpnClient::Setup setup;
    setup.applicationFolder = m_appDir.path();
    setup.managementPort = m_managementPort;
    // Accepts every connecting socket, so the fake engine, which runs in this test process, is
    // never dropped; refusedPeer installs its own check instead.
    setup.peerCheck = [](const QTcpSocket &) { return true; };
    auto client = std::make_unique<OpenVpnClient>(setup);
    ConnectionData data;
    data.userName = QStringLiteral("alice");
    // In C++ this literal is the six characters pa\"ss; dialogue checks how the driver escapes
    // them.
    data.password = QStringLiteral("pa\\\"ss");
    data.server = QStringLiteral("10.213.0.2");
    data.protocol = protocol;
    data.port = 1194;
    data.reconnectOnError = reconnect;
    data.ipv6Enabled = ipv6;
    client->setConnectionData(data);
    return client;
}

bool TestOpenVpnClient::waitForServiceMessage(const QString &prefix, QString *message,
                                              int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        for (int i = 0; i < m_service->messages.size(); ++i) {
            if (m_service->messages.at(i).startsWith(prefix)) {
                if (message)
                    *message = m_service->messages.at(i);
                m_service->messages.removeAt(i);
                return true;
            }
        }
        if (timer.elapsed() > timeoutMs)
            return false;
        // A fresh spy each round: the wait returns as soon as a message arrives, or after 100 ms,
        // and then the list is scanned again.
        QSignalSpy spy(m_service.get(), &FakeService::messageReceived);
        spy.wait(100);
    }
}

void TestOpenVpnClient::sendServiceEvent(const QString &event)
{
    m_service->send(event);
}

bool TestOpenVpnClient::startStandInEngine()
{
    m_standIn = std::make_unique<QProcess>();
    // Runs the copied sleep with 60, so a process named like the engine exists for up to 60 s, or
    // until cleanup kills it.
    m_standIn->start(m_appDir.filePath(QStringLiteral("openvpn/bin/openvpn")),
                     {QStringLiteral("60")});
    return m_standIn->waitForStarted(waitMs);
}

bool TestOpenVpnClient::connectEngine(OpenVpnClient &client, FakeEngine &engine)
{
    // The steps stop at the first failure and report it as false, so the QVERIFY in the caller
    // fails at the call.
    if (!client.startTunnel())
        return false;
    // The prefix includes the engine's full path, so the network-tool start that can come first
    // (see startCommand) is not consumed here and stays in the list.
    if (!waitForServiceMessage(QStringLiteral("start: \"") + m_appDir.path()
                               + QStringLiteral("/openvpn/bin/openvpn\"")))
        return false;
    // Answers the driver's start request as the service would; the driver's management listener is
    // expected to be open by the time the engine connects.
    sendServiceEvent(QStringLiteral("started:1,0,openvpn"));
    if (!engine.connectTo(m_managementPort))
        return false;
    engine.send(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\n");
    // The driver's answer to the greeting is the pair of commands state on and log on, sent in
    // that order.
    return engine.waitFor("state on\nlog on\n");
}

void TestOpenVpnClient::paths()
{
    auto client = makeClient(0);
    QCOMPARE(client->processName(), QStringLiteral("openvpn"));
    QCOMPARE(client->executablePath(), m_appDir.path() + QStringLiteral("/openvpn/bin/openvpn"));
    QCOMPARE(client->configTemplatePath(), QStringLiteral(":/resources/config/general.ovpn"));
    QVERIFY(client->supportsKillSwitch());
    // Before prepareConfigFile has run there is no configuration file, so the path is empty.
    QVERIFY(client->configFilePath().isEmpty());

    // A client made without Setup takes the running application's own folder, not the test folder.
    OpenVpnClient product;
    QCOMPARE(product.objectName(), QStringLiteral("OpenVpnClient"));
    QCOMPARE(product.executablePath(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn/bin/openvpn"));
}

void TestOpenVpnClient::fillConfig_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QStringList>("additional");

    // The lines expected for every protocol; UDP adds the replay lines, and with IPv6 off the
    // three pull-filter lines come last.
    const QStringList common{"verb 3", "register-dns", "dhcp-renew", "block-outside-dns"};
    const QStringList udp{"mute-replay-warnings", "replay-window 256"};
    const QStringList noIpv6{"pull-filter ignore ifconfig-ipv6", "pull-filter ignore route-ipv6",
                             "pull-filter ignore 'redirect-gateway ipv6'"};
    QTest::newRow("UDP, no IPv6") << 0 << false << "remote 10.213.0.2 1194 udp"
                                  << common + udp + noIpv6;
    QTest::newRow("UDP, IPv6") << 0 << true << "remote 10.213.0.2 1194 udp" << common + udp;
    QTest::newRow("TCP, no IPv6") << 1 << false << "remote 10.213.0.2 1194 tcp" << common + noIpv6;
    QTest::newRow("TCP, IPv6") << 1 << true << "remote 10.213.0.2 1194 tcp" << common;
    // Protocol 2 points the remote at the loopback address on port 1194 over tcp, not at the
    // server.
    QTest::newRow("Stealth, no IPv6")
        << 2 << false << "remote 127.0.0.1 1194 tcp" << common + noIpv6;
}

void TestOpenVpnClient::fillConfig()
{
    QFETCH(int, protocol);
    QFETCH(bool, ipv6);
    QFETCH(QString, remote);
    QFETCH(QStringList, additional);

    auto client = makeClient(protocol, false, ipv6);
    QVERIFY(client->prepareConfigFile());
    QFile file(client->configFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    // No template placeholder may survive the filling.
    QVERIFY(!text.contains(QLatin1Char('<') + QStringLiteral("ADDITIONAL_DATA>")));
    QVERIFY(!text.contains(QStringLiteral("<SERVER>")));

    // The configuration is written with CRLF line ends, which is why it is split on \r\n.
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    QVERIFY(lines.contains(remote));
    const int first = lines.indexOf(QStringLiteral("verb 3"));
    QVERIFY(first > 0);
    // The additional block must be exactly these lines, in this order, followed by two empty lines
    // and the tls-crypt opening tag. For UDP without IPv6 that is 4 + 2 + 3 = 9 lines, and 12
    // lines are compared.
    QCOMPARE(lines.mid(first, additional.size() + 3),
             (additional + QStringList{"", "", "<tls-crypt>"}));
    // The line just before the block names the three options that the engine may not know.
    QCOMPARE(lines.at(first - 1),
             QStringLiteral("ignore-unknown-option register-dns dhcp-renew block-outside-dns"));
}

void TestOpenVpnClient::unknownProtocol()
{
    // Protocol 5 has no template, so no configuration can be prepared, yet startTunnel still
    // returns true.
    auto client = makeClient(5);
    QVERIFY(client->configTemplatePath().isEmpty());
    QVERIFY(!client->prepareConfigFile());
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);
    QVERIFY(client->startTunnel());
    // No configuration, no engine, no report.
    QVERIFY(noServiceMessage(QStringLiteral("start: \"") + m_appDir.path()));
    QCOMPARE(states.count(), 0);
}

void TestOpenVpnClient::startErrors_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("withExecutable");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty server") << "" << true << "OpenVPN server is empty!";
    QTest::newRow("missing executable")
        << "10.213.0.2" << false << "OpenVPN executable '%1' does not exists";
    // A server value containing a line break is rejected as a whole, so no second configuration
    // line can come in through it.
    QTest::newRow("server with a second line")
        << "10.0.0.1\nup /bin/sh" << true
        << "OpenVPN server '10.0.0.1\nup /bin/sh' is not a valid address";
}

void TestOpenVpnClient::startErrors()
{
    QFETCH(QString, server);
    QFETCH(bool, withExecutable);
    QFETCH(QString, text);

    QTemporaryDir emptyFolder;
    OpenVpnClient::Setup setup;
    // The missing-executable row points the driver at an empty folder, so the engine path does not
    // exist.
    setup.applicationFolder = withExecutable ? m_appDir.path() : emptyFolder.path();
    setup.managementPort = m_managementPort;
    OpenVpnClient client(setup);
    ConnectionData data;
    data.server = server;
    data.protocol = 1;
    data.port = 443;
    client.setConnectionData(data);

    QSignalSpy states(&client, &VpnClient::connectionStateChanged);
    QVERIFY(!client.startTunnel());
    QCOMPARE(states.count(), 1);
    // %1 stands for the executable path, for example the empty folder's path followed by
    // /openvpn/bin/openvpn.
    const QString expected
        = text.contains(QStringLiteral("%1")) ? text.arg(client.executablePath()) : text;
    QCOMPARE(states.at(0).at(0).toInt(), int(ConnectionState::Error));
    QCOMPARE(states.at(0).at(1).toString(), expected);
    QCOMPARE(states.at(0).at(2).toBool(), false);
    // The fourth signal argument carries the same text as the second.
    QCOMPARE(states.at(0).at(3).toString(), expected);
    QVERIFY(noServiceMessage(QStringLiteral("start: \"") + setup.applicationFolder
                             + QStringLiteral("/openvpn")));
}

void TestOpenVpnClient::startCommand()
{
    auto client = makeClient(1, false, false);
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);
    QVERIFY(client->startTunnel());

    // IPv6 is switched first, then the engine is started.
    QString command;
    QVERIFY(waitForServiceMessage(QStringLiteral("start: \""), &command));
    // With IPv6 off, network-tool is first started with --ipv6 disable; that message is removed
    // here, so the next wait finds the engine's.
    QCOMPARE(startArguments(command).mid(1), (QStringList{"--ipv6", "disable"}));
    QVERIFY(startArguments(command).at(0).endsWith(QStringLiteral("/network-tool")));

    QVERIFY(waitForServiceMessage(QStringLiteral("start: \""), &command));
    const QStringList arguments = startArguments(command);
    // Ten arguments: the executable, --config and its path, the six management flags, and the log
    // file.
    QCOMPARE(arguments.size(), 10);
    QCOMPARE(arguments.at(0), client->executablePath());
    QCOMPARE(arguments.at(1), QStringLiteral("--config"));
    QCOMPARE(arguments.at(2), client->configFilePath());
    QVERIFY(QFile::exists(arguments.at(2)));
    QCOMPARE(arguments.mid(3, 6),
             (QStringList{"--management", "127.0.0.1", QString::number(m_managementPort),
                          "--management-query-passwords", "--management-client", "--log-append"}));
    // The engine's log file beside this run's log file, prepared before the start.
    QVERIFY(arguments.at(9).endsWith(QStringLiteral(".log")));
    QVERIFY(arguments.at(9).contains(QStringLiteral("-vpn")));
    QVERIFY(QFile::exists(arguments.at(9)));

    // Only Connecting has been reported; the rest waits for the engine.
    QCOMPARE(states.count(), 1);
    QCOMPARE(states.at(0).at(0).toInt(), int(ConnectionState::Connecting));
}

void TestOpenVpnClient::dialogue_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QString>("greeting");
    // Greetings naming management interface versions 5 and 3 must both be accepted.
    QTest::newRow("UDP, OpenVPN 2.6 greeting")
        << 0 << false
        << ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info";
    QTest::newRow("TCP with IPv6, version 3 greeting")
        << 1 << true << ">INFO:OpenVPN Management Interface Version 3 -- type 'help' for more info";
}

void TestOpenVpnClient::dialogue()
{
    QFETCH(int, protocol);
    QFETCH(bool, ipv6);
    QFETCH(QString, greeting);

    auto client = makeClient(protocol, true, ipv6);
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);
    QSignalSpy assigned(client.get(), &VpnClient::assignedInternalIp);
    QSignalSpy dns(client.get(), &VpnClient::dnsServerAddressesPushed);
    QSignalSpy bytes(client.get(), &VpnClient::byteCountChanged);

    QVERIFY(client->startTunnel());
    QVERIFY(waitForServiceMessage(QStringLiteral("start: \"") + client->executablePath()));
    sendServiceEvent(QStringLiteral("started:1,0,openvpn"));
    FakeEngine engine;
    QVERIFY(engine.connectTo(m_managementPort));
    engine.send(greeting.toUtf8() + "\n");
    QVERIFY(engine.waitFor("state on\nlog on\n"));

    // The driver sends the username first and sends the password only after the engine's SUCCESS
    // answer to it.
    engine.send(">PASSWORD:Need 'Auth' username/password\n");
    QVERIFY(engine.waitFor("username 'Auth' alice\n"));
    engine.send("SUCCESS: 'Auth' username entered, but not yet verified\n");
    // Backslash and double quote: two backslashes, a backslash and the quote.
    QVERIFY(engine.waitFor("password 'Auth' \"pa\\\\\\\"ss\"\n"));
    engine.send("SUCCESS: 'Auth' password entered, but not yet verified\n");

    engine.send(">LOG:1797308069,,PUSH: Received control message: 'PUSH_REPLY,compress lz4-v2,"
                "dhcp-option DNS 10.8.0.1,dhcp-option DNS fd00:8::1,route-gateway 10.8.0.1,"
                "ifconfig 10.8.0.2 255.255.255.0,peer-id 0,cipher AES-256-GCM'\n"
                ">LOG:1797308069,,MANAGEMENT: >STATE:1797308069,ASSIGN_IP,,10.8.0.99,,,,\n"
                ">STATE:1797308069,ASSIGN_IP,,10.8.0.2,,,,\n"
                ">LOG:1797308069,,MANAGEMENT: >STATE:1797308069,CONNECTED,SUCCESS,10.8.0.2,,\n");
    // Also accepts an emission that was recorded before the wait began.
    QVERIFY(dns.wait(waitMs) || dns.count() == 1);
    QTRY_COMPARE_WITH_TIMEOUT(assigned.count(), 1, waitMs);
    QCOMPARE(assigned.at(0).at(0).toString(), QStringLiteral("10.8.0.2"));
    QCOMPARE(dns.count(), 1);
    QCOMPARE(dns.at(0).at(0).toString(), QStringLiteral("10.8.0.1"));
    // The pushed IPv6 DNS server is passed on only when IPv6 is on; otherwise the second argument
    // is empty.
    QCOMPARE(dns.at(0).at(1).toString(), ipv6 ? QStringLiteral("fd00:8::1") : QString());
    // The copy of the state line in the log changed nothing.
    QCOMPARE(reports(states).size(), 1);

    // A real CONNECTED state makes the driver ask for byte counts every second and report
    // Connected as the second state.
    engine.send(">STATE:1797308069,CONNECTED,SUCCESS,10.8.0.2,10.213.0.2,1194,,\n");
    QVERIFY(engine.waitFor("bytecount 1\n"));
    QTRY_COMPARE_WITH_TIMEOUT(states.count(), 2, waitMs);
    QCOMPARE(reports(states).at(1).state, int(ConnectionState::Connected));

    engine.send(">BYTECOUNT:1024,2048\n");
    QVERIFY(bytes.wait(waitMs));
    QCOMPARE(bytes.at(0).at(0).toULongLong(), 1024ULL);
    QCOMPARE(bytes.at(0).at(1).toULongLong(), 2048ULL);

    // Stop: the engine is asked to end through the management interface.
    QVERIFY(startStandInEngine());
    QVERIFY(client->stopTunnel());
    // The stop command ends in CRLF, while the driver's other commands here end in a bare \n.
    QVERIFY(engine.waitFor("signal SIGTERM\r\n"));
    QCOMPARE(reports(states).last().state, int(ConnectionState::Disconnecting));
    engine.send(">STATE:1797308070,EXITING,SIGTERM,,,,,\n");
    sendServiceEvent(QStringLiteral("finished:1,0,openvpn"));
    QTRY_COMPARE_WITH_TIMEOUT(reports(states).last().state, int(ConnectionState::Disconnected),
                              waitMs);
    QCOMPARE(reports(states).last().additionalData, QString());
    // A stop asked for: no reconnection although it is on; the configuration file is gone.
    QCOMPARE(states.count(), 4);
    QVERIFY(client->configFilePath().isEmpty());
    // The engine ended through the management interface, so no kill was sent.
    QVERIFY(noServiceMessage(QStringLiteral("start: <kill openvpn>")));
}

void TestOpenVpnClient::wrongCredentials()
{
    auto client = makeClient(0, true);
    FakeEngine engine;
    QVERIFY(connectEngine(*client, engine));
    // The spy is made after the connection, so at(0) is the first state reported after the
    // failure.
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);

    engine.send(">PASSWORD:Need 'Auth' username/password\n");
    QVERIFY(engine.waitFor("username 'Auth' alice\n"));
    engine.send("SUCCESS: 'Auth' username entered, but not yet verified\n");
    QVERIFY(engine.waitFor("password 'Auth' "));
    // The SUCCESS answer, the failed verification and the EXITING state arrive in a single write.
    engine.send("SUCCESS: 'Auth' password entered, but not yet verified\n"
                ">PASSWORD:Verification Failed: 'Auth'\n"
                ">STATE:1797308060,EXITING,auth-failure,,,,,\n");
    QVERIFY(states.wait(waitMs));
    QCOMPARE(reports(states).at(0).state, int(ConnectionState::Error));
    QCOMPARE(reports(states).at(0).additionalData,
             QStringLiteral("Error: Wrong Username/Password"));
    QCOMPARE(reports(states).at(0).critical, true);

    // The engine ends by itself; reconnection was switched off by the failure.
    sendServiceEvent(QStringLiteral("finished:1,0,openvpn"));
    QTRY_COMPARE_WITH_TIMEOUT(states.count(), 2, waitMs);
    QCOMPARE(reports(states).at(1).state, int(ConnectionState::Disconnected));
    // The 200 ms pause shows that no Reconnecting follows.
    QTest::qWait(200);
    QCOMPARE(states.count(), 2);
}

void TestOpenVpnClient::credentialsWithLineBreak()
{
    auto client = makeClient(0, true);
    ConnectionData data;
    // A line break in the name would end the username command and begin another one, so the driver
    // must report a critical Error and never send the username.
    data.userName = QStringLiteral("alice\nsignal SIGTERM");
    data.password = QStringLiteral("x");
    data.server = QStringLiteral("10.213.0.2");
    data.port = 1194;
    data.reconnectOnError = true;
    client->setConnectionData(data);
    FakeEngine engine;
    QVERIFY(connectEngine(*client, engine));
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);

    engine.send(">PASSWORD:Need 'Auth' username/password\n");
    QVERIFY(states.wait(waitMs));
    QCOMPARE(reports(states).at(0).state, int(ConnectionState::Error));
    QCOMPARE(reports(states).at(0).critical, true);
    // received holds only the answer to the greeting, so the word username must not appear within
    // 500 ms.
    QVERIFY(!engine.waitFor("username", 500));
}

void TestOpenVpnClient::pushReplyWithoutIpv6()
{
    auto client = makeClient(0);
    FakeEngine engine;
    QVERIFY(connectEngine(*client, engine));
    QSignalSpy dns(client.get(), &VpnClient::dnsServerAddressesPushed);
    QSignalSpy bytes(client.get(), &VpnClient::byteCountChanged);

    // Only an IPv4 server: nothing is reported.
    engine.send(">LOG:1,,PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 10.8.0.1'\n"
                ">BYTECOUNT:1,1\n");
    // The byte count line follows the push reply, so its signal shows the push reply was already
    // handled.
    QVERIFY(bytes.wait(waitMs));
    QCOMPARE(dns.count(), 0);
}

void TestOpenVpnClient::secondAssignIpIgnored()
{
    auto client = makeClient(0);
    FakeEngine engine;
    QVERIFY(connectEngine(*client, engine));
    QSignalSpy assigned(client.get(), &VpnClient::assignedInternalIp);
    QSignalSpy bytes(client.get(), &VpnClient::byteCountChanged);

    // An address that does not parse is ignored, the first valid one is reported, and a later
    // ASSIGN_IP is ignored.
    engine.send(">STATE:1,ASSIGN_IP,,nonsense,,,,\n"
                ">STATE:1,ASSIGN_IP,,10.8.0.2,,,,\n"
                ">STATE:2,ASSIGN_IP,,10.8.0.3,,,,\n"
                ">BYTECOUNT:1,1\n");
    QVERIFY(bytes.wait(waitMs));
    QCOMPARE(assigned.count(), 1);
    QCOMPARE(assigned.at(0).at(0).toString(), QStringLiteral("10.8.0.2"));
}

void TestOpenVpnClient::lineInPieces()
{
    auto client = makeClient(0);
    FakeEngine engine;
    QVERIFY(connectEngine(*client, engine));
    QSignalSpy bytes(client.get(), &VpnClient::byteCountChanged);

    // 10, 24,20 and 48 plus a newline add up to the line >BYTECOUNT:1024,2048; nothing may be
    // reported before the newline arrives.
    engine.send(">BYTECOUNT:10");
    QVERIFY(!bytes.wait(300));
    engine.send("24,20");
    QVERIFY(!bytes.wait(300));
    engine.send("48\n");
    QVERIFY(bytes.wait(waitMs));
    QCOMPARE(bytes.count(), 1);
    QCOMPARE(bytes.at(0).at(0).toULongLong(), 1024ULL);
    QCOMPARE(bytes.at(0).at(1).toULongLong(), 2048ULL);
}

void TestOpenVpnClient::malformedByteCount()
{
    auto client = makeClient(0);
    FakeEngine engine;
    QVERIFY(connectEngine(*client, engine));
    QSignalSpy bytes(client.get(), &VpnClient::byteCountChanged);

    // A line with only one number is skipped, and the following well-formed line is reported with
    // 5 and 6.
    engine.send(">BYTECOUNT:1024\n>BYTECOUNT:5,6\n");
    QVERIFY(bytes.wait(waitMs));
    QCOMPARE(bytes.count(), 1);
    QCOMPARE(bytes.at(0).at(0).toULongLong(), 5ULL);
}

void TestOpenVpnClient::refusedPeer()
{
    OpenVpnClient::Setup setup;
    setup.applicationFolder = m_appDir.path();
    setup.managementPort = m_managementPort;
    int checked = 0;
    // Refuses the first peer and accepts every later one, counting the calls.
    setup.peerCheck = [&checked](const QTcpSocket &) { return ++checked > 1; };
    OpenVpnClient client(setup);
    ConnectionData data;
    data.userName = QStringLiteral("alice");
    data.password = QStringLiteral("secret");
    data.server = QStringLiteral("10.213.0.2");
    data.port = 1194;
    client.setConnectionData(data);
    QVERIFY(client.startTunnel());

    // The first peer is dropped before it hears anything; the listener waits for the next.
    FakeEngine intruder;
    QVERIFY(intruder.connectTo(m_managementPort));
    // The intruder is disconnected by the driver and has received no bytes, not even the answer to
    // a greeting.
    QTRY_VERIFY_WITH_TIMEOUT(!intruder.isConnected(), waitMs);
    QVERIFY(intruder.received.isEmpty());

    FakeEngine engine;
    QVERIFY(engine.connectTo(m_managementPort));
    engine.send(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\n"
                ">PASSWORD:Need 'Auth' username/password\n");
    QVERIFY(engine.waitFor("username 'Auth' alice\n"));
    // The check ran exactly once for each of the two peers.
    QCOMPARE(checked, 2);
}

void TestOpenVpnClient::engineEnd_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("reconnecting");
    // Exit code 137 is tagged CrashExit, while 0 leaves the tag empty; with reconnection on,
    // Reconnecting follows with the critical flag set.
    QTest::newRow("killed, reconnection on") << true << 137 << "CrashExit" << true;
    QTest::newRow("killed, reconnection off") << false << 137 << "CrashExit" << false;
    QTest::newRow("ended with 0, reconnection on") << true << 0 << "" << true;
}

void TestOpenVpnClient::engineEnd()
{
    QFETCH(bool, reconnect);
    QFETCH(int, exitCode);
    QFETCH(QString, tag);
    QFETCH(bool, reconnecting);

    auto client = makeClient(0, reconnect);
    FakeEngine engine;
    QVERIFY(connectEngine(*client, engine));
    // The tunnel has reached CONNECTED before the engine's end is reported.
    engine.send(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,\n");
    QVERIFY(engine.waitFor("bytecount 1\n"));
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);

    sendServiceEvent(QStringLiteral("finished:1,%1,openvpn").arg(exitCode));
    QVERIFY(states.wait(waitMs));
    // A short pause lets a Reconnecting that follows the Disconnected be recorded before the count
    // is checked.
    QTest::qWait(100);
    QCOMPARE(reports(states).at(0).state, int(ConnectionState::Disconnected));
    QCOMPARE(reports(states).at(0).additionalData, tag);
    QCOMPARE(reports(states).at(0).critical, false);
    QCOMPARE(states.count(), reconnecting ? 2 : 1);
    if (reconnecting) {
        QCOMPARE(reports(states).at(1).state, int(ConnectionState::Reconnecting));
        QCOMPARE(reports(states).at(1).additionalData, QString());
        QCOMPARE(reports(states).at(1).critical, true);
    }
}

void TestOpenVpnClient::endWhenDisconnected()
{
    auto client = makeClient(0, true);
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);
    // The tunnel was never started, so an engine end must not produce any state.
    sendServiceEvent(QStringLiteral("finished:1,137,openvpn"));
    QTest::qWait(300);
    QCOMPARE(states.count(), 0);
}

void TestOpenVpnClient::refusedStart()
{
    auto client = makeClient(1, true);
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);
    QVERIFY(client->startTunnel());
    QVERIFY(waitForServiceMessage(QStringLiteral("start: \"") + client->executablePath()));
    // The service refused the arguments: the attempt ends as a crash would.
    sendServiceEvent(QStringLiteral("started:0,3,openvpn"));
    // Connecting, then Disconnected tagged CrashExit, then Reconnecting, because reconnection is
    // on.
    QTRY_COMPARE_WITH_TIMEOUT(states.count(), 3, waitMs);
    QCOMPARE(reports(states).at(1).state, int(ConnectionState::Disconnected));
    QCOMPARE(reports(states).at(1).additionalData, QStringLiteral("CrashExit"));
    QCOMPARE(reports(states).at(2).state, int(ConnectionState::Reconnecting));
}

void TestOpenVpnClient::stopWithoutManagement()
{
    auto client = makeClient(0);
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);
    QVERIFY(client->startTunnel());
    QVERIFY(waitForServiceMessage(QStringLiteral("start: \"") + client->executablePath()));
    sendServiceEvent(QStringLiteral("started:1,0,openvpn"));
    QVERIFY(startStandInEngine());

    // No management connection: the engine is killed outright.
    QVERIFY(client->stopTunnel());
    // With no management connection, the driver asks the service to kill the engine, and
    // Disconnecting is reported.
    QVERIFY(waitForServiceMessage(QStringLiteral("start: <kill openvpn>")));
    QCOMPARE(reports(states).last().state, int(ConnectionState::Disconnecting));
    sendServiceEvent(QStringLiteral("finished:1,137,openvpn"));
    QTRY_COMPARE_WITH_TIMEOUT(reports(states).last().state, int(ConnectionState::Disconnected),
                              waitMs);
}

void TestOpenVpnClient::exitWaitTimeout()
{
    auto client = makeClient(0, true);
    FakeEngine engine;
    QVERIFY(connectEngine(*client, engine));
    QVERIFY(startStandInEngine());
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);

    // The engine announces its exit but its end is never reported: after 3000 ms it is killed
    // and handled as ended with code 0.
    engine.send(">STATE:1,EXITING,SIGTERM,,,,,\n");
    // The wait before the kill takes 3000 ms, well within waitMs.
    QVERIFY(waitForServiceMessage(QStringLiteral("start: <kill openvpn>")));
    QTRY_COMPARE_WITH_TIMEOUT(states.count(), 2, waitMs);
    QCOMPARE(reports(states).at(0).state, int(ConnectionState::Disconnected));
    QCOMPARE(reports(states).at(0).additionalData, QString());
    QCOMPARE(reports(states).at(1).state, int(ConnectionState::Reconnecting));

    // The late end changes nothing.
    sendServiceEvent(QStringLiteral("finished:1,0,openvpn"));
    QTest::qWait(200);
    QCOMPARE(states.count(), 2);
}

void TestOpenVpnClient::stealthStopBeforeStunnel()
{
    auto client = makeClient(2);
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);
    // Protocol 2 is stopped right after starting, before any engine was launched.
    QVERIFY(client->startTunnel());
    QVERIFY(client->stopTunnel());
    // No engine ran and nothing was reported yet; nothing follows, not even a stunnel failure.
    QTest::qWait(300);
    QCOMPARE(states.count(), 0);
    QVERIFY(noServiceMessage(QStringLiteral("start: \"") + client->executablePath()));
}

void TestOpenVpnClient::managementPortTaken()
{
    QTcpServer occupier;
    // The port is held by another listener before the driver tries to open its own.
    QVERIFY(occupier.listen(QHostAddress::LocalHost, m_managementPort));
    auto client = makeClient(1);
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);
    QVERIFY(client->startTunnel());

    // No engine is started that could only talk to the port's holder.
    QCOMPARE(states.count(), 1);
    QCOMPARE(reports(states).at(0).state, int(ConnectionState::Error));
    QCOMPARE(reports(states).at(0).additionalData,
             QStringLiteral("OpenVPN management port %1 is not available").arg(m_managementPort));
    QCOMPARE(reports(states).at(0).critical, false);
    // The configuration file is not left behind after the refused start.
    QVERIFY(client->configFilePath().isEmpty());
    QVERIFY(noServiceMessage(QStringLiteral("start: \"") + client->executablePath()));
}

void TestOpenVpnClient::earlierEngineEndIgnored()
{
    auto client = makeClient(1, true);
    QSignalSpy states(client.get(), &VpnClient::connectionStateChanged);
    QVERIFY(client->startTunnel());
    QVERIFY(waitForServiceMessage(QStringLiteral("start: \"") + client->executablePath()));
    // The path is kept so the file can be checked after the driver clears it.
    const QString config = client->configFilePath();

    // The end of an engine of an earlier attempt, reported before this start was answered.
    sendServiceEvent(QStringLiteral("finished:1,137,openvpn"));
    QTest::qWait(300);
    // Only Connecting was reported, and the configuration file still exists.
    QCOMPARE(states.count(), 1);
    QVERIFY(QFile::exists(config));

    // An engine start and end with matching first fields are accepted: Disconnected and
    // Reconnecting follow, and the configuration file is deleted.
    sendServiceEvent(QStringLiteral("started:2,0,openvpn"));
    sendServiceEvent(QStringLiteral("finished:2,0,openvpn"));
    QTRY_COMPARE_WITH_TIMEOUT(states.count(), 3, waitMs);
    QCOMPARE(reports(states).at(1).state, int(ConnectionState::Disconnected));
    QCOMPARE(reports(states).at(2).state, int(ConnectionState::Reconnecting));
    QVERIFY(!QFile::exists(config));
}

// The tests run without a GUI, using an event loop that the driver and the fake service share.
QTEST_GUILESS_MAIN(TestOpenVpnClient)
#include "service/moc_fakeservice.cpp"
#include "tst_openvpnclient.moc"
