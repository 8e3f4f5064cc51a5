/*
 * Tests ServiceCommand::parse, which turns one command text into a kind, an argument list and a
 * process name. parses checks the accepted shapes. These are "init: connection", start with
 * double-quoted arguments separated by single spaces, stop with a name in angle brackets, and
 * start with "<kill name>", which parses as Kill. refuses checks that malformed text yields
 * Invalid with an error text and no arguments. programPath still holds the first quoted argument
 * when that argument was read before the failure.
 */
#include "servicecommand.h"

#include <QtTest>

class TestServiceCommand : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
};

using Kind = ServiceCommand::Kind;
// Declaring Kind as a metatype lets it serve as a QTest column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(ServiceCommand::Kind)

void TestServiceCommand::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");

    QTest::newRow("init") << "init: connection" << Kind::Init << QStringList() << QString();
    QTest::newRow("start") << "start: \"/app/killswitch\" \"disable\" \"all\"" << Kind::Start
                           << QStringList{"/app/killswitch", "disable", "all"} << QString();
    // An empty quoted argument is kept as an empty string in the list, not dropped.
    QTest::newRow("empty argument") << "start: \"/app/killswitch\" \"enable\" \"all\" \"1.2.3.4\" \"\""
                                    << Kind::Start
                                    << QStringList{"/app/killswitch", "enable", "all", "1.2.3.4", ""}
                                    << QString();
    QTest::newRow("argument with spaces") << "start: \"/a b/dns\"" << Kind::Start
                                          << QStringList{"/a b/dns"} << QString();
    QTest::newRow("stop") << "stop: <openvpn>" << Kind::Stop << QStringList() << "openvpn";
    QTest::newRow("kill") << "start: <kill wireguard-service>" << Kind::Kill << QStringList()
                          << "wireguard-service";
}

void TestServiceCommand::parses()
{
    QFETCH(QString, text);
    QFETCH(Kind, kind);
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    const ServiceCommand command = ServiceCommand::parse(text);
    QCOMPARE(command.kind(), kind);
    QCOMPARE(command.arguments(), arguments);
    QCOMPARE(command.processName(), name);
}

void TestServiceCommand::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("programPath");

    // Rows with an empty programPath fail before a first quoted argument is complete. The others
    // have already parsed "/app/dns".
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("init with more") << "init: connection " << QString();
    QTest::newRow("unknown verb") << "run: \"/bin/sh\"" << QString();
    QTest::newRow("start without arguments") << "start: " << QString();
    QTest::newRow("unquoted argument") << "start: /app/dns reset" << QString();
    QTest::newRow("unterminated quote") << "start: \"/app/dns\" \"reset" << "/app/dns";
    // Exactly one space separates arguments, so doubled, trailing or missing spaces fail.
    QTest::newRow("two spaces") << "start: \"/app/dns\"  \"reset\"" << "/app/dns";
    QTest::newRow("text after quote") << "start: \"/app/dns\"x" << "/app/dns";
    QTest::newRow("trailing space") << "start: \"/app/dns\" " << "/app/dns";
    QTest::newRow("line feed in argument") << "start: \"/app/dns\" \"re\nset\"" << "/app/dns";
    QTest::newRow("stop without brackets") << "stop: openvpn" << QString();
    QTest::newRow("kill without name") << "start: <kill >" << QString();
    QTest::newRow("kill without closing bracket") << "start: <kill openvpn" << QString();
    // "start: " plus two quotes plus maximumLength characters exceeds maximumLength by 9.
    QTest::newRow("too long") << "start: \"" + QString(ServiceCommand::maximumLength, 'a') + "\""
                              << QString();
    // The program path plus maximumArguments further words gives maximumArguments + 1 quoted
    // arguments, and that text is refused.
    QTest::newRow("too many arguments")
        << "start: \"/app/dns\"" + QString(" \"x\"").repeated(ServiceCommand::maximumArguments)
        << "/app/dns";
}

void TestServiceCommand::refuses()
{
    QFETCH(QString, text);
    QFETCH(QString, programPath);
    const ServiceCommand command = ServiceCommand::parse(text);
    QCOMPARE(command.kind(), Kind::Invalid);
    QVERIFY(!command.error().isEmpty());
    QCOMPARE(command.programPath(), programPath);
    QVERIFY(command.arguments().isEmpty());
}

QTEST_APPLESS_MAIN(TestServiceCommand)
#include "tst_servicecommand.moc"
