/*
 * Tests ServiceController against a FakeService WebSocket listener on a local port, asserting
 * mostly on exact log text. A Qt message handler records every main-thread log line in s_log,
 * which init clears before each test. The tests expect that the first connection starts with
 * "init: connection" and that commands sent while down are buffered and then flushed in order.
 * They also expect one initialConnectionStatusChanged per controller, settled by a connect, a
 * socket error or a timer, automatic reconnects, and no activity at all after forceQuit or when
 * the controller is built with false.
 */
#include "fakeservice.h"
#include "service/servicecontroller.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace {

// Every wait uses this bound; it has to exceed the reconnect interval so a test whose listener
// appears late still sees a retry.
constexpr int linkTimeout = 10000; // longer than one reconnect interval of 3000 ms

// Shared by all tests; because init clears it, counts such as logCount(...) == 1 refer to the
// running test only.
QStringList s_log;
// The last log line that can settle the initial status, while its handler is still running:
// cleared by a queued call, so only a signal emitted from within that handler sees it.
QString s_currentTrigger;
// The handler active before initTestCase; recordMessage passes every message on to it so output
// still reaches the console.
QtMessageHandler s_previousHandler = nullptr;

// Records only on the main thread and only once an application exists, so the plain globals s_log
// and s_currentTrigger are touched from one thread.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        s_log.append(message);
        // Prefix matches, since a socket error line carries the error text after the colon.
        if (message.startsWith(QLatin1String("ServiceController: Connected to vpn-service"))
            || message.startsWith(QLatin1String("ServiceController: Socket error:"))) {
            s_currentTrigger = message;
            // The queued clear runs only when control returns to the event loop, so a status
            // signal emitted by the same handler right after this log line still sees the line;
            // one emitted later, for example by a timer, sees an empty string.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { s_currentTrigger.clear(); },
                Qt::QueuedConnection);
        }
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

// Exact whole-line match; duplicates are counted, which is how tests check that a line was logged
// exactly once.
int logCount(const QString &line)
{
    return s_log.count(line);
}

// True when any recorded line matches; callers anchor with ^ and $ where the whole line matters.
bool logHas(const QRegularExpression &pattern)
{
    for (const QString &line : s_log) {
        if (pattern.match(line).hasMatch())
            return true;
    }
    return false;
}

// Listening on port 0 makes the system pick a free port; the probe closes when it goes out of
// scope, so the caller can bind or target that port. A failed listen gives 0.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Records which event settled the initial status.
struct StatusRecorder
{
    // The lambda is connected after the spy and both are direct, so each emission appends one
    // entry to triggers and one to spy, keeping them in step.
    explicit StatusRecorder(ServiceController &channel)
        : spy(&channel, &ServiceController::initialConnectionStatusChanged)
    {
        QObject::connect(&channel, &ServiceController::initialConnectionStatusChanged,
                         [this] { triggers.append(s_currentTrigger); });
    }
    QSignalSpy spy;
    // The value of s_currentTrigger at each emission: a connect or socket-error line, or empty
    // when neither was being logged.
    QStringList triggers;
};

} // namespace

class TestServiceController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void serviceListeningAtStart();
    void serviceStartedLate();
    void initialStatusFromTimer();
    void reconnectAfterLoss();
    void receive_data();
    void receive();
    void emptyCommand();
    void transmitLog_data();
    void transmitLog();
    void sendInitConnection();
    void forceQuitWhileConnected();
    void forceQuitBeforeStatus();
    void notStarted();
};

void TestServiceController::initTestCase()
{
    // Installed once for the whole test case; the returned handler is kept for chaining.
    s_previousHandler = qInstallMessageHandler(recordMessage);
}

void TestServiceController::init()
{
    s_log.clear();
}

