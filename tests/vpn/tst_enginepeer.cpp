#include "vpn/enginepeer.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

using EnginePeer::Endpoint;

class TestEnginePeer : public QObject
{
    Q_OBJECT

private slots:
    void socketOwner_data();
    void socketOwner();
    void privilegedPeer();
    void unprivilegedPeer();

private:
    static QByteArray fixture(const QString &name);
};

QByteArray TestEnginePeer::fixture(const QString &name)
{
    QFile file(QStringLiteral(HALCYONIX_FIXTURES_DIR "/") + name);
    // A file that cannot be opened yields an empty array, which socketOwner then fails on with
    // QVERIFY, so a missing fixture never passes as "no owner".
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestEnginePeer::socketOwner_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("localAddress");
    QTest::addColumn<int>("localPort");
    QTest::addColumn<int>("ownerOrNone"); // -1: no such established socket

    // The listener is 127.0.0.1:61973; each row's local end is a peer's end.
    QTest::newRow("user's socket") << "proc-net-tcp.txt"
                                   << "127.0.0.1" << 0xA3F0 << 1000;
    // The same table and address as the first row but another port, whose row belongs to uid 0.
    QTest::newRow("root's socket") << "proc-net-tcp.txt"
                                   << "127.0.0.1" << 0xB000 << 0;
    // A row for this port exists, but the row name says it is not established, so no owner may be
    // found.
    QTest::newRow("time-wait row not taken") << "proc-net-tcp.txt"
                                             << "127.0.0.1" << 0xC000 << -1;
    QTest::newRow("unknown port") << "proc-net-tcp.txt"
                                  << "127.0.0.1" << 0xD000 << -1;
    QTest::newRow("other address") << "proc-net-tcp.txt"
                                   << "127.0.0.2" << 0xB000 << -1;
    // The IPv6 table is searched with an IPv4 endpoint, and the row named here is expected to
    // match with owner 0.
    QTest::newRow("IPv4 through an IPv6 socket") << "proc-net-tcp6.txt"
                                                 << "127.0.0.1" << 0xD000 << 0;
    QTest::newRow("IPv6 loopback, other listener address") << "proc-net-tcp6.txt"
                                                           << "127.0.0.1" << 0xE000 << -1;
}

void TestEnginePeer::socketOwner()
{
    QFETCH(QString, table);
    QFETCH(QString, localAddress);
    QFETCH(int, localPort);
    QFETCH(int, ownerOrNone);

    const QByteArray text = fixture(table);
    QVERIFY(!text.isEmpty());
    // The first endpoint is the peer's own end, and the second is the listener the peer is
    // connected to.
    const std::optional<uint> owner
        = EnginePeer::socketOwner(text, Endpoint{QHostAddress(localAddress), quint16(localPort)},
                                  Endpoint{QHostAddress(QStringLiteral("127.0.0.1")), 61973});
    // A -1 row demands an empty optional, and the uid is compared only when one was found.
    QCOMPARE(owner.has_value(), ownerOrNone >= 0);
    if (owner)
        QCOMPARE(int(*owner), ownerOrNone);
}

void TestEnginePeer::privilegedPeer()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    // The client's connect was started without an event loop, and this call waits up to 5000 ms
    // for the listener to take it.
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *accepted = server.nextPendingConnection();
    QVERIFY(accepted);
    // A peer of this process is as privileged as this process.
    QCOMPARE(EnginePeer::isPrivilegedPeer(*accepted), ::geteuid() == 0);
}

void TestEnginePeer::unprivilegedPeer()
{
    // Switching the child to another user with setpriv needs root, so the test is skipped
    // otherwise.
    if (::geteuid() != 0)
        QSKIP("Needs root to connect as another user");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    // A process of the unprivileged user "nobody" connects and waits.
    QProcess peer;
    // setpriv sets the real and effective uid to nobody and the gid to nogroup, drops the
    // supplementary groups, then runs bash. Bash opens a TCP connection to the listener on
    // descriptor 3 and blocks reading it for up to 20 s, which keeps the connection open while it
    // is checked.
    peer.start(QStringLiteral("setpriv"),
               {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups"), QStringLiteral("bash"), QStringLiteral("-c"),
                QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1; read -t 20 -u 3 line")
                    .arg(server.serverPort())});
    QVERIFY(peer.waitForStarted(5000));
    // The spy makes the wait run the event loop until the connection from the child arrives, for
    // up to 10000 ms.
    QSignalSpy spy(&server, &QTcpServer::newConnection);
    QVERIFY(spy.wait(10000));
    QTcpSocket *accepted = server.nextPendingConnection();
    QVERIFY(accepted);
    QVERIFY(!EnginePeer::isPrivilegedPeer(*accepted));

    // The socket is aborted and the child killed, so bash does not sit out the rest of its 20 s
    // read.
    accepted->abort();
    peer.kill();
    peer.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestEnginePeer)
#include "tst_enginepeer.moc"
