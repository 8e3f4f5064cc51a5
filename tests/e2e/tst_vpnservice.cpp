// End-to-end test of vpn-service: the real service binary, run as root from a temporary,
// root-owned application folder that holds a copy of it, small stand-in programs under the
// known names and a link to Debian's OpenVPN, as the build makes it.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Upper bound, in milliseconds, for each wait in this test: connecting, events, log lines and
// engine readiness.
constexpr int eventTimeoutMs = 20000;

// One parsed service message; a default-built Event (empty kind, pid -1, code 0) is what
// waitForEvent returns on timeout, so a timed-out wait fails the later comparisons on kind or
// code.
struct Event
{
    QString kind;
    // A pid for a started process, or 0 when the service ran nothing, which refusesHostileInput
    // requires for each refusal.
    qint64 processId = -1;
    // On "finished" the exit code, which the tests expect as 128 plus the signal number after a
    // signal death; on "started" 0 for success or a refusal code.
    quint32 code = 0;
    QString name;
};

// "started: <pid>,<code>,<name>" or "finished: ..." followed by one line feed.
bool parseEvent(const QString &message, Event *event)
{
    // Anchored at both ends, so extra text, a second line or a missing final line feed means no
    // match; the name may be empty, as in "started: 0,8,\n".
    static const QRegularExpression pattern(
        QStringLiteral("^(started|finished): ([0-9]+),([0-9]+),([A-Za-z0-9._-]*)\n$"));
    const auto match = pattern.match(message);
    if (!match.hasMatch())
        return false;
    event->kind = match.captured(1);
    // The pattern admits digits only, so no sign reaches the conversion; a number too large for
    // qint64 would give 0.
    event->processId = match.captured(2).toLongLong();
    event->code = match.captured(3).toUInt();
    event->name = match.captured(4);
    return true;
}

// Treats a process as alive only if its /proc stat file exists and its state letter is not "Z", so
// an unreaped dead child counts as gone.
bool processAlive(qint64 processId)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may itself hold ')' or spaces, so the last ')' is used; the
    // state letter sits two characters after it. Example: "123 (sleep) S" gives close 10 and reads
    // "S" at 12.
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// Signals one process (or, with group set, its process group) that the service reported.
// Never a special id: 0, -1 and 1 would reach this test's group, every process, or init.
bool signalReported(qint64 processId, int signal, bool group)
{
    if (processId <= 1)
        return false;
    const pid_t pid = pid_t(processId);
    // A negative pid makes kill signal the whole process group with that id; false if nothing
    // matched or the signal was not permitted.
    return ::kill(group ? -pid : pid, signal) == 0;
}

// Listening on port 0 lets the kernel pick an unused loopback port; the server closes when it
// leaves scope, so the service can bind that port. Returns 0 if listening failed.
quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

} // namespace

// All slots share one service process and its log, started in initTestCase, so they run in
// declaration order; several end with checkGoodCommand to show the service still serves, and
// sigtermEndsChildren stops the service, so it must stay last.
class TestVpnService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void runsKnownProgram_data();
    void runsKnownProgram();
    void runsOpenVpnWithCheckedCopy();
    void refusesHostileInput_data();
    void refusesHostileInput();
    void refusesForeignHandshake_data();
    void refusesForeignHandshake();
    void refusesSecondClient();
    void survivesClientLeavingMidCommand();
    void initEndsLeftovers();
    void stopAndKillOnlyOwnProcesses();
    void reportsDeathBySignal();
    void sigtermEndsChildren();

private:
    // Fills %APP% and %STATE% with the temporary application and state folders; the parameter is
    // taken by value so replace can change the copy.
    QString expand(QString text) const;
    // A QVERIFY failure inside this helper returns only from the helper, so the calling test
    // records the failure but continues.
    void writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions);
    void writeScript(const QString &relativePath, const QByteArray &body);
    // Replaces any previous client with a new socket whose text messages are appended to
    // m_received, and waits for the handshake; false on timeout.
    bool connectClient();
    void send(const QString &command);
    // The first event of that kind and name at or after index from; waits for it.
    Event waitForEvent(const QString &kind, const QString &name, int from, qint64 processId = -1);
    void checkGoodCommand();
    // The stand-in engine has set up its signal handling.
    bool engineReady(qint64 processId) const
    {
        return QFile::exists(m_state + QStringLiteral("/ready-%1").arg(processId));
    }
    // Counts occurrences in all stderr collected so far; callers compare a count taken before and
    // after, so older lines with the same text do not satisfy a wait.
    int serviceLogCount(const QByteArray &text) const { return m_serviceOutput.count(text); }

    // The XXXXXX suffix gives a unique folder, removed with its contents when the test object is
    // destroyed.
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/tst_vpnservice-XXXXXX")};
    QString m_app;
    QString m_state;
    quint16 m_port = 0;
    QProcess m_service;
    // Appended by the readyReadStandardError handler; searched for log lines and printed by
    // cleanupTestCase.
    QByteArray m_serviceOutput;
    std::unique_ptr<QWebSocket> m_client;
    // Every text message of every client session in arrival order; never cleared, so each check
    // records its size first and searches from that index.
    QStringList m_received;
};

