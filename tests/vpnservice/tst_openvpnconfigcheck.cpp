/*
 * Tests OpenVpnConfigCheck::check, which returns an empty QString for an acceptable OpenVPN
 * configuration and a non-empty problem text otherwise. accepts feeds texts that must pass,
 * including the client's own template with CR LF line ends and inline blocks. refuses feeds texts
 * that must fail. The refused texts have directives that run programs, load code, read or write
 * files, or move the management interface, or they hide a directive through quoting, escaping, an
 * over-long line, a NUL byte or inline blocks. Boundary rows pin lines at 254 bytes, with a
 * leading byte order mark counted, and the whole text at maximumSize.
 */
#include "openvpnconfigcheck.h"

#include <QtTest>

class TestOpenVpnConfigCheck : public QObject
{
    Q_OBJECT

private slots:
    void accepts_data();
    void accepts();
    void refuses_data();
    void refuses();
};

namespace {

// The client's template as it reaches the service (CR LF line ends, inline blocks).
const QByteArray clientConfig = "client\r\ndev tun\r\nmanagement 127.0.0.1 61973\r\n"
                                "remote 10.0.0.1 1194 udp\r\nauth-user-pass\r\nauth-nocache\r\n"
                                "nobind\r\nauth SHA256\r\ncipher AES-256-GCM\r\ntls-client\r\n"
                                "remote-cert-eku \"TLS Web Server Authentication\"\r\n"
                                "persist-key\r\npersist-tun\r\ncompress lz4-v2\r\n\r\n"
                                "ignore-unknown-option register-dns dhcp-renew block-outside-dns\r\n"
                                "verb 3\r\nregister-dns\r\npull-filter ignore 'redirect-gateway ipv6'\r\n\r\n"
                                "<tls-crypt>\r\n#\r\n-----BEGIN OpenVPN Static key V1-----\r\n"
                                "0123456789abcdef0123456789abcdef\r\n-----END OpenVPN Static key V1-----\r\n"
                                "</tls-crypt>\r\n<ca>\r\n-----BEGIN CERTIFICATE-----\r\nMIIB+zCC\r\n"
                                "-----END CERTIFICATE-----\r\n\r\n</ca>\r\n";

} // namespace

void TestOpenVpnConfigCheck::accepts_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::newRow("client template") << clientConfig;
    QTest::newRow("empty") << QByteArray();
    // Lines that start with # or ; after optional blanks are skipped, even when they name refused
    // directives such as up or plugin.
    QTest::newRow("comments") << QByteArray("# up /tmp/x\n; plugin x.so\n   # indented\n");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF" "client\n");
    // 3 bytes of mark + 7 bytes "verb 3 " + 244 x makes 254 bytes, the longest first line that
    // still passes.
    QTest::newRow("first line of 254 bytes with the byte order mark")
        << QByteArray("\xEF\xBB\xBF" "verb 3 " + QByteArray(244, 'x') + "\nclient\n");
    // A leading double dash is accepted on an allowed directive, just as the plain form is.
    QTest::newRow("double dash form") << QByteArray("--client\n");
    // connection is an allowed inline block, and its lines are still checked as directives, as the
    // "up inside connection" row shows.
    QTest::newRow("connection block") << QByteArray("<connection>\nremote 1.2.3.4 1194\n</connection>\n");
    QTest::newRow("management highest port") << QByteArray("management 127.0.0.1 65535\n");
    // 7 + 247 = 254 bytes with no final line feed, so the last line needs no terminator.
    QTest::newRow("line of 254 bytes") << QByteArray("verb 3 " + QByteArray(247, 'x'));
    // An http-proxy line whose authentication word is auto, not a file name, passes.
    QTest::newRow("http proxy auto") << QByteArray("http-proxy 10.0.0.2 8080 auto basic\n");
}

void TestOpenVpnConfigCheck::accepts()
{
    QFETCH(QByteArray, config);
    // Comparing with an empty string makes QCOMPARE print the returned problem text when a row is
    // wrongly refused.
    QCOMPARE(OpenVpnConfigCheck::check(config), QString());
}

