/*
 * Exercises TcpServer over real loopback sockets, using QSignalSpy waits to run Qt's event loop
 * until each expected signal arrives. Each test starts its own server on port 0 so the kernel
 * picks a free port, connects QTcpSocket clients through connectClient, and pushes bytes through
 * sendLine, which blocks until the server's readyRead fires. The tests check that the listener
 * stops taking clients once one is accepted, and that a later start on the same port admits
 * exactly one more client and drops the old one. They also check how readLine splits buffered
 * bytes, and the state the server is left in after a peer close, a reset, a port conflict, an
 * address it cannot parse, and a refusing peer check.
 */
#include "vpn/tcpserver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <sys/socket.h>

namespace {

// Numeric loopback address passed as text; invalidAddressIsRefused shows that a host name is not
// accepted in its place.
const QString loopback = QStringLiteral("127.0.0.1");

// A client connected to the port; null when the connection did not come up.
std::unique_ptr<QTcpSocket> connectClient(quint16 port)
{
    auto client = std::make_unique<QTcpSocket>();
    // The spy is attached before connectToHost so that the connected signal cannot be emitted
    // before anything listens for it.
    QSignalSpy connected(client.get(), &QTcpSocket::connected);
    client->connectToHost(QHostAddress::LocalHost, port);
    // wait() runs the event loop for QSignalSpy's default timeout and returns false if connected
    // never came, for example when the kernel refused the connection.
    if (!connected.wait())
        return nullptr;
    return client;
}

// Sends a line and waits until the server relayed it.
bool sendLine(QTcpSocket &client, TcpServer &server, const QByteArray &line)
{
    // The spy watches the server rather than the client, so true means the bytes reached the
    // server, not merely the client's send buffer.
    QSignalSpy readyRead(&server, &TcpServer::readyRead);
    client.write(line);
    return readyRead.wait();
}

} // namespace

class TestTcpServer : public QObject
{
    Q_OBJECT

private slots:
    void notConnectedBeforeAnyClient();
    void acceptsOneClientPerStart();
    void newStartAcceptsOneMore();
    void readsLines_data();
    void readsLines();
    void peerDisconnectEndsTraffic();
    void socketErrorEndsTraffic();
    void listeningTwiceOnOnePort();
    void invalidAddressIsRefused();
    void peerCheckRefusesAndKeepsListening();
};

void TestTcpServer::notConnectedBeforeAnyClient()
{
    TcpServer server;
    QCOMPARE(server.objectName(), QStringLiteral("TcpServer"));
    QVERIFY(!server.isConnected());
    // Without a client, write reports zero bytes instead of failing, and readLine returns an empty
    // string with exactly this warning.
    QCOMPARE(server.write("state\n"), qint64(0));
    QTest::ignoreMessage(QtWarningMsg, "TcpServer: Socket is not opened");
    QCOMPARE(server.readLine(), QString());

    // Listening alone does not count as connected; only an accepted client does.
    QVERIFY(server.startListening(loopback, 0));
    QVERIFY(!server.isConnected());
    QTest::ignoreMessage(QtWarningMsg, "TcpServer: Socket is not opened");
    QCOMPARE(server.readLine(), QString());
}

void TestTcpServer::acceptsOneClientPerStart()
{
    TcpServer server;
    QSignalSpy started(&server, &TcpServer::serverStarted);
    QVERIFY(server.startListening(loopback, 0));
    QCOMPARE(started.count(), 1);
    // Port 0 asked the kernel for a free port; while listening, serverPort reports the real one.
    const quint16 port = server.serverPort();
    QVERIFY(port != 0);

    auto first = connectClient(port);
    QVERIFY(first);
    QVERIFY(sendLine(*first, server, "hello\n"));
    QVERIFY(server.isConnected());
    QCOMPARE(server.readLine(), QStringLiteral("hello\n"));
    // Once a client is accepted, serverPort drops to 0, showing that the listener has stopped.
    QCOMPARE(server.serverPort(), quint16(0));

    // The listener is closed: the kernel refuses the second client.
    QTcpSocket second;
    QSignalSpy secondError(&second, &QTcpSocket::errorOccurred);
    // port still holds the value read before the accept, so this attempt goes to the port that no
    // longer listens.
    second.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(secondError.wait());
    QCOMPARE(second.error(), QAbstractSocket::ConnectionRefusedError);

    // The first connection is untouched.
    QVERIFY(server.isConnected());
    // 6 is the byte length of "reply\n", so the whole reply was written to the first client.
    QCOMPARE(server.write("reply\n"), qint64(6));
    QSignalSpy firstRead(first.get(), &QTcpSocket::readyRead);
    QVERIFY(firstRead.wait());
    QCOMPARE(first->readAll(), QByteArray("reply\n"));
}

