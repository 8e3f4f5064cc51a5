/*
 * Tests the ServiceProcess and VpnProcess handles, which react to the controller's processOutput
 * messages about the process named after them. parseEvent turns "started:" and "finished:"
 * messages into a kind, code and name, and a handle then moves between Idle, Starting and Running
 * and emits started, error or finished. Start, stop and kill commands travel through the
 * controller to a FakeService. Tests that only need events build the controller with false and
 * emit processOutput by hand, since no handle is given the controller.
 */
#include "fakeservice.h"
#include "service/servicecontroller.h"
#include "service/serviceprocess.h"
#include "service/vpnprocess.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr int linkTimeout = 10000;

} // namespace

class TestServiceProcess : public QObject
{
    Q_OBJECT

private slots:
    void parseEvent_data();
    void parseEvent();
    void events_data();
    void events();
    void eventSelectsHandleByName();
    void startCommand_data();
    void startCommand();
    void startRefusesQuoteInArgument();
    void stopAndKill();
};

void TestServiceProcess::parseEvent_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("kind");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("name");

    // Kinds and states are stored as int because the table columns are int.
    const int none = ServiceProcess::ProcessEvent::None;
    const int started = ServiceProcess::ProcessEvent::Started;
    const int finished = ServiceProcess::ProcessEvent::Finished;
    QTest::newRow("started") << "started:x,0,openvpn" << started << 0u << "openvpn";
    QTest::newRow("started with code") << "started:x,2,dns" << started << 2u << "dns";
    // With one field, that field is the name and the code is 0.
    QTest::newRow("finished single field") << "finished:openvpn" << finished << 0u << "openvpn";
    QTest::newRow("finished with exit code")
        << "finished:1234,3,killswitch" << finished << 3u << "killswitch";
    // The name is the last comma field and the code the second, so with two fields "7" is both.
    QTest::newRow("two fields: code and name") << "finished:x,7" << finished << 7u << "7";
    QTest::newRow("code not a number") << "started:x,abc,openvpn" << started << 0u << "openvpn";
    // Negative and non-numeric codes both give 0; the largest 32-bit unsigned value is accepted.
    QTest::newRow("negative code") << "started:x,-1,openvpn" << started << 0u << "openvpn";
    QTest::newRow("largest code") << "finished:x,4294967295,dns" << finished << 4294967295u
                                  << "dns";
    QTest::newRow("no fields") << "started:" << started << 0u << "";
    QTest::newRow("empty fields kept") << "started:,,openvpn" << started << 0u << "openvpn";
    // A trailing comma makes the last field empty, so the name is empty even though "openvpn" is
    // present.
    QTest::newRow("trailing comma") << "started:x,0,openvpn," << started << 0u << "";
    // Every occurrence of the prefix is removed, not only the leading one, leaving "x,0,openvpn".
    QTest::newRow("every prefix removed")
        << "started:x,0,started:openvpn" << started << 0u << "openvpn";
    // A message holding both prefixes counts as started.
    QTest::newRow("started tested first") << "started:finished:x,0,a" << started << 0u << "a";
    // The prefix must sit at the very start of the message.
    QTest::newRow("prefix not at start") << " started:x,0,openvpn" << none << 0u << "";
    QTest::newRow("prefix case-sensitive") << "Started:x,0,openvpn" << none << 0u << "";
    QTest::newRow("other text") << "hello" << none << 0u << "";
}

void TestServiceProcess::parseEvent()
{
    QFETCH(QString, message);
    QFETCH(int, kind);
    QFETCH(uint, code);
    QFETCH(QString, name);

    const ServiceProcess::ProcessEvent event = ServiceProcess::parseEvent(message);
    QCOMPARE(static_cast<int>(event.kind), kind);
    QCOMPARE(event.code, code);
    QCOMPARE(event.name, name);
}

