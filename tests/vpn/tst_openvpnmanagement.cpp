/*
 * Data-driven QtTest cases for the OpenVpnManagement helpers. They cover recognising the
 * management greeting, building quoted username and password commands, and reading pushed DNS
 * servers, ASSIGN_IP state lines and BYTECOUNT lines. They also cover building extra configuration
 * lines, filling server placeholders, and the layout of the bundled .ovpn templates. Each test
 * slot has a matching _data slot whose rows QtTest feeds in one at a time through QFETCH. The
 * slots share no state, so they can run in any order. The template test opens ":/" paths, so those
 * files have to be built into the binary as Qt resources.
 */
#include "vpn/openvpnmanagement.h"

#include <QFile>
#include <QtTest>

using namespace OpenVpnManagement;

class TestOpenVpnManagement : public QObject
{
    Q_OBJECT

private slots:
    void greeting_data();
    void greeting();
    void usernameCommand_data();
    void usernameCommand();
    void passwordCommand_data();
    void passwordCommand();
    void sendable_data();
    void sendable();
    void pushedDns_data();
    void pushedDns();
    void assignIpLine_data();
    void assignIpLine();
    void assignedAddress_data();
    void assignedAddress();
    void byteCount_data();
    void byteCount();
    void additionalLines_data();
    void additionalLines();
    void serverPlaceholders_data();
    void serverPlaceholders();
    void serverAddress_data();
    void serverAddress();
    void templates_data();
    void templates();
};

// The greeting needs a version made of one or more digits after the fixed text, and the prefix is
// matched case-sensitively, so the lower-case row fails.
void TestOpenVpnManagement::greeting_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("expected");
    QTest::newRow("version 3")
        << ">INFO:OpenVPN Management Interface Version 3 -- type 'help' for more info" << true;
    QTest::newRow("version 5 (OpenVPN 2.6)")
        << ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info" << true;
    // Nothing has to follow the number: this row ends right after its two digits and still counts.
    QTest::newRow("two digits") << ">INFO:OpenVPN Management Interface Version 12" << true;
    QTest::newRow("no number") << ">INFO:OpenVPN Management Interface Version " << false;
    QTest::newRow("other info") << ">INFO:something else" << false;
    QTest::newRow("lower case") << ">info:openvpn management interface version 3" << false;
}

void TestOpenVpnManagement::greeting()
{
    QFETCH(QString, line);
    QFETCH(bool, expected);
    QCOMPARE(isGreeting(line), expected);
}

// In these rows a username goes out bare unless it is empty, contains a space, a double quote, a
// backslash or a single quote, or starts with '#'. In those cases it is wrapped in double quotes,
// and only a backslash or a double quote inside gets an escaping backslash. A '#' in the middle
// leaves the name bare.
void TestOpenVpnManagement::usernameCommand_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << "alice" << QByteArray("username 'Auth' alice\n");
    QTest::newRow("e-mail address")
        << "a.b@example.com" << QByteArray("username 'Auth' a.b@example.com\n");
    QTest::newRow("space") << "test user" << QByteArray("username 'Auth' \"test user\"\n");
    // After C++ unescaping, the wire text is the name in double quotes with a backslash before its
    // inner double quote.
    QTest::newRow("double quote") << "a\"b" << QByteArray("username 'Auth' \"a\\\"b\"\n");
    QTest::newRow("backslash") << "a\\b" << QByteArray("username 'Auth' \"a\\\\b\"\n");
    QTest::newRow("single quote") << "o'neil" << QByteArray("username 'Auth' \"o'neil\"\n");
    QTest::newRow("leading hash") << "#x" << QByteArray("username 'Auth' \"#x\"\n");
    QTest::newRow("inner hash") << "x#y" << QByteArray("username 'Auth' x#y\n");
    QTest::newRow("empty") << "" << QByteArray("username 'Auth' \"\"\n");
    // Non-ASCII text is sent as UTF-8 bytes without quoting; the u-umlaut becomes two bytes.
    QTest::newRow("non-ASCII") << QStringLiteral("j\u00fcrgen")
                               << QByteArray("username 'Auth' j\xc3\xbcrgen\n");
}

void TestOpenVpnManagement::usernameCommand()
{
    QFETCH(QString, userName);
    QFETCH(QByteArray, expected);
    QCOMPARE(OpenVpnManagement::usernameCommand(userName), expected);
}