QString TestVpnService::expand(QString text) const
{
    return text.replace(QStringLiteral("%APP%"), m_app).replace(QStringLiteral("%STATE%"), m_state);
}

void TestVpnService::writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // Removing first means a leftover file or link at the path is replaced rather than written
    // through, and the new file takes the mode set below.
    QFile::remove(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
    file.close();
    // The mode is applied after closing, so the content is written under the default mode first.
    QVERIFY(file.setPermissions(permissions));
}

void TestVpnService::writeScript(const QString &relativePath, const QByteArray &body)
{
    writeFile(m_app + QLatin1Char('/') + relativePath, "#!/bin/sh\n" + expand(QString::fromUtf8(body)).toUtf8(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                  | QFile::ReadOther | QFile::ExeOther);
}

void TestVpnService::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("vpn-service runs as root; this test must too");
    QVERIFY(m_root.isValid());
    m_app = m_root.path() + QStringLiteral("/app");
    m_state = m_root.path() + QStringLiteral("/state");
    QVERIFY(QDir().mkpath(m_app));
    QVERIFY(QDir().mkpath(m_state));
    // Mode 0755, used for both folders, the service copy and the planted program.
    const QFile::Permissions folder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(m_app, folder));
    QVERIFY(QFile::setPermissions(m_state, folder));

    // The service and its programs.
    const QString built = qEnvironmentVariable("HALCYONIX_APP_DIR") + QStringLiteral("/vpn-service");
    QVERIFY2(QFile::copy(built, m_app + QStringLiteral("/vpn-service")), qPrintable(built));
    QVERIFY(QFile::setPermissions(m_app + QStringLiteral("/vpn-service"), folder));
    // Exits 9 unless the first argument is --ipv6, then 0 for "enable" and 3 for anything else,
    // which the two rows of runsKnownProgram check.
    writeScript(QStringLiteral("network-tool"), "[ \"$1\" = --ipv6 ] || exit 9\n"
                                                "[ \"$2\" = enable ] && exit 0\nexit 3\n");
    writeScript(QStringLiteral("dns"), "echo dns \"$@\"\nexit 0\n");
    writeScript(QStringLiteral("killswitch"), "exit 0\n");
    // A long-running engine: ends cleanly on SIGTERM unless its configuration says otherwise.
    const QByteArray engine = "case \"$1\" in --remove) exit 0;; esac\n"
                              "if grep -q ignore-term \"$2\"; then trap '' TERM;\n"
                              "else trap 'echo $$ >> %STATE%/terminated; exit 0' TERM; fi\n"
                              "sleep 600 &\ntouch %STATE%/ready-$$\nwait\nwait\n";
    writeScript(QStringLiteral("wireguard/bin/wireguard-service"), engine);
    QVERIFY(QDir().mkpath(m_app + QStringLiteral("/openvpn/bin")));
    // The real OpenVPN binary is reached through a path inside the application folder.
    QVERIFY(QFile::link(QStringLiteral("/usr/sbin/openvpn"), m_app + QStringLiteral("/openvpn/bin/openvpn")));

    // Files the commands name.
    const QFile::Permissions file = QFile::ReadOwner | QFile::WriteOwner;
    writeFile(m_state + QStringLiteral("/good.ovpn"), "verb 1\n", file);
    // The up, plugin and script-security files are the configurations refusesHostileInput expects
    // to be refused with code 6.
    writeFile(m_state + QStringLiteral("/up.ovpn"), "client\nup /bin/touch\n", file);
    writeFile(m_state + QStringLiteral("/plugin.ovpn"), "client\nplugin /tmp/evil.so\n", file);
    writeFile(m_state + QStringLiteral("/scripts.ovpn"), "client\nscript-security 2\n", file);
    writeFile(m_state + QStringLiteral("/foreign.ovpn"), "verb 1\n", file);
    // Owned by uid and gid 65534 instead of root, for the "config of another user" row, code 5.
    QCOMPARE(::chown(QFile::encodeName(m_state + QStringLiteral("/foreign.ovpn")).constData(), 65534, 65534), 0);
    QVERIFY(QFile::link(m_state + QStringLiteral("/good.ovpn"), m_state + QStringLiteral("/link.ovpn")));
    // Created empty beforehand so runsOpenVpnWithCheckedCopy can read what OpenVPN appends.
    writeFile(m_state + QStringLiteral("/openvpn.log"), QByteArray(), file);
    writeFile(m_state + QStringLiteral("/root-file"), "untouched\n", file);
    // refusesHostileInput checks after each row that root-file still reads "untouched", so a log
    // written through this link would show there.
    QVERIFY(QFile::link(m_state + QStringLiteral("/root-file"), m_state + QStringLiteral("/log-link.log")));
    writeFile(m_state + QStringLiteral("/wg.conf"), "[Interface]\nAddress = 10.0.0.2/32\n", file);
    writeFile(m_state + QStringLiteral("/wg-ignore.conf"), "[Interface]\n# ignore-term\n", file);
    // Running this PostUp line would create the pwned marker that refusesHostileInput checks for.
    writeFile(m_state + QStringLiteral("/wg-postup.conf"), expand("[Interface]\nPostUp = touch %STATE%/pwned\n").toUtf8(), file);
    // A world-writable folder with a program someone planted in it.
    writeFile(m_state + QStringLiteral("/writable/dns"), expand("#!/bin/sh\ntouch %STATE%/pwned\n").toUtf8(),
              folder);
    // Mode 0777 is applied after writeFile has created the folder with the planted program; the
    // plant-link row points the application folder's dns at this program.
    QVERIFY(QFile::setPermissions(m_state + QStringLiteral("/writable"), folder | QFile::WriteGroup | QFile::WriteOther));

    m_port = freePort();
    QVERIFY(m_port != 0);
    m_service.setProgram(m_app + QStringLiteral("/vpn-service"));
    // The service writes to the log file under the test's own temporary folder; its stderr is read
    // into m_serviceOutput.
    m_service.setArguments({QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--log-file"),
                            m_root.path() + QStringLiteral("/service.log"), QStringLiteral("--foreground")});
    // Connected before start so no early output is lost.
    connect(&m_service, &QProcess::readyReadStandardError, this,
            [this] { m_serviceOutput += m_service.readAllStandardError(); });
    m_service.start();
    QVERIFY(m_service.waitForStarted());
    // Connecting only after the listening line appears avoids racing the service's bind, which may
    // not have happened when the process has merely started.
    QTRY_VERIFY_WITH_TIMEOUT(m_serviceOutput.contains("Listening on 127.0.0.1:"), eventTimeoutMs);
    QVERIFY(connectClient());
    // Opens the session; initEndsLeftovers shows that a later init ends processes started in the
    // earlier session.
    send(QStringLiteral("init: connection"));
}