// Commands sent right after construction, before the handshake completes, must be buffered and
// then flushed behind the init message in the order sent.
void TestServiceController::serviceListeningAtStart()
{
    FakeService service;
    QVERIFY(service.listen());
    ServiceController channel(true, nullptr, service.port());
    // The constructor registers the object as the static instance; notStarted shows it is cleared
    // again on destruction.
    QCOMPARE(ServiceController::instance(), &channel);
    StatusRecorder status(channel);

    channel.sendCommand(QStringLiteral("start: \"/opt/a/dns\" \"reset\""));
    channel.sendCommand(QStringLiteral("stop: <openvpn>"));
    // The socket status at this moment is not asserted, only that the command was buffered.
    QVERIFY(logHas(QRegularExpression(QStringLiteral(
        "^ServiceController: Socket status: '(true|false)', last error: '.*', data will be "
        "buffered: stop: <openvpn>$"))));

    QVERIFY(service.waitForMessages(3, linkTimeout));
    QCOMPARE(service.messages, QStringList({QStringLiteral("init: connection"),
                                            QStringLiteral("start: \"/opt/a/dns\" \"reset\""),
                                            QStringLiteral("stop: <openvpn>")}));
    QCOMPARE(status.spy.count(), 1);
    QCOMPARE(status.triggers.first(),
             QStringLiteral("ServiceController: Connected to vpn-service"));
    QCOMPARE(service.connections, 1);
    // One connection with an empty origin: the client's handshake carries no origin.
    QCOMPARE(service.origins, QStringList({QString()}));
    QCOMPARE(service.binaryMessages, 0);
    // Both buffer lines must exist and be logged in call order.
    const int first = s_log.indexOf(
        QStringLiteral("ServiceController: Save data in buffer: start: \"/opt/a/dns\" \"reset\""));
    const int second
        = s_log.indexOf(QStringLiteral("ServiceController: Save data in buffer: stop: <openvpn>"));
    QVERIFY(first >= 0);
    QVERIFY(second > first);

    // Once connected, commands go out directly.
    channel.sendCommand(QStringLiteral("stop: <dns>"));
    QVERIFY(service.waitForMessages(4, linkTimeout));
    QCOMPARE(service.messages.last(), QStringLiteral("stop: <dns>"));
    // No buffer line for this command proves it went straight to the socket.
    QCOMPARE(logCount(QStringLiteral("ServiceController: Save data in buffer: stop: <dns>")), 0);
}

// Nothing listens on the chosen port at first, so the first attempt is refused; the test then
// opens the listener on that same port and waits for a reconnect to deliver the buffered commands.
void TestServiceController::serviceStartedLate()
{
    const quint16 port = freePort();
    QVERIFY(port != 0);
    ServiceController channel(true, nullptr, port);
    StatusRecorder status(channel);
    QSignalSpy output(&channel, &ServiceController::processOutput);

    // A refused connection settles the initial status at once.
    QVERIFY(status.spy.wait(linkTimeout));
    QVERIFY(
        status.triggers.first().startsWith(QLatin1String("ServiceController: Socket error: '")));
    // A refused first attempt is reported as a socket error, not as a lost connection.
    QCOMPARE(logCount(QStringLiteral("ServiceController: Connection lost")), 0);

    channel.sendCommand(QStringLiteral("first"));
    channel.sendCommand(QStringLiteral("second"));
    // Unlike the first test, the status must be 'false' and the last error non-empty, since the
    // refusal has already happened.
    QVERIFY(logHas(QRegularExpression(QStringLiteral(
        "^ServiceController: Socket status: 'false', last error: '.+', data will be buffered: "
        "second$"))));

    FakeService service;
    QVERIFY(service.listen(port));
    QVERIFY(service.waitForMessages(3, linkTimeout));
    QCOMPARE(service.messages, QStringList({QStringLiteral("init: connection"),
                                            QStringLiteral("first"), QStringLiteral("second")}));
    // At least one, because the controller may retry more than once before the listener appears.
    QVERIFY(logCount(QStringLiteral("ServiceController: Reopen connection")) >= 1);
    // The later successful connection does not emit the initial status again.
    QCOMPARE(status.spy.count(), 1);

    // Sent with the default "\n" terminator, which the controller strips before relaying through
    // processOutput.
    service.send(QStringLiteral("started:x,0,openvpn"));
    QVERIFY(output.wait(linkTimeout));
    QCOMPARE(output.first().first().toString(), QStringLiteral("started:x,0,openvpn"));
}