// Unlike the username, every row here is wrapped in double quotes, even a plain or empty password.
// Only backslash and double quote gain an escaping backslash; spaces and single quotes pass
// through unchanged.
void TestOpenVpnManagement::passwordCommand_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << "secret" << QByteArray("password 'Auth' \"secret\"\n");
    // A backslash and a double quote: two backslashes, then backslash and double quote.
    QTest::newRow("backslash before quote")
        << "a\\\"b" << QByteArray("password 'Auth' \"a\\\\\\\"b\"\n");
    // A lone double quote becomes quote, backslash, quote, quote on the wire.
    QTest::newRow("only quote") << "\"" << QByteArray("password 'Auth' \"\\\"\"\n");
    // The trailing backslash is doubled so that it cannot escape the closing quote.
    QTest::newRow("trailing backslash") << "x\\" << QByteArray("password 'Auth' \"x\\\\\"\n");
    QTest::newRow("spaces kept") << " a b " << QByteArray("password 'Auth' \" a b \"\n");
    QTest::newRow("single quote") << "it's" << QByteArray("password 'Auth' \"it's\"\n");
    QTest::newRow("empty") << "" << QByteArray("password 'Auth' \"\"\n");
}

void TestOpenVpnManagement::passwordCommand()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, expected);
    QCOMPARE(OpenVpnManagement::passwordCommand(password), expected);
}

// Backslashes and quotes are accepted because the commands escape them. Line feed, carriage return
// and NUL are refused: each command ends with a line feed, so a line break inside the value would
// begin a second management command, as the SIGTERM row shows.
void TestOpenVpnManagement::sendable_data()
{
    QTest::addColumn<QString>("credential");
    QTest::addColumn<bool>("expected");
    QTest::newRow("plain") << "abc \\\"'" << true;
    QTest::newRow("line feed") << "abc\nsignal SIGTERM" << false;
    QTest::newRow("carriage return") << "abc\r" << false;
    QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
}

void TestOpenVpnManagement::sendable()
{
    QFETCH(QString, credential);
    QFETCH(bool, expected);
    QCOMPARE(isSendable(credential), expected);
}

// Only "dhcp-option DNS" entries count. Each address goes to the IPv4 or IPv6 field by its form,
// and when one family appears more than once the last address wins. An entry that is not an IP
// address leaves its field empty.
void TestOpenVpnManagement::pushedDns_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("ipv4");
    QTest::addColumn<QString>("ipv6");

    // As OpenVPN 2.6 logs it once "log on" was sent.
    QTest::newRow("engine log line")
        << ">LOG:1797308069,,PUSH: Received control message: 'PUSH_REPLY,compress lz4-v2,"
           "dhcp-option DNS 10.8.0.1,dhcp-option DNS fd00:8::1,tun-ipv6,route-gateway 10.8.0.1,"
           "topology subnet,ifconfig 10.8.0.2 255.255.255.0,peer-id 0,cipher AES-256-GCM'"
        << "10.8.0.1"
        << "fd00:8::1";
    // The PUSH_REPLY text alone is enough, without the log prefix, and a trailing quote after the
    // last option is tolerated.
    QTest::newRow("only IPv4") << "PUSH_REPLY,dhcp-option DNS 10.8.0.1,ping 10'"
                               << "10.8.0.1"
                               << "";
    QTest::newRow("later replaces earlier")
        << "PUSH_REPLY,dhcp-option DNS 10.8.0.1,dhcp-option DNS 10.8.0.2,"
           "dhcp-option DNS fd00::1,dhcp-option DNS fd00::2"
        << "10.8.0.2"
        << "fd00::2";
    // DNS6 is a different keyword and is ignored, so the IPv6 field stays empty even though an
    // IPv6 address follows it.
    QTest::newRow("DNS6 option ignored")
        << "PUSH_REPLY,dhcp-option DNS6 fd00::1,dhcp-option DNS 10.8.0.1"
        << "10.8.0.1"
        << "";
    // Repeated spaces, a space before a comma and an empty option between two commas must all be
    // tolerated.
    QTest::newRow("extra white space")
        << "PUSH_REPLY,dhcp-option  DNS   10.8.0.1 ,,dhcp-option DNS fd00::1'"
        << "10.8.0.1"
        << "fd00::1";
    // A host name is not an IP address, so it is dropped rather than stored in either field.
    QTest::newRow("not an address") << "PUSH_REPLY,dhcp-option DNS dns.example"
                                    << ""
                                    << "";
    QTest::newRow("no DNS") << "PUSH_REPLY,route-gateway 10.8.0.1"
                            << ""
                            << "";
    QTest::newRow("other dhcp-option") << "PUSH_REPLY,dhcp-option DOMAIN example.com"
                                       << ""
                                       << "";
}