void TestTcpServer::newStartAcceptsOneMore()
{
    TcpServer server;
    QVERIFY(server.startListening(loopback, 0));
    const quint16 port = server.serverPort();
    auto first = connectClient(port);
    QVERIFY(first);
    QVERIFY(sendLine(*first, server, "one\n"));
    QCOMPARE(server.readLine(), QStringLiteral("one\n"));

    // Same port again: the connection survives the replaced listener until the next client.
    QVERIFY(server.startListening(loopback, port));
    QCOMPARE(server.serverPort(), port);
    QVERIFY(server.isConnected());
    QCOMPARE(server.write("still\n"), qint64(6));
    QSignalSpy firstRead(first.get(), &QTcpSocket::readyRead);
    QVERIFY(firstRead.wait());
    QCOMPARE(first->readAll(), QByteArray("still\n"));

    // The spy exists before the next client connects, so the disconnect caused by that accept is
    // recorded even if it arrives during the waits below.
    QSignalSpy firstClosed(first.get(), &QTcpSocket::disconnected);
    auto next = connectClient(port);
    QVERIFY(next);
    QVERIFY(sendLine(*next, server, "two\n"));
    QCOMPARE(server.readLine(), QStringLiteral("two\n"));
    // The replaced connection was closed; traffic goes to the new one.
    QVERIFY(firstClosed.count() > 0 || firstClosed.wait());
    QCOMPARE(server.write("to next\n"), qint64(8));
    QSignalSpy nextRead(next.get(), &QTcpSocket::readyRead);
    QVERIFY(nextRead.wait());
    QCOMPARE(next->readAll(), QByteArray("to next\n"));

    // And only one more.
    QTcpSocket third;
    // After this second start, a further client is refused just like the second client in
    // acceptsOneClientPerStart.
    QSignalSpy thirdError(&third, &QTcpSocket::errorOccurred);
    third.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(thirdError.wait());
    QCOMPARE(third.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestTcpServer::readsLines_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("lines");

    // Each row pairs the raw bytes sent with the pieces readLine must return: text up to and
    // including each line feed, then any rest without one as a final piece.
    QTest::newRow("one line") << QByteArray(">STATE:1,CONNECTED\r\n")
                              << QStringList({">STATE:1,CONNECTED\r\n"});
    QTest::newRow("two lines, one at a time")
        << QByteArray("first\nsecond\n") << QStringList({"first\n", "second\n"});
    QTest::newRow("no line feed: all buffered bytes")
        << QByteArray("part") << QStringList({"part"});
    QTest::newRow("line then rest") << QByteArray("line\nrest") << QStringList({"line\n", "rest"});
    const QString umlauts = QStringLiteral("gr\u00fc\u00dfe\n");
    // Two non-ASCII characters check that the bytes are decoded as UTF-8 into the returned
    // QString.
    QTest::newRow("UTF-8") << umlauts.toUtf8() << QStringList({umlauts});
}

void TestTcpServer::readsLines()
{
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, lines);

    TcpServer server;
    QVERIFY(server.startListening(loopback, 0));
    auto client = connectClient(server.serverPort());
    QVERIFY(client);
    QSignalSpy readyRead(&server, &TcpServer::readyRead);
    client->write(sent);

    // Loopback may deliver the bytes in pieces; read until everything arrived.
    QString received;
    QStringList got;
    // The loop ends once the collected text re-encodes to exactly the bytes sent, or after 50
    // rounds, so a lost chunk fails at the compare instead of hanging.
    for (int round = 0; round < 50 && received.toUtf8() != sent; ++round) {
        // Waits only when no readyRead was seen since the last drain, because a signal may have
        // arrived while reading.
        if (readyRead.isEmpty())
            QVERIFY(readyRead.wait());
        readyRead.clear();
        // Drains everything buffered; an empty string marks the end of the buffered data.
        for (QString line = server.readLine(); !line.isEmpty(); line = server.readLine()) {
            received += line;
            // A piece without a trailing line feed is a line that delivery split, so the next
            // piece is joined to it; for example "li" then "ne\n" become the single entry
            // "line\n".
            if (!got.isEmpty() && !got.last().endsWith('\n'))
                got.last() += line;
            else
                got.append(line);
        }
    }
    QCOMPARE(got, lines);
    // With everything read, a further readLine yields an empty string.
    QCOMPARE(server.readLine(), QString());
}

void TestTcpServer::peerDisconnectEndsTraffic()
{
    TcpServer server;
    QVERIFY(server.startListening(loopback, 0));
    auto client = connectClient(server.serverPort());
    QVERIFY(client);
    QVERIFY(sendLine(*client, server, "bye\n"));
    QVERIFY(server.isConnected());

    QSignalSpy failed(&server, &TcpServer::socketError);
    // ignoreMessage must be registered before the message is logged; the pattern only requires the
    // word closed somewhere in the error text.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^TcpServer: On error: .*closed.*"));
    client->disconnectFromHost();
    QVERIFY(failed.wait());
    // socketError carries the socket error code; an orderly close by the client arrives as
    // RemoteHostClosedError.
    QCOMPARE(failed.first().first().value<QAbstractSocket::SocketError>(),
             QAbstractSocket::RemoteHostClosedError);

    // After the error the server behaves as it did before any client: writes report zero bytes and
    // reads are empty with a warning.
    QVERIFY(!server.isConnected());
    QCOMPARE(server.write("anyone?\n"), qint64(0));
    QTest::ignoreMessage(QtWarningMsg, "TcpServer: Socket is not opened");
    QCOMPARE(server.readLine(), QString());
}