void TestServiceController::initialStatusFromTimer()
{
    // A listener that never answers the handshake: neither a connection nor an error.
    FakeService service;
    // Paused accepting keeps the TCP connection in the backlog, so the handshake neither completes
    // nor fails and only the timer can settle the status.
    QVERIFY(service.listen());
    service.pause();
    ServiceController channel(true, nullptr, service.port());
    StatusRecorder status(channel);

    QVERIFY(status.spy.wait(linkTimeout));
    // One emission with an empty trigger: no connect or error line was being handled when it
    // fired.
    QCOMPARE(status.triggers, QStringList({QString()}));
    QCOMPARE(service.connections, 0);

    service.resume();
    QVERIFY(service.waitForMessages(1, linkTimeout));
    QCOMPARE(service.messages.first(), QStringLiteral("init: connection"));
    // Once resumed, the pending handshake completes and init is sent, yet the status is not
    // emitted a second time.
    QCOMPARE(status.spy.count(), 1);
}

void TestServiceController::reconnectAfterLoss()
{
    FakeService service;
    QVERIFY(service.listen());
    ServiceController channel(true, nullptr, service.port());
    StatusRecorder status(channel);
    QSignalSpy connectedSpy(&channel, &ServiceController::connected);
    QSignalSpy disconnectedSpy(&channel, &ServiceController::disconnected);
    QSignalSpy output(&channel, &ServiceController::processOutput);
    QVERIFY(service.waitForMessages(1, linkTimeout));
    QCOMPARE(connectedSpy.count(), 1);

    // Closing the fake's side of the socket makes the controller see the link drop.
    service.dropClient();
    QVERIFY(disconnectedSpy.wait(linkTimeout));
    QCOMPARE(logCount(QStringLiteral("ServiceController: Connection lost")), 1);

    channel.sendCommand(QStringLiteral("while down"));
    QVERIFY(service.waitForMessages(2, linkTimeout));
    // The second connection brings no init message, only the command buffered while down.
    QCOMPARE(service.messages,
             QStringList({QStringLiteral("init: connection"), QStringLiteral("while down")}));
    QCOMPARE(service.connections, 2);
    QCOMPARE(connectedSpy.count(), 2);
    QCOMPARE(status.spy.count(), 1);

    service.send(QStringLiteral("finished:openvpn"));
    QVERIFY(output.wait(linkTimeout));
    // One relayed message and still one loss log: the reconnect itself is not logged as a loss.
    QCOMPARE(output.count(), 1);
    QCOMPARE(output.first().first().toString(), QStringLiteral("finished:openvpn"));
    QCOMPARE(logCount(QStringLiteral("ServiceController: Connection lost")), 1);
}

// The controller drops the last character of each message as its terminator, whatever it is, and
// relays the rest unchanged; its log line trims and collapses whitespace, as " a  b\tc" becomes
// "[a b c]". One character or nothing relays nothing but still logs "[]".
void TestServiceController::receive_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("relayed");
    QTest::addColumn<QString>("logged");

    QTest::newRow("event") << QStringLiteral("started:x,0,openvpn\n")
                           << QStringList({QStringLiteral("started:x,0,openvpn")})
                           << QStringLiteral("[started:x,0,openvpn]");
    QTest::newRow("any terminator")
        << QStringLiteral("finished:openvpn#") << QStringList({QStringLiteral("finished:openvpn")})
        << QStringLiteral("[finished:openvpn]");
    QTest::newRow("white space relayed unchanged")
        << QStringLiteral(" a  b\tc\n") << QStringList({QStringLiteral(" a  b\tc")})
        << QStringLiteral("[a b c]");
    QTest::newRow("one character") << QStringLiteral("x") << QStringList() << QStringLiteral("[]");
    QTest::newRow("empty message") << QString() << QStringList() << QStringLiteral("[]");
}