void TestServiceProcess::events_data()
{
    QTest::addColumn<int>("initialState"); // -1: leave the handle as built
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("state");

    const int idle = ServiceProcess::Idle;
    const int starting = ServiceProcess::Starting;
    const int running = ServiceProcess::Running;
    // Code 0 on start means running; a non-zero code is reported through error with that code and
    // returns the handle to Idle.
    QTest::newRow("started") << starting << "started:x,0,openvpn"
                             << "started" << 0 << running;
    QTest::newRow("start failed") << starting << "started:x,2,openvpn"
                                  << "error" << 2 << idle;
    QTest::newRow("finished") << running << "finished:x,1,openvpn"
                              << "finished" << 1 << idle;
    QTest::newRow("finished single field") << running << "finished:openvpn"
                                           << "finished" << 0 << idle;
    // Events are accepted in any state: finished or started arriving while idle still emit their
    // signals.
    QTest::newRow("finished while idle") << -1 << "finished:openvpn"
                                         << "finished" << 0 << idle;
    QTest::newRow("started while idle") << -1 << "started:x,0,openvpn"
                                        << "started" << 0 << running;
    // Events naming another process, or the same name in other case, are ignored and leave the
    // state as it was.
    QTest::newRow("other name") << starting << "started:x,0,dns"
                                << "" << 0 << starting;
    QTest::newRow("name case-sensitive") << starting << "started:x,0,OpenVPN"
                                         << "" << 0 << starting;
    // No fields gives an empty name, which matches no handle.
    QTest::newRow("no fields") << starting << "started:"
                               << "" << 0 << starting;
    QTest::newRow("other text") << running << "openvpn"
                                << "" << 0 << running;
}

void TestServiceProcess::events()
{
    QFETCH(int, initialState);
    QFETCH(QString, message);
    QFETCH(QString, signal);
    QFETCH(int, code);
    QFETCH(int, state);

    ServiceController channel(false);
    ServiceProcess process(QStringLiteral("openvpn"));
    QCOMPARE(process.objectName(), QStringLiteral("openvpn"));
    QCOMPARE(process.state(), int(ServiceProcess::Idle));
    // Starting is reached through start and Running through a started event with code 0.
    if (initialState == ServiceProcess::Starting) {
        process.start(QStringLiteral("start: \"/a/openvpn\""));
    } else if (initialState == ServiceProcess::Running) {
        emit channel.processOutput(QStringLiteral("started:x,0,openvpn"));
    }
    // Confirms the setup before the event under test is delivered.
    QCOMPARE(process.state(), initialState < 0 ? int(ServiceProcess::Idle) : initialState);

    QSignalSpy started(&process, &ServiceProcess::started);
    QSignalSpy error(&process, &ServiceProcess::error);
    QSignalSpy finished(&process, &ServiceProcess::finished);
    emit channel.processOutput(message);

    QCOMPARE(started.count(), signal == QLatin1String("started") ? 1 : 0);
    QCOMPARE(error.count(), signal == QLatin1String("error") ? 1 : 0);
    QCOMPARE(finished.count(), signal == QLatin1String("finished") ? 1 : 0);
    if (signal == QLatin1String("error"))
        QCOMPARE(error.first().first().toInt(), code);
    if (signal == QLatin1String("finished"))
        QCOMPARE(finished.first().first().toInt(), code);
    QCOMPARE(process.state(), state);
}

// One event reaches every handle, but only the one with that name changes; a starting handle and a
// VpnProcess with other names keep their state and emit nothing.
void TestServiceProcess::eventSelectsHandleByName()
{
    ServiceController channel(false);
    ServiceProcess killswitch(QStringLiteral("killswitch"));
    ServiceProcess dns(QStringLiteral("dns"));
    VpnProcess openvpn(QStringLiteral("openvpn"));
    dns.start(QStringLiteral("start: \"/a/dns\" \"reset\""));
    QSignalSpy dnsStarted(&dns, &ServiceProcess::started);
    QSignalSpy openvpnStarted(&openvpn, &ServiceProcess::started);
    QSignalSpy killswitchStarted(&killswitch, &ServiceProcess::started);

    emit channel.processOutput(QStringLiteral("started:x,0,killswitch"));
    QCOMPARE(killswitch.state(), int(ServiceProcess::Running));
    QCOMPARE(killswitchStarted.count(), 1);
    QCOMPARE(dns.state(), int(ServiceProcess::Starting));
    QCOMPARE(openvpn.state(), int(ServiceProcess::Idle));
    QCOMPARE(dnsStarted.count(), 0);
    QCOMPARE(openvpnStarted.count(), 0);
}

