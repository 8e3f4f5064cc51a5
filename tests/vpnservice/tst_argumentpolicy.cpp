/*
 * Data-driven Qt tests that hand program names and argument lists to an ArgumentPolicy built with
 * uid 0 and compare its yes/no verdict with the expected one. toolArguments covers the argument
 * shapes for killswitch, dns, network-tool and wireguard-service. An accepted list must come back
 * unchanged in the plan with endsWithSession false. A refused list must set ArgumentsRefused and a
 * non-empty reason. openVpnOptions holds only option lists that must be refused before any
 * configuration copy is made, so plan.configuration stays empty. Each _data slot declares the
 * columns that the slot of the same name reads back by name with QFETCH.
 */
#include "argumentpolicy.h"
#include "launchplan.h"
#include "serviceevent.h"

#include <QtTest>

// Tool arguments are data; the file-taking programs (openvpn, wireguard-service) are covered
// by the end-to-end test of the service, which runs as root.
class TestArgumentPolicy : public QObject
{
    Q_OBJECT

private slots:
    void toolArguments_data();
    void toolArguments();
    void openVpnOptions_data();
    void openVpnOptions();
};

void TestArgumentPolicy::toolArguments_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("accepted");

    // The killswitch fourth word may be absent, empty or "local". The third word must be a literal
    // IPv4 or IPv6 address, so host names, option-like words and shell text fail. The 255 and 256
    // rows pin the octet limit at 0..255.
    QTest::newRow("killswitch enable local") << "killswitch" << QStringList{"enable", "all", "203.0.113.5", "local"} << true;
    QTest::newRow("killswitch enable empty last") << "killswitch" << QStringList{"enable", "all", "203.0.113.5", ""} << true;
    QTest::newRow("killswitch enable ipv6") << "killswitch" << QStringList{"enable", "all", "2001:db8::1", ""} << true;
    QTest::newRow("killswitch disable") << "killswitch" << QStringList{"disable", "all"} << true;
    QTest::newRow("killswitch octet 255") << "killswitch" << QStringList{"enable", "all", "255.255.255.255"} << true;
    QTest::newRow("killswitch octet 256") << "killswitch" << QStringList{"enable", "all", "256.1.1.1"} << false;
    QTest::newRow("killswitch shell word") << "killswitch" << QStringList{"enable", "all", "1.2.3.4;reboot", ""} << false;
    QTest::newRow("killswitch option as address") << "killswitch" << QStringList{"enable", "all", "--flush", ""} << false;
    QTest::newRow("killswitch host name") << "killswitch" << QStringList{"enable", "all", "vpn.example", ""} << false;
    QTest::newRow("killswitch other last word") << "killswitch" << QStringList{"enable", "all", "1.2.3.4", "everything"} << false;
    QTest::newRow("killswitch extra") << "killswitch" << QStringList{"disable", "all", "x"} << false;
    QTest::newRow("killswitch none") << "killswitch" << QStringList() << false;
    // dns entries are interface@servers, where servers is a comma-separated list in which any
    // server may be empty. "reset" takes no further word. Interface names stop at 15 characters,
    // so the 15-letter row passes and the 16-letter row fails.
    QTest::newRow("dns vpn") << "dns" << QStringList{"vpn", "eth0@172.16.0.1,fd00:dead:beef:cafe::1", "wlan0@172.16.0.1,"} << true;
    QTest::newRow("dns user empty servers") << "dns" << QStringList{"user", "eth0@", "eth1@,"} << true;
    QTest::newRow("dns user no entries") << "dns" << QStringList{"user"} << true;
    QTest::newRow("dns reset") << "dns" << QStringList{"reset"} << true;
    QTest::newRow("dns reset extra") << "dns" << QStringList{"reset", "eth0@"} << false;
    QTest::newRow("dns interface of 15") << "dns" << QStringList{"user", "abcdefghijklmno@"} << true;
    QTest::newRow("dns interface of 16") << "dns" << QStringList{"user", "abcdefghijklmnop@"} << false;
    QTest::newRow("dns interface with slash") << "dns" << QStringList{"user", "../etc@1.1.1.1"} << false;
    QTest::newRow("dns dot dot") << "dns" << QStringList{"user", "..@1.1.1.1"} << false;
    QTest::newRow("dns bad server") << "dns" << QStringList{"vpn", "eth0@1.1.1.1 nameserver"} << false;
    QTest::newRow("dns no at") << "dns" << QStringList{"vpn", "eth0"} << false;
    QTest::newRow("dns unknown mode") << "dns" << QStringList{"flush"} << false;
    QTest::newRow("network-tool enable") << "network-tool" << QStringList{"--ipv6", "enable"} << true;
    QTest::newRow("network-tool disable") << "network-tool" << QStringList{"--ipv6", "disable"} << true;
    QTest::newRow("network-tool other") << "network-tool" << QStringList{"--ipv6", "toggle"} << false;
    QTest::newRow("network-tool extra") << "network-tool" << QStringList{"--ipv6", "enable", "x"} << false;
    // Both wireguard-service rows are refused on their argument shape, before any file is opened.
    // --exec is no allowed form, and port 0 fails because ports start at 1.
    QTest::newRow("wireguard-service unknown option") << "wireguard-service" << QStringList{"--exec", "/tmp/x"} << false;
    QTest::newRow("wireguard-service port 0") << "wireguard-service" << QStringList{"--add", "/tmp/x.conf", "--port", "0"} << false;
}