void TestServiceController::receive()
{
    QFETCH(QString, message);
    QFETCH(QStringList, relayed);
    QFETCH(QString, logged);

    FakeService service;
    QVERIFY(service.listen());
    ServiceController channel(true, nullptr, service.port());
    QSignalSpy output(&channel, &ServiceController::processOutput);
    QVERIFY(service.waitForMessages(1, linkTimeout));

    // A marker message behind the one under test shows that it has been handled.
    service.send(message, QString());
    service.send(QStringLiteral("marker"));
    // Messages arrive in order, so once the marker is relayed every message before it has been
    // handled.
    while (output.isEmpty() || output.last().first().toString() != QLatin1String("marker"))
        QVERIFY(output.wait(linkTimeout));

    QStringList got;
    for (const QList<QVariant> &arguments : qAsConst(output))
        got.append(arguments.first().toString());
    QCOMPARE(got, relayed + QStringList({QStringLiteral("marker")}));
    // The marker logs "[marker]", which cannot collide with the row's expected line.
    QCOMPARE(logCount(QStringLiteral("ServiceController: Received data: ") + logged), 1);
}

// An empty command is logged as invalid and neither buffered nor sent, both while down and once
// connected.
void TestServiceController::emptyCommand()
{
    const quint16 port = freePort();
    ServiceController channel(true, nullptr, port);
    channel.sendCommand(QString());
    QCOMPARE(logCount(QStringLiteral("ServiceController: Invalid command")), 1);
    QVERIFY(!logHas(QRegularExpression(QStringLiteral("data will be buffered"))));
    channel.sendCommand(QStringLiteral("queued"));

    FakeService service;
    QVERIFY(service.listen(port));
    // Two messages: the init of the first connection and the one valid buffered command.
    QVERIFY(service.waitForMessages(2, linkTimeout));

    channel.sendCommand(QString());
    QCOMPARE(logCount(QStringLiteral("ServiceController: Invalid command")), 2);
    channel.sendCommand(QStringLiteral("after"));
    QVERIFY(service.waitForMessages(3, linkTimeout));
    QCOMPARE(service.messages, QStringList({QStringLiteral("init: connection"),
                                            QStringLiteral("queued"), QStringLiteral("after")}));
}

// For commands beginning with exactly "start: ", the log drops the quotes and keeps only file
// names, splitting paths at / or \; other commands are logged as given. The wire text is never
// changed.
void TestServiceController::transmitLog_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");

    QTest::newRow("start keeps file names only")
        << QStringLiteral("start: \"C:/Prog/openvpn.exe\" \"--config\" \"C:/Data/x.ovpn\"")
        << QStringLiteral("start: openvpn.exe --config x.ovpn");
    QTest::newRow("start with backslashes")
        << QStringLiteral("start: \"C:\\Prog\\killswitch.exe\" \"disable\" \"all\"")
        << QStringLiteral("start: killswitch.exe disable all");
    QTest::newRow("kill") << QStringLiteral("start: <kill openvpn>")
                          << QStringLiteral("start: <kill openvpn>");
    QTest::newRow("stop unchanged")
        << QStringLiteral("stop: <C:/x/openvpn>") << QStringLiteral("stop: <C:/x/openvpn>");
    // Only the exact lowercase prefix is rewritten; a capital S leaves the line unchanged.
    QTest::newRow("prefix is case-sensitive")
        << QStringLiteral("Start: \"/opt/a/dns\"") << QStringLiteral("Start: \"/opt/a/dns\"");
}

void TestServiceController::transmitLog()
{
    QFETCH(QString, command);
    QFETCH(QString, shown);

    FakeService service;
    QVERIFY(service.listen());
    ServiceController channel(true, nullptr, service.port());
    QVERIFY(service.waitForMessages(1, linkTimeout));

    channel.sendCommand(command);
    QVERIFY(service.waitForMessages(2, linkTimeout));
    QCOMPARE(service.messages.last(), command);
    // For example, the backslash row must log "Send data: [start: killswitch.exe disable all]"
    // exactly once.
    QCOMPARE(logCount(QStringLiteral("ServiceController: Send data: [%1]").arg(shown)), 1);
}