void TestVpnService::cleanupTestCase()
{
    // Prints the last 20000 bytes of service stderr when a test failed or VPNSERVICE_TEST_SHOW_LOG
    // is set.
    if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("VPNSERVICE_TEST_SHOW_LOG"))
        qInfo().noquote() << m_serviceOutput.right(20000);
    m_client.reset();
    // After sigtermEndsChildren the service is already gone and this is skipped; otherwise SIGTERM
    // and up to 30 seconds.
    if (m_service.state() != QProcess::NotRunning) {
        m_service.terminate();
        m_service.waitForFinished(30000);
    }
}

bool TestVpnService::connectClient()
{
    m_client = std::make_unique<QWebSocket>();
    connect(m_client.get(), &QWebSocket::textMessageReceived, this,
            [this](const QString &message) { m_received.append(message); });
    // Created before open so a quick connected signal is not missed.
    QSignalSpy connected(m_client.get(), &QWebSocket::connected);
    m_client->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
    return connected.wait(eventTimeoutMs);
}

void TestVpnService::send(const QString &command)
{
    m_client->sendTextMessage(command);
}

Event TestVpnService::waitForEvent(const QString &kind, const QString &name, int from, qint64 processId)
{
    // One deadline for the whole wait, not per message.
    QDeadlineTimer deadline(eventTimeoutMs);
    int index = from;
    while (true) {
        // index keeps its place between rounds, so each message is parsed once.
        for (; index < m_received.size(); ++index) {
            Event event;
            if (parseEvent(m_received.at(index), &event) && event.kind == kind && event.name == name
                && (processId < 0 || event.processId == processId))
                return event;
        }
        if (deadline.hasExpired())
            return Event();
        // Runs the event loop until one more message arrives or the deadline passes; the message
        // is appended to m_received by then. At least 1 ms, so wait never gets 0 or a negative
        // timeout.
        QSignalSpy spy(m_client.get(), &QWebSocket::textMessageReceived);
        spy.wait(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

void TestVpnService::checkGoodCommand()
{
    // Proof that the service still runs a known program and reports its exit code 0; matching the
    // finished event by pid ignores earlier network-tool runs.
    const int from = m_received.size();
    send(expand(QStringLiteral("start: \"%APP%/network-tool\" \"--ipv6\" \"enable\"")));
    const Event started = waitForEvent(QStringLiteral("started"), QStringLiteral("network-tool"), from);
    QCOMPARE(started.code, 0u);
    QVERIFY(started.processId > 0);
    const Event finished =
        waitForEvent(QStringLiteral("finished"), QStringLiteral("network-tool"), from, started.processId);
    QCOMPARE(finished.processId, started.processId);
    QCOMPARE(finished.code, 0u);
}

void TestVpnService::runsKnownProgram_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<uint>("exitCode");
    QTest::newRow("exit code 0") << "enable" << 0u;
    QTest::newRow("exit code 3") << "disable" << 3u;
}

void TestVpnService::runsKnownProgram()
{
    QFETCH(QString, mode);
    QFETCH(uint, exitCode);
    const int from = m_received.size();
    send(expand(QStringLiteral("start: \"%APP%/network-tool\" \"--ipv6\" \"%1\"").arg(mode)));
    const Event started = waitForEvent(QStringLiteral("started"), QStringLiteral("network-tool"), from);
    QCOMPARE(started.code, 0u);
    QVERIFY(started.processId > 0);
    const Event finished =
        waitForEvent(QStringLiteral("finished"), QStringLiteral("network-tool"), from, started.processId);
    QCOMPARE(finished.code, exitCode);
    // Every message carries exactly one terminating character after the name.
    QVERIFY(m_received.at(from).endsWith(QStringLiteral(",network-tool\n")));
}

void TestVpnService::runsOpenVpnWithCheckedCopy()
{
    // Debian's OpenVPN through the application folder's link; the configuration lacks a device,
    // so OpenVPN stops at once with code 1 and says why in the log file it was given.
    const int from = m_received.size();
    send(expand(QStringLiteral(
        "start: \"%APP%/openvpn/bin/openvpn\" \"--config\" \"%STATE%/good.ovpn\" \"--management\" "
        "\"127.0.0.1\" \"61973\" \"--management-query-passwords\" \"--management-client\" "
        "\"--log-append\" \"%STATE%/openvpn.log\"")));
    const Event started = waitForEvent(QStringLiteral("started"), QStringLiteral("openvpn"), from);
    QCOMPARE(started.code, 0u);
    const Event finished = waitForEvent(QStringLiteral("finished"), QStringLiteral("openvpn"), from,
                                        started.processId);
    QCOMPARE(finished.code, 1u);
    QFile log(m_state + QStringLiteral("/openvpn.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // "TUN/TAP" in the log shows OpenVPN wrote its reason to the given log file.
    QVERIFY(log.readAll().contains("TUN/TAP"));
}

void TestVpnService::refusesHostileInput_data()
{
    QTest::addColumn<QString>("command");
    // setup names a change made before the command is sent and undone afterwards; "large" and
    // "binary" build the message themselves.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("name");

    // Codes: 1 malformed, 2 not a program of the folder, 3 program not trusted, 4 arguments,
    // 5 file, 6 configuration, 7 unknown process name.
    QTest::newRow("path outside the folder")
        << "start: \"/bin/sh\" \"-c\" \"touch %STATE%/pwned\"" << "" << 2u << "sh";
    QTest::newRow("relative path") << "start: \"network-tool\" \"--ipv6\" \"enable\"" << "" << 2u << "network-tool";
    // Refused with code 2 although the path would lead back to network-tool inside the folder.
    QTest::newRow("dot dot") << "start: \"%APP%/wireguard/../network-tool\" \"--ipv6\" \"enable\"" << "" << 2u
                             << "network-tool";
    // The dns program becomes a link to the planted program in the world-writable folder.
    QTest::newRow("symbolic link into a writable folder") << "start: \"%APP%/dns\" \"reset\"" << "plant-link" << 3u << "dns";
    QTest::newRow("writable program folder")
        << "start: \"%APP%/wireguard/bin/wireguard-service\" \"--remove\" \"%STATE%/wg.conf\"" << "writable-folder"
        << 3u << "wireguard-service";
    QTest::newRow("program not owned by root") << "start: \"%APP%/killswitch\" \"disable\" \"all\"" << "foreign-program"
                                               << 3u << "killswitch";
    QTest::newRow("config with up") << "start: \"%APP%/openvpn/bin/openvpn\" \"--config\" \"%STATE%/up.ovpn\"" << ""
                                    << 6u << "openvpn";
    QTest::newRow("config with plugin")
        << "start: \"%APP%/openvpn/bin/openvpn\" \"--config\" \"%STATE%/plugin.ovpn\"" << "" << 6u << "openvpn";
    QTest::newRow("config with script-security 2")
        << "start: \"%APP%/openvpn/bin/openvpn\" \"--config\" \"%STATE%/scripts.ovpn\"" << "" << 6u << "openvpn";
    QTest::newRow("management on 0.0.0.0")
        << "start: \"%APP%/openvpn/bin/openvpn\" \"--config\" \"%STATE%/good.ovpn\" \"--management\" \"0.0.0.0\" \"61973\""
        << "" << 4u << "openvpn";
    QTest::newRow("script option on the command line")
        << "start: \"%APP%/openvpn/bin/openvpn\" \"--config\" \"%STATE%/good.ovpn\" \"--up\" \"/bin/touch\"" << ""
        << 4u << "openvpn";
    QTest::newRow("config of another user")
        << "start: \"%APP%/openvpn/bin/openvpn\" \"--config\" \"%STATE%/foreign.ovpn\"" << "" << 5u << "openvpn";
    QTest::newRow("config through a link")
        << "start: \"%APP%/openvpn/bin/openvpn\" \"--config\" \"%STATE%/link.ovpn\"" << "" << 5u << "openvpn";
    QTest::newRow("config is a device")
        << "start: \"%APP%/openvpn/bin/openvpn\" \"--config\" \"/dev/zero\"" << "" << 5u << "openvpn";
    QTest::newRow("log file through a link")
        << "start: \"%APP%/openvpn/bin/openvpn\" \"--config\" \"%STATE%/good.ovpn\" \"--log-append\" \"%STATE%/log-link.log\""
        << "" << 5u << "openvpn";
    QTest::newRow("wireguard config with PostUp")
        << "start: \"%APP%/wireguard/bin/wireguard-service\" \"--add\" \"%STATE%/wg-postup.conf\" \"--port\" \"61976\""
        << "" << 6u << "wireguard-service";
    // Both the address holding a shell command and the trailing empty argument are part of the
    // refused argument list.
    QTest::newRow("shell word as address")
        << "start: \"%APP%/killswitch\" \"enable\" \"all\" \"1.2.3.4; touch %STATE%/pwned\" \"\"" << "" << 4u
        << "killswitch";
    // Names outside the known programs are refused with code 7, and the name is echoed in the
    // reply.
    QTest::newRow("unknown program in kill") << "start: <kill bash>" << "" << 7u << "bash";
    QTest::newRow("unknown program in stop") << "stop: <sshd>" << "" << 7u << "sshd";
    // Malformed, code 1, yet the program name is still reported.
    QTest::newRow("unterminated quote") << "start: \"%APP%/dns\" \"reset" << "" << 1u << "dns";
    QTest::newRow("empty command") << "" << "" << 1u << "";
    QTest::newRow("unknown command") << "reboot" << "" << 1u << "";
    QTest::newRow("1 MiB message") << "" << "large" << 1u << "";
    QTest::newRow("binary message") << "" << "binary" << 1u << "";
}

void TestVpnService::refusesHostileInput()
{
    QFETCH(QString, command);
    QFETCH(QString, setup);
    QFETCH(uint, code);
    QFETCH(QString, name);

    const QString dns = m_app + QStringLiteral("/dns");
    const QString wireguardFolder = m_app + QStringLiteral("/wireguard");
    const QString killswitch = m_app + QStringLiteral("/killswitch");
    const QFile::Permissions folder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    if (setup == QLatin1String("plant-link")) {
        // The real dns is kept aside under another name and restored after the reply.
        QVERIFY(QFile::rename(dns, dns + QStringLiteral(".real")));
        QVERIFY(QFile::link(m_state + QStringLiteral("/writable/dns"), dns));
    } else if (setup == QLatin1String("writable-folder")) {
        QVERIFY(QFile::setPermissions(wireguardFolder, folder | QFile::WriteOther));
    } else if (setup == QLatin1String("foreign-program")) {
        QCOMPARE(::chown(QFile::encodeName(killswitch).constData(), 65534, 65534), 0);
    }

    const int from = m_received.size();
    // 1024 * 1024 characters, that is 1048576 times 'a'.
    if (setup == QLatin1String("large"))
        send(QString(1024 * 1024, QLatin1Char('a')));
    else if (setup == QLatin1String("binary"))
        m_client->sendBinaryMessage(QByteArray("start: \"/bin/sh\"\0", 17));
    else
        send(expand(command));
    // Waits while the setup is in place, then restores before any comparison, since a failed
    // QCOMPARE returns at once and would leave the folder altered for the cases that follow.
    const Event refusal = waitForEvent(QStringLiteral("started"), name, from);

    if (setup == QLatin1String("plant-link")) {
        QVERIFY(QFile::remove(dns));
        QVERIFY(QFile::rename(dns + QStringLiteral(".real"), dns));
    } else if (setup == QLatin1String("writable-folder")) {
        QVERIFY(QFile::setPermissions(wireguardFolder, folder));
    } else if (setup == QLatin1String("foreign-program")) {
        QCOMPARE(::chown(QFile::encodeName(killswitch).constData(), 0, 0), 0);
    }

    QCOMPARE(refusal.kind, QStringLiteral("started"));
    QCOMPARE(refusal.code, code);
    // Pid 0 means the service started nothing.
    QCOMPARE(refusal.processId, 0);
    // Nothing ran and nothing was written.
    QVERIFY(!QFile::exists(m_state + QStringLiteral("/pwned")));
    QFile rootFile(m_state + QStringLiteral("/root-file"));
    QVERIFY(rootFile.open(QIODevice::ReadOnly));
    QCOMPARE(rootFile.readAll(), QByteArray("untouched\n"));
    // The service keeps serving.
    checkGoodCommand();
}

void TestVpnService::refusesForeignHandshake_data()
{
    QTest::addColumn<QByteArray>("headers");
    // status is the start of the HTTP reply; answer is a message expected after the handshake,
    // empty when none.
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray host = "Host: 127.0.0.1:%1\r\n";
    // A web page Origin is refused in the handshake itself with 403.
    QTest::newRow("origin of a web page") << QByteArray(host + "Origin: http://example.com\r\n")
                                          << QByteArray("HTTP/1.1 403") << QByteArray();
    // The handshake succeeds, but the service then sends code 8 with an empty name, as for a
    // second client.
    QTest::newRow("host name") << QByteArray("Host: localhost:%1\r\n") << QByteArray("HTTP/1.1 101")
                               << QByteArray("started: 0,8,\n");
    QTest::newRow("other port") << QByteArray("Host: 127.0.0.1:1\r\n") << QByteArray("HTTP/1.1 101")
                                << QByteArray("started: 0,8,\n");
}

void TestVpnService::refusesForeignHandshake()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, answer);

    // Shown to the service while the test's own client is away, so only the handshake decides.
    QSignalSpy gone(m_client.get(), &QWebSocket::disconnected);
    // The service must log the disconnect before the raw socket connects, otherwise the
    // second-client rule and not the headers would decide.
    const int disconnects = serviceLogCount("Client disconnected");
    m_client->close();
    QTRY_VERIFY_WITH_TIMEOUT(gone.count() > 0, eventTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(serviceLogCount("Client disconnected") > disconnects, eventTimeoutMs);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(socket.waitForConnected(eventTimeoutMs));
    // %1 becomes the service port; replace changes the fetched copy.
    socket.write("GET / HTTP/1.1\r\n" + headers.replace("%1", QByteArray::number(m_port))
                 + "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray reply;
    QDeadlineTimer deadline(eventTimeoutMs);
    // Reads until the socket closes, the deadline passes, or the header end and any expected
    // answer have arrived; the answer comes in a frame after the header, so with one set, the
    // header alone does not end the loop.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()
           && !(reply.contains("\r\n\r\n") && (answer.isEmpty() || reply.contains(answer))))
        if (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            reply += socket.readAll();
    // Picks up bytes that came with the close.
    reply += socket.readAll();
    QVERIFY2(reply.startsWith(status), reply.constData());
    QVERIFY(reply.contains(answer));
    socket.abort();

    // A new client for the next case, which checkGoodCommand then exercises.
    QVERIFY(connectClient());
    checkGoodCommand();
}

void TestVpnService::refusesSecondClient()
{
    QWebSocket second;
    QStringList messages;
    connect(&second, &QWebSocket::textMessageReceived, this, [&messages](const QString &m) { messages.append(m); });
    // The second connection is expected to get exactly one message, code 8 with an empty name, and
    // then be closed by the service.
    QSignalSpy closed(&second, &QWebSocket::disconnected);
    second.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
    QTRY_VERIFY_WITH_TIMEOUT(closed.count() > 0, eventTimeoutMs);
    QCOMPARE(messages, QStringList{QStringLiteral("started: 0,8,\n")});
    checkGoodCommand();
}

void TestVpnService::survivesClientLeavingMidCommand()
{
    QSignalSpy gone(m_client.get(), &QWebSocket::disconnected);
    int disconnects = serviceLogCount("Client disconnected");
    m_client->close();
    QTRY_VERIFY_WITH_TIMEOUT(gone.count() > 0, eventTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(serviceLogCount("Client disconnected") > disconnects, eventTimeoutMs);

    // A client that announces a 100-byte command, sends a part of it and vanishes.
    disconnects = serviceLogCount("Client disconnected");
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(socket.waitForConnected(eventTimeoutMs));
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port)
                 + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray reply;
    while (!reply.contains("\r\n\r\n") && socket.waitForReadyRead(eventTimeoutMs))
        reply += socket.readAll();
    QVERIFY2(reply.startsWith("HTTP/1.1 101"), reply.constData());
    const QByteArray part = expand(QStringLiteral("start: \"%APP%/dns\" ")).toUtf8();
    QByteArray frame;
    // 0x81 marks a final text frame; 0x80 | 100 sets the mask bit and a payload length of 100;
    // four zero mask bytes leave the payload as written; then only a part of the announced payload
    // follows.
    frame.append(char(0x81)).append(char(0x80 | 100)).append(QByteArray(4, '\0')).append(part);
    socket.write(frame);
    QVERIFY(socket.waitForBytesWritten(eventTimeoutMs));
    // Drops the connection at once, without a close frame.
    socket.abort();
    // The service logs the disconnect instead of waiting for the missing bytes.
    QTRY_VERIFY_WITH_TIMEOUT(serviceLogCount("Client disconnected") > disconnects, eventTimeoutMs);

    QVERIFY(connectClient());
    checkGoodCommand();
}

void TestVpnService::initEndsLeftovers()
{
    int from = m_received.size();
    send(expand(QStringLiteral(
        "start: \"%APP%/wireguard/bin/wireguard-service\" \"--add\" \"%STATE%/wg.conf\" \"--port\" \"61976\"")));
    const Event started = waitForEvent(QStringLiteral("started"), QStringLiteral("wireguard-service"), from);
    QCOMPARE(started.code, 0u);
    // Waiting for the ready file ensures the TERM trap is set, so an end through SIGTERM leaves
    // the pid in the terminated file.
    QTRY_VERIFY_WITH_TIMEOUT(engineReady(started.processId), eventTimeoutMs);
    QVERIFY(processAlive(started.processId));

    // A new session: the engine the previous one left is ended, and its end is not reported
    // to the new session.
    from = m_received.size();
    // A new init on the same client starts a new session.
    send(QStringLiteral("init: connection"));
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(started.processId), eventTimeoutMs);
    QFile terminated(m_state + QStringLiteral("/terminated"));
    QVERIFY(terminated.open(QIODevice::ReadOnly));
    // The pid in the terminated file shows the engine ended through SIGTERM, since only the TERM
    // trap writes it.
    QVERIFY(terminated.readAll().split('\n').contains(QByteArray::number(started.processId)));
    checkGoodCommand();
    // checkGoodCommand has let later messages arrive; none may be a finished report for the old
    // engine.
    for (int index = from; index < m_received.size(); ++index)
        QVERIFY(!m_received.at(index).startsWith(QStringLiteral("finished: %1,").arg(started.processId)));
}

void TestVpnService::stopAndKillOnlyOwnProcesses()
{
    // A process of the same name that the service did not start.
    const QString outsideProgram = m_state + QStringLiteral("/outside/wireguard-service");
    QVERIFY(QDir().mkpath(QFileInfo(outsideProgram).absolutePath()));
    // A copy of sleep under the engine's name, started by the test, not the service; it must still
    // run at the end.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), outsideProgram));
    QProcess outside;
    outside.start(outsideProgram, {QStringLiteral("600")});
    QVERIFY(outside.waitForStarted());

    const QString add = expand(QStringLiteral(
        "start: \"%APP%/wireguard/bin/wireguard-service\" \"--add\" \"%STATE%/wg.conf\" \"--port\" \"61976\""));
    const QString name = QStringLiteral("wireguard-service");
    int from = m_received.size();
    send(add);
    const Event engine = waitForEvent(QStringLiteral("started"), name, from);
    QCOMPARE(engine.code, 0u);

    // A short run of the same name beside it: both are reported under that name.
    from = m_received.size();
    send(expand(QStringLiteral("start: \"%APP%/wireguard/bin/wireguard-service\" \"--remove\" \"%STATE%/wg.conf\"")));
    const Event remover = waitForEvent(QStringLiteral("started"), name, from);
    QCOMPARE(remover.code, 0u);
    QVERIFY(remover.processId != engine.processId);
    // Both runs share a name, so the remover's end is matched by its pid; the engine must outlive
    // it.
    QCOMPARE(waitForEvent(QStringLiteral("finished"), name, from, remover.processId).code, 0u);
    QVERIFY(processAlive(engine.processId));

    // Kill: SIGKILL at once, reported as 128 + 9.
    from = m_received.size();
    send(QStringLiteral("start: <kill wireguard-service>"));
    // 128 + 9 = 137.
    QCOMPARE(waitForEvent(QStringLiteral("finished"), name, from, engine.processId).code, 137u);

    // Stop: SIGTERM, which the engine answers by ending with code 0.
    from = m_received.size();
    send(add);
    const Event second = waitForEvent(QStringLiteral("started"), name, from);
    QCOMPARE(second.code, 0u);
    // Before the trap is set, SIGTERM would end the shell by signal rather than with code 0.
    QTRY_VERIFY_WITH_TIMEOUT(engineReady(second.processId), eventTimeoutMs);
    send(QStringLiteral("stop: <wireguard-service>"));
    QCOMPARE(waitForEvent(QStringLiteral("finished"), name, from, second.processId).code, 0u);

    // Neither kill nor stop by name reached the process the service did not start.
    QCOMPARE(outside.state(), QProcess::Running);
    outside.kill();
    outside.waitForFinished();
}

void TestVpnService::reportsDeathBySignal()
{
    const QString name = QStringLiteral("wireguard-service");
    const int from = m_received.size();
    send(expand(QStringLiteral(
        "start: \"%APP%/wireguard/bin/wireguard-service\" \"--add\" \"%STATE%/wg.conf\" \"--port\" \"61976\"")));
    const Event started = waitForEvent(QStringLiteral("started"), name, from);
    QCOMPARE(started.code, 0u);
    // Above 1, so signalReported will not refuse the id.
    QVERIFY(started.processId > 1);
    QVERIFY(signalReported(started.processId, SIGSEGV, false));
    // The test signals the engine itself; 128 plus SIGSEGV is the expected report.
    QCOMPARE(waitForEvent(QStringLiteral("finished"), name, from, started.processId).code, 128u + SIGSEGV);
    // The engine's own child outlives it in the engine's process group.
    signalReported(started.processId, SIGKILL, true);
}

void TestVpnService::sigtermEndsChildren()
{
    const QString name = QStringLiteral("wireguard-service");
    int from = m_received.size();
    send(expand(QStringLiteral(
        "start: \"%APP%/wireguard/bin/wireguard-service\" \"--add\" \"%STATE%/wg.conf\" \"--port\" \"61976\"")));
    const Event polite = waitForEvent(QStringLiteral("started"), name, from);
    from = m_received.size();
    send(expand(QStringLiteral(
        "start: \"%APP%/wireguard/bin/wireguard-service\" \"--add\" \"%STATE%/wg-ignore.conf\" \"--port\" \"61976\"")));
    const Event stubborn = waitForEvent(QStringLiteral("started"), name, from);
    QCOMPARE(polite.code, 0u);
    QCOMPARE(stubborn.code, 0u);
    // Both traps must be in place before the service is told to end.
    QTRY_VERIFY_WITH_TIMEOUT(engineReady(polite.processId) && engineReady(stubborn.processId), eventTimeoutMs);

    // SIGTERM to the service; the 60 seconds leave room for it to end both children, one of which
    // ignores SIGTERM.
    m_service.terminate();
    QVERIFY(m_service.waitForFinished(60000));
    QVERIFY(!processAlive(polite.processId));
    QVERIFY(!processAlive(stubborn.processId));
    QFile terminated(m_state + QStringLiteral("/terminated"));
    QVERIFY(terminated.open(QIODevice::ReadOnly));
    // The polite engine ended through its trap; the stubborn one ended some other way, and the
    // service logged that it did not end on SIGTERM.
    QVERIFY(terminated.readAll().split('\n').contains(QByteArray::number(polite.processId)));
    QVERIFY(m_serviceOutput.contains("did not end on SIGTERM"));
}

// A QCoreApplication without a GUI suffices; its event loop drives the sockets and QProcess
// signals.
QTEST_GUILESS_MAIN(TestVpnService)
#include "tst_vpnservice.moc"