void TestTcpServer::socketErrorEndsTraffic()
{
    TcpServer server;
    QVERIFY(server.startListening(loopback, 0));
    const quint16 port = server.serverPort();
    auto client = connectClient(port);
    QVERIFY(client);
    QVERIFY(sendLine(*client, server, "x\n"));

    // A zero linger time makes the close a reset: the server's socket fails.
    const linger resetOnClose{1, 0};
    // Applied to the client's native descriptor; setsockopt returns 0 on success.
    QCOMPARE(::setsockopt(static_cast<int>(client->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                          &resetOnClose, sizeof(resetOnClose)),
             0);
    QSignalSpy failed(&server, &TcpServer::socketError);
    // The pattern accepts any error text, because only the fact of a failure is checked here.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^TcpServer: On error: .+"));
    client->abort();
    QVERIFY(failed.wait());

    QVERIFY(!server.isConnected());
    QCOMPARE(server.write("state\n"), qint64(0));
    QTest::ignoreMessage(QtWarningMsg, "TcpServer: Socket is not opened");
    QCOMPARE(server.readLine(), QString());

    // A new start and a new engine connection clear the failure.
    QVERIFY(server.startListening(loopback, port));
    auto again = connectClient(port);
    QVERIFY(again);
    QVERIFY(sendLine(*again, server, "back\n"));
    QVERIFY(server.isConnected());
    QCOMPARE(server.readLine(), QStringLiteral("back\n"));
    QCOMPARE(server.write("ok\n"), qint64(3));
}

void TestTcpServer::listeningTwiceOnOnePort()
{
    TcpServer first;
    QVERIFY(first.startListening(loopback, 0));
    const quint16 port = first.serverPort();
    // The same object replaces its own listener.
    QVERIFY(first.startListening(loopback, port));
    QCOMPARE(first.serverPort(), port);

    // Another listener on the taken port fails with a warning and no signal.
    TcpServer second;
    QSignalSpy started(&second, &TcpServer::serverStarted);
    // The expected warning embeds the numeric AddressInUseError value after a fixed prefix; the
    // rest of the text is free.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^TcpServer: Can't start TCP server, %1,.+$")
                               .arg(int(QAbstractSocket::AddressInUseError))));
    QVERIFY(!second.startListening(loopback, port));
    QCOMPARE(started.count(), 0);
    // A failed start leaves serverPort at 0 and emits no serverStarted.
    QCOMPARE(second.serverPort(), quint16(0));

    // The first one still serves its port.
    auto client = connectClient(port);
    QVERIFY(client);
    QVERIFY(sendLine(*client, first, "mine\n"));
    QCOMPARE(first.readLine(), QStringLiteral("mine\n"));
}

void TestTcpServer::invalidAddressIsRefused()
{
    TcpServer server;
    QSignalSpy started(&server, &TcpServer::serverStarted);
    // The address must be numeric; a host name is rejected with this warning and without
    // serverStarted.
    QTest::ignoreMessage(QtWarningMsg,
                         "TcpServer: Can't start TCP server, invalid address 'localhost'");
    QVERIFY(!server.startListening(QStringLiteral("localhost"), 0));
    QCOMPARE(server.serverPort(), quint16(0));
    QCOMPARE(started.count(), 0);
}

void TestTcpServer::peerCheckRefusesAndKeepsListening()
{
    TcpServer server;
    QList<quint16> checkedPorts;
    bool allow = false;
    // The check records each peer's port and returns allow as it stands at call time, so flipping
    // allow between clients changes the outcome.
    server.setPeerCheck([&](const QTcpSocket &socket) {
        checkedPorts.append(socket.peerPort());
        return allow;
    });
    QVERIFY(server.startListening(loopback, 0));
    const quint16 port = server.serverPort();

    // A refused peer is logged with its address and port.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^TcpServer: Refused connection from "
                                                          "127\\.0\\.0\\.1:\\d+$"));
    // The TCP handshake completes before the check runs, so connectClient succeeds and the refusal
    // shows up only as a disconnect.
    auto intruder = connectClient(port);
    QVERIFY(intruder);
    // The client's local port is the peer port on the server side, which is the value the check
    // recorded.
    const quint16 intruderPort = intruder->localPort();
    QSignalSpy intruderClosed(intruder.get(), &QTcpSocket::disconnected);
    QVERIFY(intruderClosed.wait());
    QCOMPARE(checkedPorts, QList<quint16>({intruderPort}));
    QVERIFY(!server.isConnected());
    // The listener stays open after a refusal, so the same port still accepts the next client.
    QCOMPARE(server.serverPort(), port);

    allow = true;
    auto engine = connectClient(port);
    QVERIFY(engine);
    QVERIFY(sendLine(*engine, server, "engine\n"));
    QVERIFY(server.isConnected());
    QCOMPARE(server.readLine(), QStringLiteral("engine\n"));
    // One check for the refused client and one for the accepted one.
    QCOMPARE(checkedPorts.size(), 2);
}

QTEST_GUILESS_MAIN(TestTcpServer)
#include "tst_tcpserver.moc"
