/*
 * Tests PortChecker end to end against the local test provider. initTestCase starts one echo
 * listener on all nine probe ports at the provider address. Each test except emptyListTimesOut
 * first tells the provider which ports to drop, then builds a checker over probePorts and watches
 * its portIsAvailable and timeout signals with spies. Expected info messages are declared with
 * ignoreMessage before start, so their exact text is part of what is checked, down to the port
 * order of probePorts.
 */
#include "core/portchecker.h"
#include "support/provider.h"

#include <QSignalSpy>
#include <QtTest>

// Port probing from the client namespace against the local test provider: every probe port
// has a listener there; nftables decides per test which of them are silently dropped.
class TestPortProbing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void twoOpenPortsGiveOneReport();
    void allDroppedTimesOut();
    void successAfterTheTimeoutIsStillReported();
    void emptyListTimesOut();
    void unresolvableHostTimesOut();

private:
    static QList<ushort> probePorts() { return {20, 21, 23, 53, 80, 110, 143, 3389, 8080}; }
    // Returns every probe port not in open, in probePorts order; for example, allBut({80, 8080})
    // gives 20, 21, 23, 53, 110, 143 and 3389, and allBut({}) gives all nine.
    static QList<quint16> allBut(const QList<quint16> &open);

    QString m_server;
};

QList<quint16> TestPortProbing::allBut(const QList<quint16> &open)
{
    QList<quint16> dropped;
    for (const ushort port : probePorts()) {
        if (!open.contains(port))
            dropped.append(port);
    }
    return dropped;
}

void TestPortProbing::initTestCase()
{
    // QSKIP ends initTestCase here, so m_server stays empty and no listener is started.
    if (!TestSupport::Provider::active())
        QSKIP("Needs root: runs in network namespaces of the local test provider");
    m_server = TestSupport::Provider::providerAddress();
    QVERIFY(!m_server.isEmpty());
    QList<quint16> ports;
    for (const ushort port : probePorts())
        ports.append(port);
    // A single service named "probes" serves every port, and cleanupTestCase stops it by the same
    // name.
    QVERIFY(TestSupport::Provider::startEchoServer(QStringLiteral("probes"), m_server, ports));
}

void TestPortProbing::cleanupTestCase()
{
    if (TestSupport::Provider::active())
        TestSupport::Provider::stopService(QStringLiteral("probes"));
}

void TestPortProbing::twoOpenPortsGiveOneReport()
{
    // Only 80 and 8080 stay reachable; the other seven are dropped silently, so their probes hang
    // rather than being refused.
    QVERIFY(TestSupport::Provider::dropPorts(allBut({80, 8080})));

    PortChecker checker(m_server, probePorts(), 2);
    QSignalSpy found(&checker, &PortChecker::portIsAvailable);
    QSignalSpy timedOut(&checker, &PortChecker::timeout);
    QTest::ignoreMessage(QtInfoMsg,
                         "PortChecker: Checking: 20, 21, 23, 53, 80, 110, 143, 3389, 8080");
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression("^PortChecker: Port '(80|8080)' is available$"));
    checker.start(true);

    QVERIFY(found.wait(10000));
    // First emission, first argument: the port the checker reported. The test accepts either open
    // port because the two race.
    const ushort port = found.at(0).at(0).value<ushort>();
    QVERIFY2(port == 80 || port == 8080, qPrintable(QString::number(port)));
    // Past the two-second limit: neither a second port nor a timeout.
    QVERIFY(!timedOut.wait(4000));
    // Two ports were open, yet there is only one report.
    QCOMPARE(found.count(), 1);
}

void TestPortProbing::allDroppedTimesOut()
{
    // All nine ports are dropped, so no probe can connect before the one-second limit.
    QVERIFY(TestSupport::Provider::dropPorts(allBut({})));

    PortChecker checker(m_server, probePorts(), 1);
    QSignalSpy found(&checker, &PortChecker::portIsAvailable);
    QSignalSpy timedOut(&checker, &PortChecker::timeout);
    QTest::ignoreMessage(QtInfoMsg, "PortChecker: Timeout");
    checker.start(true);

    QVERIFY(timedOut.wait(10000));
    // Exactly one timeout: the checker does not repeat it.
    QCOMPARE(timedOut.count(), 1);
    QCOMPARE(found.count(), 0);
}

void TestPortProbing::successAfterTheTimeoutIsStillReported()
{
    QVERIFY(TestSupport::Provider::dropPorts(allBut({})));

    PortChecker checker(m_server, probePorts(), 1);
    QSignalSpy found(&checker, &PortChecker::portIsAvailable);
    QSignalSpy timedOut(&checker, &PortChecker::timeout);
    checker.start(true);
    QVERIFY(timedOut.wait(10000));

    // The attempts still run (the owner would delete the checker): once the network lets
    // 8080 through, the next retransmitted SYN connects and the port is reported.
    QVERIFY(TestSupport::Provider::dropPorts(allBut({8080})));
    QTest::ignoreMessage(QtInfoMsg, "PortChecker: Port '8080' is available");
    // The wait is much longer than the others because the report depends on when the next SYN
    // retransmission happens after the drop set changes.
    QVERIFY(found.wait(30000));
    QCOMPARE(found.at(0).at(0).value<ushort>(), ushort(8080));
    // The late success does not cause a second timeout.
    QCOMPARE(timedOut.count(), 1);
}

void TestPortProbing::emptyListTimesOut()
{
    PortChecker checker(m_server, {}, 1);
    QSignalSpy timedOut(&checker, &PortChecker::timeout);
    // With no ports, the checking line ends right after the colon and space, and the timeout still
    // follows.
    QTest::ignoreMessage(QtInfoMsg, "PortChecker: Checking: ");
    QTest::ignoreMessage(QtInfoMsg, "PortChecker: Timeout");
    checker.start(true);
    QVERIFY(timedOut.wait(10000));
}

void TestPortProbing::unresolvableHostTimesOut()
{
    // Nothing is dropped, so the timeout can only come from the unresolvable name; no port is ever
    // reached.
    QVERIFY(TestSupport::Provider::dropPorts({}));

    PortChecker checker(QStringLiteral("no-such-server.halcyonix.invalid"), probePorts(), 1);
    QSignalSpy found(&checker, &PortChecker::portIsAvailable);
    QSignalSpy timedOut(&checker, &PortChecker::timeout);
    checker.start(true);
    QVERIFY(timedOut.wait(10000));
    QCOMPARE(found.count(), 0);
}

HALCYONIX_E2E_MAIN(TestPortProbing)
#include "tst_portprobing.moc"