// Each argument is wrapped in double quotes and joined with single spaces after "start: "; empty
// arguments become "" and spaces and backslashes are written as they are.
void TestServiceProcess::startCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("command");

    QTest::newRow("killswitch disable all")
        << QStringList({"/opt/halcyonix/killswitch", "disable", "all"})
        << "start: \"/opt/halcyonix/killswitch\" \"disable\" \"all\"";
    QTest::newRow("empty argument") << QStringList({"/opt/halcyonix/dns", "", "reset"})
                                    << "start: \"/opt/halcyonix/dns\" \"\" \"reset\"";
    QTest::newRow("spaces and backslashes kept")
        << QStringList({"C:\\Program Files\\H\\network-tool.exe", "--ipv6", "a b"})
        << "start: \"C:\\Program Files\\H\\network-tool.exe\" \"--ipv6\" \"a b\"";
}

void TestServiceProcess::startCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, command);

    FakeService service;
    QVERIFY(service.listen());
    ServiceController channel(true, nullptr, service.port());
    ServiceProcess process(QStringLiteral("killswitch"));

    process.start(arguments);
    // The state turns Starting at once, before any reply from the service.
    QCOMPARE(process.state(), int(ServiceProcess::Starting));
    QVERIFY(service.waitForMessages(2, linkTimeout));
    QCOMPARE(service.messages, QStringList({QStringLiteral("init: connection"), command}));
}

// An argument holding a double quote cannot be expressed in the quoted format; start must refuse
// it, stay Idle and report refusedArgumentsError.
void TestServiceProcess::startRefusesQuoteInArgument()
{
    FakeService service;
    QVERIFY(service.listen());
    ServiceController channel(true, nullptr, service.port());
    ServiceProcess process(QStringLiteral("killswitch"));
    QVERIFY(service.waitForMessages(1, linkTimeout));
    QSignalSpy error(&process, &ServiceProcess::error);

    process.start(QStringList({QStringLiteral("/opt/halcyonix/killswitch"),
                               QStringLiteral("enable"), QStringLiteral("all\" \"10.0.0.1")}));
    QCOMPARE(process.state(), int(ServiceProcess::Idle));
    // QSignalSpy::wait counts only new emissions, so the error has to arrive after start returns,
    // from the event loop.
    QVERIFY(error.wait(linkTimeout));
    QCOMPARE(error.first().first().toInt(), int(ServiceProcess::refusedArgumentsError));

    // The refused command never reached the wire: the next message is the following command.
    process.start(QStringList({QStringLiteral("/opt/halcyonix/killswitch"),
                               QStringLiteral("disable"), QStringLiteral("all")}));
    QVERIFY(service.waitForMessages(2, linkTimeout));
    QCOMPARE(service.messages.last(),
             QStringLiteral("start: \"/opt/halcyonix/killswitch\" \"disable\" \"all\""));
}

void TestServiceProcess::stopAndKill()
{
    FakeService service;
    QVERIFY(service.listen());
    ServiceController channel(true, nullptr, service.port());
    VpnProcess openvpn(QStringLiteral("openvpn"));
    ServiceProcess dns(QStringLiteral("dns"));
    // Puts the VpnProcess in Running without sending any start command.
    emit channel.processOutput(QStringLiteral("started:x,0,openvpn"));

    // The VpnProcess ignores this argument and sends "stop: <openvpn>"; neither stop nor killAll
    // changes its state.
    openvpn.stop(QStringLiteral("anything"));
    QCOMPARE(openvpn.state(), int(ServiceProcess::Running));
    openvpn.killAll();
    QCOMPARE(openvpn.state(), int(ServiceProcess::Running));
    // A plain handle sends the given command unchanged and is left Idle.
    dns.stop(QStringLiteral("stop: <dns>"));
    QCOMPARE(dns.state(), int(ServiceProcess::Idle));

    // Commands reach the service in call order behind the init message.
    QVERIFY(service.waitForMessages(4, linkTimeout));
    QCOMPARE(service.messages,
             QStringList({QStringLiteral("init: connection"), QStringLiteral("stop: <openvpn>"),
                          QStringLiteral("start: <kill openvpn>"), QStringLiteral("stop: <dns>")}));
}

QTEST_GUILESS_MAIN(TestServiceProcess)
#include "moc_fakeservice.cpp"
#include "tst_serviceprocess.moc"