void TestArgumentPolicy::toolArguments()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, accepted);
    LaunchPlan plan;
    // code starts at 0, so a refusal that left it unset would fail the ArgumentsRefused comparison
    // below.
    quint32 code = 0;
    QString reason;
    // None of these rows reaches the step that reads a file, so the uid given to the policy has no
    // effect on the result.
    QCOMPARE(ArgumentPolicy(0).check(program, arguments, &plan, &code, &reason), accepted);
    if (accepted) {
        QCOMPARE(plan.arguments, arguments);
        // endsWithSession is set only for openvpn and for a wireguard add, so every tool accepted
        // here must leave it false.
        QVERIFY(!plan.endsWithSession);
    } else {
        QCOMPARE(code, quint32(ServiceEvent::ArgumentsRefused));
        QVERIFY(!reason.isEmpty());
    }
}

void TestArgumentPolicy::openVpnOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no config") << QStringList{"--management-client"};
    QTest::newRow("management on any address") << QStringList{"--config", "/tmp/x", "--management", "0.0.0.0", "61973"};
    QTest::newRow("management port missing") << QStringList{"--config", "/tmp/x", "--management", "127.0.0.1"};
    QTest::newRow("script option") << QStringList{"--config", "/tmp/x", "--up", "/tmp/x.sh"};
    QTest::newRow("config twice") << QStringList{"--config", "/tmp/x", "--config", "/tmp/y"};
    QTest::newRow("status file") << QStringList{"--config", "/tmp/x", "--status", "/etc/x"};
}

void TestArgumentPolicy::openVpnOptions()
{
    QFETCH(QStringList, arguments);
    LaunchPlan plan;
    quint32 code = 0;
    QString reason;
    // /tmp/x is never read, because each list is refused first. In the "config twice" row, the
    // second --config is caught by the duplicate check.
    QVERIFY(!ArgumentPolicy(0).check(QStringLiteral("openvpn"), arguments, &plan, &code, &reason));
    QCOMPARE(code, quint32(ServiceEvent::ArgumentsRefused));
    // configuration is set only after the file has been read and checked, so a refusal at the
    // option stage must leave it null.
    QVERIFY(!plan.configuration);
}

QTEST_APPLESS_MAIN(TestArgumentPolicy)
#include "tst_argumentpolicy.moc"
