#include "core/portchecker.h"

#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

// Port probing on loopback: listening servers stand for open ports, closed ports refuse at
// once. The namespace test (tests/e2e/tst_portprobing.cpp) covers dropped ports.
class TestPortChecker : public QObject
{
    Q_OBJECT

private slots:
    void reports_data();
    void reports();
    void refusedPortsTimeOut();
    void testConnectionIsClosedAfterTheFirst();
    void deletingTheCheckerInTheReportIsSafe();
    void deletingAnIdleOrProbingCheckerIsQuiet();

private:
    // Listening servers on ports given by the system.
    std::vector<std::unique_ptr<QTcpServer>> listen(int count);
    // Ports that refuse connections: bound once, then closed again.
    QList<ushort> closedPorts(int count);
    // Runs the event loop until a fresh checker found the port, so that anything still
    // pending from an earlier checker is delivered by then.
    void settle(ushort port);
};

std::vector<std::unique_ptr<QTcpServer>> TestPortChecker::listen(int count)
{
    std::vector<std::unique_ptr<QTcpServer>> servers;
    for (int i = 0; i < count; ++i) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen on loopback");
        servers.push_back(std::move(server));
    }
    return servers;
}

QList<ushort> TestPortChecker::closedPorts(int count)
{
    QList<ushort> ports;
    for (const auto &server : listen(count))
        ports.append(server->serverPort());
    return ports; // the servers are closed here
}

void TestPortChecker::settle(ushort port)
{
    PortChecker checker(QStringLiteral("127.0.0.1"), {port}, 5);
    QSignalSpy found(&checker, &PortChecker::portIsAvailable);
    checker.start(true);
    QVERIFY(found.wait(5000));
}

void TestPortChecker::reports_data()
{
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("closed");
    QTest::addColumn<bool>("stopAfterFirst");
    QTest::addColumn<int>("expectedReports");

    QTest::newRow("one open among closed, stop after first") << 1 << 3 << true << 1;
    QTest::newRow("two open, stop after first") << 2 << 0 << true << 1;
    QTest::newRow("three open, every success") << 3 << 1 << false << 3;
}

void TestPortChecker::reports()
{
    QFETCH(int, open);
    QFETCH(int, closed);
    QFETCH(bool, stopAfterFirst);
    QFETCH(int, expectedReports);

    const auto servers = listen(open);
    QList<ushort> openPorts;
    for (const auto &server : servers)
        openPorts.append(server->serverPort());
    // Closed ports first: the list order only decides the order of the attempts.
    const QList<ushort> ports = closedPorts(closed) + openPorts;

    PortChecker checker(QStringLiteral("127.0.0.1"), ports, 2);
    QSignalSpy found(&checker, &PortChecker::portIsAvailable);
    QSignalSpy timedOut(&checker, &PortChecker::timeout);
    checker.start(stopAfterFirst);

    while (found.count() < expectedReports)
        QVERIFY(found.wait(5000));
    // Past the time limit: no further report and no timeout once a port was found.
    QVERIFY(!timedOut.wait(3000));
    QCOMPARE(found.count(), expectedReports);
    for (const QList<QVariant> &report : qAsConst(found))
        QVERIFY(openPorts.contains(report.at(0).value<ushort>()));
}

void TestPortChecker::refusedPortsTimeOut()
{
    const QList<ushort> ports = closedPorts(2);
    PortChecker checker(QStringLiteral("127.0.0.1"), ports, 1);
    QSignalSpy found(&checker, &PortChecker::portIsAvailable);
    QSignalSpy timedOut(&checker, &PortChecker::timeout);

    QTest::ignoreMessage(
        QtInfoMsg,
        qPrintable(
            QStringLiteral("PortChecker: Checking: %1, %2").arg(ports.at(0)).arg(ports.at(1))));
    QTest::ignoreMessage(QtInfoMsg, "PortChecker: Timeout");
    checker.start(true);
    QVERIFY(timedOut.wait(5000));
    QCOMPARE(timedOut.count(), 1);
    QCOMPARE(found.count(), 0);
}

void TestPortChecker::testConnectionIsClosedAfterTheFirst()
{
    const auto servers = listen(1);
    QTcpServer &server = *servers.front();
    PortChecker checker(QStringLiteral("127.0.0.1"), {server.serverPort()}, 5);
    QSignalSpy found(&checker, &PortChecker::portIsAvailable);
    checker.start(true);
    QVERIFY(found.wait(5000));

    // The probe's connection served only as a test: the server sees it closed.
    if (!server.hasPendingConnections())
        QVERIFY(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    QVERIFY(accepted);
    if (accepted->state() == QAbstractSocket::ConnectedState) {
        QSignalSpy closed(accepted.get(), &QTcpSocket::disconnected);
        QVERIFY(closed.wait(5000));
    }
}

void TestPortChecker::deletingTheCheckerInTheReportIsSafe()
{
    const auto servers = listen(2);
    QPointer<PortChecker> checker = new PortChecker(
        QStringLiteral("127.0.0.1"), {servers[0]->serverPort(), servers[1]->serverPort()}, 5);
    int reports = 0;
    // Direct deletion by the receiver, the harshest thing an owner can do.
    connect(checker.data(), &PortChecker::portIsAvailable, this, [&](ushort) {
        ++reports;
        delete checker.data();
    });
    checker->start(false);
    QTRY_VERIFY_WITH_TIMEOUT(checker.isNull(), 5000);
    settle(servers[1]->serverPort());
    QCOMPARE(reports, 1);
}

void TestPortChecker::deletingAnIdleOrProbingCheckerIsQuiet()
{
    const auto servers = listen(1);
    auto idle = std::make_unique<PortChecker>(QStringLiteral("127.0.0.1"),
                                              QList<ushort>{servers[0]->serverPort()}, 1);
    idle.reset();

    int reports = 0;
    auto probing = std::make_unique<PortChecker>(QStringLiteral("127.0.0.1"),
                                                 QList<ushort>{servers[0]->serverPort()}, 1);
    connect(probing.get(), &PortChecker::portIsAvailable, this, [&reports] { ++reports; });
    probing->start(true);
    probing.reset();
    settle(servers[0]->serverPort());
    QCOMPARE(reports, 0);
}

QTEST_GUILESS_MAIN(TestPortChecker)
#include "tst_portchecker.moc"