void TestOpenVpnManagement::pushedDns()
{
    QFETCH(QString, line);
    QFETCH(QString, ipv4);
    QFETCH(QString, ipv6);
    const PushedDns dns = pushedDnsServers(line);
    QCOMPARE(dns.ipv4, ipv4);
    QCOMPARE(dns.ipv6, ipv6);
}

// A line counts only when it begins with the STATE marker and names ASSIGN_IP. The same text
// quoted inside a LOG line is rejected, so a log echo is not taken for a real state change.
void TestOpenVpnManagement::assignIpLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("expected");
    QTest::newRow("state line") << ">STATE:1797308069,ASSIGN_IP,,10.8.0.2,,,," << true;
    QTest::newRow("copy in the management log")
        << ">LOG:1797308069,,MANAGEMENT: >STATE:1797308069,ASSIGN_IP,,10.8.0.2,,,," << false;
    QTest::newRow("other state") << ">STATE:1797308069,CONNECTED,SUCCESS,10.8.0.2,,,," << false;
    QTest::newRow("no state marker") << "ASSIGN_IP,,10.8.0.2,,,," << false;
}

void TestOpenVpnManagement::assignIpLine()
{
    QFETCH(QString, line);
    QFETCH(bool, expected);
    QCOMPARE(isAssignIpLine(line), expected);
}

// The address is the field that follows "ASSIGN_IP,,", and it may be IPv4 or IPv6. wellFormed also
// requires the further commas that OpenVPN 2.6 sends. A bare address at the end of the line is
// still returned but flagged. A comma followed by junk, an empty field, non-address text, or a
// missing double comma all give an empty address.
void TestOpenVpnManagement::assignedAddress_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("wellFormed");
    QTest::newRow("OpenVPN 2.6") << ">STATE:1797308069,ASSIGN_IP,,10.8.0.2,,,,"
                                 << "10.8.0.2" << true;
    QTest::newRow("with IPv6 field") << ">STATE:1797308069,ASSIGN_IP,,10.8.0.6,,,,,,fd00::1000"
                                     << "10.8.0.6" << true;
    QTest::newRow("IPv6 only") << ">STATE:1,ASSIGN_IP,,fd00::2,,,,"
                               << "fd00::2" << true;
    QTest::newRow("no four commas") << ">STATE:1,ASSIGN_IP,,10.8.0.2"
                                    << "10.8.0.2" << false;
    QTest::newRow("no four commas, junk after") << ">STATE:1,ASSIGN_IP,,10.8.0.2,x"
                                                << "" << false;
    QTest::newRow("empty address") << ">STATE:1,ASSIGN_IP,,,,,,"
                                   << "" << false;
    QTest::newRow("not an address") << ">STATE:1,ASSIGN_IP,,nonsense,,,,"
                                    << "" << false;
    QTest::newRow("no double comma") << ">STATE:1,ASSIGN_IP,10.8.0.2"
                                     << "" << false;
}

void TestOpenVpnManagement::assignedAddress()
{
    QFETCH(QString, line);
    QFETCH(QString, address);
    QFETCH(bool, wellFormed);
    const AssignedAddress result = OpenVpnManagement::assignedAddress(line);
    QCOMPARE(result.address, address);
    QCOMPARE(result.wellFormed, wellFormed);
}

// The text after the last BYTECOUNT marker is split at commas. At least two pieces make the result
// valid, and the first two pieces, trimmed, become received and sent. A piece that is not an
// unsigned number reads as 0 while the result stays valid.
void TestOpenVpnManagement::byteCount_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("sent");
    QTest::newRow("engine line") << ">BYTECOUNT:1024,2048" << true << quint64(1024)
                                 << quint64(2048);
    QTest::newRow("spaces") << ">BYTECOUNT: 5 , 7 " << true << quint64(5) << quint64(7);
    QTest::newRow("beyond 32 bits")
        << ">BYTECOUNT:8589934592,1" << true << quint64(8589934592ULL) << quint64(1);
    // The full quint64 range is accepted: 2^64 - 1 must parse without overflowing to 0.
    QTest::newRow("largest") << ">BYTECOUNT:18446744073709551615,0" << true
                             << quint64(18446744073709551615ULL) << quint64(0);
    // With two markers on one line, only the text after the second is read, giving 3 and 4.
    QTest::newRow("last marker wins")
        << ">BYTECOUNT:1,2>BYTECOUNT:3,4" << true << quint64(3) << quint64(4);
    // Neither "x" nor "-3" is an unsigned number, so both read as 0, and the line still counts as
    // valid.
    QTest::newRow("not numbers read as 0") << ">BYTECOUNT:x,-3" << true << quint64(0) << quint64(0);
    QTest::newRow("third piece ignored") << ">BYTECOUNT:1,2,3" << true << quint64(1) << quint64(2);
    // Fewer than two pieces, or no marker at all, makes the result invalid and leaves both counts
    // at 0.
    QTest::newRow("one piece") << ">BYTECOUNT:1024" << false << quint64(0) << quint64(0);
    QTest::newRow("nothing") << ">BYTECOUNT:" << false << quint64(0) << quint64(0);
    QTest::newRow("no marker") << "BYTECOUNT 1,2" << false << quint64(0) << quint64(0);
}