void TestServiceController::sendInitConnection()
{
    // While the link is down the message is written to nowhere and not queued; it does not
    // count as the init message of the first connection.
    const quint16 port = freePort();
    ServiceController channel(true, nullptr, port);
    QSignalSpy status(&channel, &ServiceController::initialConnectionStatusChanged);
    // Waiting for the status makes sure the first attempt has failed before the manual init is
    // sent.
    QVERIFY(status.wait(linkTimeout));
    channel.sendInitConnection();
    // The send is logged although no socket is connected.
    QCOMPARE(logCount(QStringLiteral("ServiceController: Send data: [init: connection]")), 1);
    channel.sendCommand(QStringLiteral("queued"));

    FakeService service;
    QVERIFY(service.listen(port));
    // Two messages: the automatic init of the first connection, then the buffered command; the
    // earlier manual init was neither buffered nor counted.
    QVERIFY(service.waitForMessages(2, linkTimeout));
    // Once connected, each manual call puts another init on the wire.
    channel.sendInitConnection();
    QVERIFY(service.waitForMessages(3, linkTimeout));
    QCOMPARE(service.messages,
             QStringList({QStringLiteral("init: connection"), QStringLiteral("queued"),
                          QStringLiteral("init: connection")}));
}

// After forceQuit, commands are still logged as buffered, but incoming data, the lost link and
// reconnecting are all ignored.
void TestServiceController::forceQuitWhileConnected()
{
    FakeService service;
    QVERIFY(service.listen());
    ServiceController channel(true, nullptr, service.port());
    QSignalSpy output(&channel, &ServiceController::processOutput);
    QSignalSpy disconnectedSpy(&channel, &ServiceController::disconnected);
    QVERIFY(service.waitForMessages(1, linkTimeout));

    channel.forceQuit();
    QCOMPARE(logCount(QStringLiteral("ServiceController: Force quit")), 1);
    channel.sendCommand(QStringLiteral("never sent"));
    QVERIFY(logHas(QRegularExpression(QStringLiteral("data will be buffered: never sent$"))));

    service.send(QStringLiteral("started:x,0,openvpn"));
    service.dropClient();
    // Created after dropClient, yet it still catches a reconnect, since any new connection is
    // accepted later from the event loop.
    QSignalSpy reconnects(&service, &FakeService::clientConnected);
    // 4000 ms exceeds the 3000 ms reconnect interval, so a retry would have been seen.
    QVERIFY(!reconnects.wait(4000)); // longer than one reconnect interval
    QCOMPARE(service.connections, 1);
    QCOMPARE(service.messages, QStringList({QStringLiteral("init: connection")}));
    QCOMPARE(output.count(), 0);
    QCOMPARE(disconnectedSpy.count(), 0);
    QCOMPARE(logCount(QStringLiteral("ServiceController: Reopen connection")), 0);
}

void TestServiceController::forceQuitBeforeStatus()
{
    // Nothing listens on this port, so without forceQuit a socket error and retries would follow.
    ServiceController channel(true, nullptr, freePort());
    QSignalSpy status(&channel, &ServiceController::initialConnectionStatusChanged);
    channel.forceQuit();

    QVERIFY(!status.wait(4000)); // longer than the initial-status delay
    QCOMPARE(logCount(QStringLiteral("ServiceController: Reopen connection")), 0);
    // The refused attempt is not even logged as a socket error.
    QVERIFY(!logHas(QRegularExpression(QStringLiteral("Socket error"))));
}

// Built with false, the controller still registers as the instance but never connects, emits no
// status and logs nothing, not even for the empty command that otherwise logs as invalid.
void TestServiceController::notStarted()
{
    FakeService service;
    QVERIFY(service.listen());
    QSignalSpy connections(&service, &FakeService::clientConnected);
    {
        ServiceController channel(false, nullptr, service.port());
        QCOMPARE(ServiceController::instance(), &channel);
        QSignalSpy status(&channel, &ServiceController::initialConnectionStatusChanged);
        channel.sendCommand(QStringLiteral("stop: <openvpn>"));
        channel.sendCommand(QString());
        channel.sendInitConnection();
        QVERIFY(!connections.wait(4000));
        QCOMPARE(status.count(), 0);
        QCOMPARE(s_log, QStringList());
    }
    // Leaving the scope destroys the controller and clears the instance.
    QCOMPARE(ServiceController::instance(), nullptr);
}

QTEST_GUILESS_MAIN(TestServiceController)
#include "moc_fakeservice.cpp"
#include "tst_servicecontroller.moc"