void TestOpenVpnConfigCheck::refuses_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::newRow("up") << QByteArray("client\nup /tmp/x.sh\n");
    // up appended after the full template shows that accepting the template's lines and blocks
    // does not end the checking early.
    QTest::newRow("up after template") << QByteArray(clientConfig + "up /tmp/x.sh\r\n");
    QTest::newRow("double dash up") << QByteArray("--up /tmp/x.sh\n");
    QTest::newRow("indented down") << QByteArray("  \tdown /tmp/x.sh\n");
    QTest::newRow("plugin") << QByteArray("plugin /tmp/evil.so\n");
    QTest::newRow("script-security 2") << QByteArray("script-security 2\n");
    // setenv is refused both for a plain variable and for the opt form.
    QTest::newRow("setenv for the ip command") << QByteArray("setenv LD_PRELOAD /tmp/x.so\n");
    QTest::newRow("setenv opt") << QByteArray("setenv opt up /tmp/x\n");
    QTest::newRow("iproute") << QByteArray("iproute /tmp/ip\n");
    QTest::newRow("status") << QByteArray("status /etc/cron.d/x\n");
    QTest::newRow("log") << QByteArray("log /etc/passwd\n");
    QTest::newRow("writepid") << QByteArray("writepid /etc/x\n");
    QTest::newRow("daemon") << QByteArray("daemon\n");
    QTest::newRow("cd") << QByteArray("cd /tmp\n");
    QTest::newRow("chroot") << QByteArray("chroot /tmp\n");
    QTest::newRow("config include") << QByteArray("config /tmp/other.ovpn\n");
    QTest::newRow("crypto engine") << QByteArray("engine /tmp/engine.so\n");
    // ca and auth-user-pass with a file argument are refused, while the template's bare
    // auth-user-pass and its inline ca pass.
    QTest::newRow("ca from a file") << QByteArray("ca /etc/shadow\n");
    QTest::newRow("credentials from a file") << QByteArray("auth-user-pass /etc/shadow\n");
    QTest::newRow("management on any address") << QByteArray("management 0.0.0.0 61973\n");
    QTest::newRow("management on a unix socket") << QByteArray("management /tmp/sock unix\n");
    QTest::newRow("management port 65536") << QByteArray("management 127.0.0.1 65536\n");
    QTest::newRow("management password file") << QByteArray("management 127.0.0.1 61973 /etc/shadow\n");
    // A directive name in quotes or with a backslash escape is refused, not read as the plain
    // name.
    QTest::newRow("quoted directive name") << QByteArray("\"up\" /tmp/x\n");
    QTest::newRow("escaped directive name") << QByteArray("u\\p /tmp/x\n");
    // A line whose first word is no known directive is refused.
    QTest::newRow("not a directive") << QByteArray("root:$y$abc:19000:0:99999:7:::\n");
    // 7 + 248 = 255 bytes, one over the limit. The next row reaches 255 as 3 + 7 + 245 with the
    // mark.
    QTest::newRow("line of 255 bytes") << QByteArray("verb 3 " + QByteArray(248, 'x'));
    QTest::newRow("first line of 255 bytes with the byte order mark")
        << QByteArray("\xEF\xBB\xBF" "verb 3 " + QByteArray(245, 'x'));
    // 255 bytes come before up on the same line, so the over-long line is refused before up would
    // be considered.
    QTest::newRow("directive hidden by a long line")
        << QByteArray("verb 3 " + QByteArray(248, ' ') + "up /tmp/x\n");
    // The explicit length keeps the embedded NUL and the bytes after it. Without it, construction
    // from the literal would stop at the NUL.
    QTest::newRow("NUL byte") << QByteArray("client\0\nup /tmp/x\n", 19);
    // Only known inline tags pass, a block must be closed, and a closing tag in the middle of a
    // data line is refused.
    QTest::newRow("unknown inline block") << QByteArray("<up>\n/tmp/x\n</up>\n");
    QTest::newRow("inline block not closed") << QByteArray("<ca>\nMIIB\n");
    QTest::newRow("tag inside a data block") << QByteArray("<ca>\nMIIB</ca>up /tmp/x\n</ca>\n");
    QTest::newRow("up inside connection") << QByteArray("<connection>\nup /tmp/x\n</connection>\n");
    // maximumSize + 1 bytes of comment characters, so only the size rule can refuse it.
    QTest::newRow("too large") << QByteArray(OpenVpnConfigCheck::maximumSize + 1, '#');
}

void TestOpenVpnConfigCheck::refuses()
{
    QFETCH(QByteArray, config);
    QVERIFY(!OpenVpnConfigCheck::check(config).isEmpty());
}

QTEST_APPLESS_MAIN(TestOpenVpnConfigCheck)
#include "tst_openvpnconfigcheck.moc"