void TestOpenVpnManagement::byteCount()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    QFETCH(quint64, received);
    QFETCH(quint64, sent);
    const ByteCount count = OpenVpnManagement::byteCount(line);
    QCOMPARE(count.valid, valid);
    QCOMPARE(count.received, received);
    QCOMPARE(count.sent, sent);
}

// The rows show a fixed order: the verbosity line, then the three DNS options, then the replay
// lines for UDP (0) only, then the pull filters that drop pushed IPv6 settings when IPv6 is off.
// TCP (1) and Stealth (2) get no replay lines.
void TestOpenVpnManagement::additionalLines_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("ipv6Enabled");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QStringList>("expected");

    // These are shared pieces of the expected list, joined in each row in the order the function
    // has to emit them.
    const QStringList common{"register-dns", "dhcp-renew", "block-outside-dns"};
    const QStringList udp{"mute-replay-warnings", "replay-window 256"};
    const QStringList noIpv6{"pull-filter ignore ifconfig-ipv6", "pull-filter ignore route-ipv6",
                             "pull-filter ignore 'redirect-gateway ipv6'"};
    QTest::newRow("UDP, no IPv6") << 0 << false << false
                                  << QStringList{"verb 3"} + common + udp + noIpv6;
    QTest::newRow("UDP, IPv6") << 0 << true << false << QStringList{"verb 3"} + common + udp;
    QTest::newRow("TCP, no IPv6") << 1 << false << false << QStringList{"verb 3"} + common + noIpv6;
    QTest::newRow("TCP, IPv6") << 1 << true << false << QStringList{"verb 3"} + common;
    QTest::newRow("Stealth, no IPv6")
        << 2 << false << false << QStringList{"verb 3"} + common + noIpv6;
    // Debug raises the verbosity from 3 to 6 and changes nothing else.
    QTest::newRow("debug") << 1 << true << true << QStringList{"verb 6"} + common;
}

void TestOpenVpnManagement::additionalLines()
{
    QFETCH(int, protocol);
    QFETCH(bool, ipv6Enabled);
    QFETCH(bool, debug);
    QFETCH(QStringList, expected);
    QCOMPARE(additionalConfigLines(protocol, ipv6Enabled, debug), expected);
}

// For UDP (0) and TCP (1), every <SERVER>, <PORT> and <PROTOCOL> is replaced with the address, the
// port and the lower-case protocol name. Stealth (2) and an unknown value leave the text
// untouched.
void TestOpenVpnManagement::serverPlaceholders_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("expected");
    QTest::newRow("UDP") << 0 << "remote 10.0.0.1 1194 udp\r\nx 10.0.0.1";
    QTest::newRow("TCP") << 1 << "remote 10.0.0.1 1194 tcp\r\nx 10.0.0.1";
    QTest::newRow("Stealth unchanged") << 2 << "remote <SERVER> <PORT> <PROTOCOL>\r\nx <SERVER>";
    QTest::newRow("unknown unchanged") << 7 << "remote <SERVER> <PORT> <PROTOCOL>\r\nx <SERVER>";
}

void TestOpenVpnManagement::serverPlaceholders()
{
    QFETCH(int, protocol);
    QFETCH(QString, expected);
    // <SERVER> appears twice, the second time after a CRLF, which checks that every occurrence is
    // replaced and that the line ending survives.
    QString config = QStringLiteral("remote <SERVER> <PORT> <PROTOCOL>\r\nx <SERVER>");
    fillServerPlaceholders(config, QStringLiteral("10.0.0.1"), protocol, 1194);
    QCOMPARE(config, expected);
}

// An IP address or a host name passes. Empty text, any line break, a space or a leading dash
// fails, so the value can neither add a configuration line, nor add a field to the remote line,
// nor be read as an option.
void TestOpenVpnManagement::serverAddress_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("expected");
    QTest::newRow("IPv4") << "10.213.0.2" << true;
    QTest::newRow("IPv6") << "fd00::1" << true;
    QTest::newRow("host name") << "de-1.vpn.example.com" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("second line") << "10.0.0.1\r\nup /bin/sh" << false;
    QTest::newRow("trailing line feed") << "host\n" << false;
    QTest::newRow("space") << "10.0.0.1 1194" << false;
    QTest::newRow("leading dash") << "-option" << false;
}

void TestOpenVpnManagement::serverAddress()
{
    QFETCH(QString, server);
    QFETCH(bool, expected);
    QCOMPARE(isValidServerAddress(server), expected);
}

// The general template carries placeholders and a management line. The stealth one has a fixed
// local TCP remote and no management line.
void TestOpenVpnManagement::templates_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("remoteLine");
    QTest::addColumn<bool>("hasManagementLine");
    QTest::newRow("general") << ":/resources/config/general.ovpn"
                             << "remote <SERVER> <PORT> <PROTOCOL>" << true;
    QTest::newRow("stealth") << ":/resources/config/stunnel.ovpn"
                             << "remote 127.0.0.1 1194 tcp" << false;
}

// Checks the template layout line by line: CRLF endings throughout, fixed positions for the
// header, remote, certificate-usage and compression lines, the <ADDITIONAL_DATA> marker, and the
// tls-crypt and ca blocks. A failed QVERIFY or QCOMPARE returns at once, so the later index reads
// run only on lines that exist.
void TestOpenVpnManagement::templates()
{
    QFETCH(QString, path);
    QFETCH(QString, remoteLine);
    QFETCH(bool, hasManagementLine);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.endsWith("\r\n"));
    // Every line feed must belong to a CRLF pair, so a single bare LF ending fails here.
    QCOMPARE(text.count('\n'), text.count("\r\n"));

    // Splitting at CRLF after the final CRLF leaves an empty last element, which is dropped.
    QStringList lines = QString::fromLatin1(text).split(QStringLiteral("\r\n"));
    lines.removeLast();
    QCOMPARE(lines.at(0), QStringLiteral("client"));
    QCOMPARE(lines.at(1), QStringLiteral("dev tun"));
    // Removing the management line shifts the rest up, so one set of indices serves both
    // templates.
    if (hasManagementLine) {
        QCOMPARE(lines.at(2), QStringLiteral("management 127.0.0.1 61973"));
        lines.removeAt(2);
    }
    QCOMPARE(lines.at(2), remoteLine);
    QCOMPARE(lines.at(10), QStringLiteral("remote-cert-eku \"TLS Web Server Authentication\""));
    QCOMPARE(lines.at(13), QStringLiteral("compress lz4-v2"));
    QCOMPARE(lines.at(14), QString());
#ifndef Q_OS_WIN
    QCOMPARE(lines.at(15),
             QStringLiteral("ignore-unknown-option register-dns dhcp-renew block-outside-dns"));
    lines.removeAt(15);
#endif
    QCOMPARE(lines.at(15), QStringLiteral("<ADDITIONAL_DATA>"));
    QCOMPARE(lines.at(16), QString());

    // The tls-crypt block: three comment lines, the key in 16 lines, an empty line.
    QCOMPARE(lines.mid(17, 5), (QStringList{"<tls-crypt>", "#", "# 2048 bit OpenVPN static key",
                                            "#", "-----BEGIN OpenVPN Static key V1-----"}));
    // Each of the 16 key lines must be exactly 32 lower-case hex digits; a failing line is printed
    // in the message.
    static const QRegularExpression keyLine(QStringLiteral("^[0-9a-f]{32}$"));
    for (int i = 22; i < 38; ++i)
        QVERIFY2(keyLine.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
    QCOMPARE(lines.mid(38, 5),
             (QStringList{"-----END OpenVPN Static key V1-----", "", "</tls-crypt>", "", "<ca>"}));
    QCOMPARE(lines.at(43), QStringLiteral("-----BEGIN CERTIFICATE-----"));
    // The certificate body may have any length, so the end of the ca block is checked from the end
    // of the file.
    QCOMPARE(lines.mid(lines.size() - 3), (QStringList{"-----END CERTIFICATE-----", "", "</ca>"}));
    // No private key is ever part of a template.
    QVERIFY(!text.contains("PRIVATE KEY"));
}

QTEST_GUILESS_MAIN(TestOpenVpnManagement)
#include "tst_openvpnmanagement.moc"
