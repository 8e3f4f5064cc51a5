/*
 * Tests the VpnClient base class through TestDriver, a subclass whose overrides either return
 * fixed values or read fields set by each test. The same file covers helpers around it: size
 * parsing in ConnectionStatistics, protocolName, networkToolPath and the static current account.
 * init and cleanup give every test a fresh ServiceController; configureIpv6 builds its own
 * controller linked to a FakeService so the command it sends can be checked. MessageCapture swaps
 * in a collecting message handler so a test can assert that a call logged nothing, while
 * QTest::ignoreMessage declares messages that must appear. The config-file tests read the written
 * file back and check that it is replaced on each preparation, deleted on release and on
 * destruction, and that read or write failures leave no path behind.
 */
#include "service/fakeservice.h"
#include "service/servicecontroller.h"
#include "vpn/vpnclient.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// Milliseconds granted to FakeService::waitForMessages in configureIpv6.
constexpr int linkTimeout = 10000;
// Qt resource path of the template used by the config-file tests; its filled form is spelled out
// in prepareConfigFile.
const QString templateResource = QStringLiteral(":/test/vpnclient-template.conf");

// Collects every log message while it lives, so that a test can check that nothing was logged.
class MessageCapture
{
public:
    MessageCapture()
    {
        // s_messages is static and shared, so messages left by an earlier capture are cleared
        // first.
        s_messages.clear();
        // The previous handler is kept so the destructor can restore it; handler does not pass
        // messages on, so QTest::ignoreMessage expectations cannot be met while a capture is
        // installed.
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    // Restores the handler that was active when this capture was created.
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    // Copies are deleted so that only one destructor restores the handler.
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList messages() const { return s_messages; }

private:
    // Type and context are dropped; only the text is kept, in arrival order.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        s_messages.append(message);
    }

    // Static because a QtMessageHandler is a plain function pointer with no object it could reach.
    static QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

QStringList MessageCapture::s_messages;

// A driver that opens the base's protected operations to the test and takes its template,
// engine path and additional lines from the test.
class TestDriver : public VpnClient
{
public:
    explicit TestDriver(QObject *parent = nullptr)
        : VpnClient(parent)
    {
        // The object name is the prefix of the messages the tests expect, for example "TestDriver:
        // ========== CONNECTED ==========".
        setObjectName(QStringLiteral("TestDriver"));
    }

    // Tunnel start and stop succeed without doing anything, so no engine is involved.
    bool startTunnel() override { return true; }
    bool stopTunnel() override { return true; }
    QString processName() override { return QStringLiteral("test-engine"); }
    // An empty templatePath is the case prepareConfigFileFailures expects to fail without logging.
    QString configTemplatePath() override { return templatePath; }
    // Replaces every <SERVER> with the server of the connection data, then expands additionalLines
    // at the <ADDITIONAL_DATA> placeholders.
    void fillConfig(QString &config) override
    {
        config.replace(QStringLiteral("<SERVER>"), server);
        insertAdditionalData(additionalLines, config);
    }
    // Read by isEngineRunning; that test points it at this test program or at a path that does not
    // exist.
    QString executablePath() override { return enginePath; }

    using VpnClient::configureIpv6;
    using VpnClient::insertAdditionalData;
    using VpnClient::isEngineRunning;
    using VpnClient::releaseConfigFile;
    using VpnClient::setState;
    using VpnClient::state;
    using VpnClient::tunnelLogPathFor;
    using VpnClient::updateStatistics;

    // Set by the tests before prepareConfigFile; each starts empty, and empty is itself a tested
    // case.
    QString templatePath;
    QString enginePath;
    QStringList additionalLines;
};

} // namespace

class TestVpnClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void parseSize_data();
    void parseSize();
    void statisticsFromTexts();
    void insertAdditionalData_data();
    void insertAdditionalData();
    void setStateReportsChangesOnly();
    void setStateQueued();
    void updateStatistics();
    void protocolName_data();
    void protocolName();
    void prepareConfigFile();
    void prepareConfigFileFailures();
    void prepareConfigFileWriteFailure();
    void configureIpv6_data();
    void configureIpv6();
    void isEngineRunning();
    void tunnelLogPath_data();
    void tunnelLogPath();
    void currentAccount();

private:
    // Recreated by init and destroyed by cleanup, so no channel state carries over from one test
    // to the next.
    std::unique_ptr<ServiceController> m_channel;
};

void TestVpnClient::init()
{
    // Every process handle needs a service channel; this one never opens a socket.
    m_channel = std::make_unique<ServiceController>(false);
}

void TestVpnClient::cleanup()
{
    m_channel.reset();
}

void TestVpnClient::parseSize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<bool>("parseError");

    // Units are powers of 1024 applied to a decimal number; for example 1.5 KiB is 1.5 × 1024 =
    // 1536.
    QTest::newRow("bytes") << "10 B" << quint64(10) << false;
    QTest::newRow("KiB") << "1.5 KiB" << quint64(1536) << false;
    QTest::newRow("MiB") << "2 MiB" << quint64(2097152) << false;
    QTest::newRow("GiB") << "3 GiB" << quint64(3221225472) << false;
    QTest::newRow("TiB") << "0.5 TiB" << quint64(549755813888) << false;
    // The fraction is truncated, not rounded: 1.9 B gives 1.
    QTest::newRow("truncated") << "1.9 B" << quint64(1) << false;
    // 16777217 is 2^24 + 1, which single precision cannot hold, so the value comes back as
    // 16777216.
    QTest::newRow("single precision") << "16777217 B" << quint64(16777216) << false;
    // Rows from here to "not finite" yield 0 without any message; only the rows after them must
    // log a parse error.
    QTest::newRow("unreadable number") << "abc KiB" << quint64(0) << false;
    QTest::newRow("unit only") << " B" << quint64(0) << false;
    QTest::newRow("negative") << "-1 B" << quint64(0) << false;
    // 20000000 TiB is about 2.2e19 bytes, above the roughly 1.8e19 maximum of quint64, so the
    // result is 0 with no message.
    QTest::newRow("beyond 64 bits") << "20000000 TiB" << quint64(0) << false;
    QTest::newRow("not finite") << "inf MiB" << quint64(0) << false;
    // The text must be a number, one space and a unit at the very end, matched case-sensitively;
    // anything else logs the critical message and yields 0.
    QTest::newRow("no space") << "1.5KiB" << quint64(0) << true;
    QTest::newRow("unit case-sensitive") << "1.5 kib" << quint64(0) << true;
    QTest::newRow("unit not at the end") << "1.5 KiB " << quint64(0) << true;
    QTest::newRow("no unit") << "1024" << quint64(0) << true;
    QTest::newRow("empty") << "" << quint64(0) << true;
}

void TestVpnClient::parseSize()
{
    QFETCH(QString, text);
    QFETCH(quint64, bytes);
    QFETCH(bool, parseError);

    // For rows with a parse error the critical message must appear, with the input text appended
    // to it; every other row must log nothing at all.
    if (parseError) {
        QTest::ignoreMessage(
            QtCriticalMsg,
            qPrintable(QStringLiteral("ConnectionStatistics: Parse error, ") + text));
        QCOMPARE(ConnectionStatistics::parseSize(text), bytes);
    } else {
        MessageCapture capture;
        QCOMPARE(ConnectionStatistics::parseSize(text), bytes);
        QCOMPARE(capture.messages(), QStringList());
    }
}

void TestVpnClient::statisticsFromTexts()
{
    const ConnectionStatistics empty;
    QCOMPARE(empty.received, quint64(0));
    QCOMPARE(empty.sent, quint64(0));

    // The text constructor parses the first text as received and the second as sent, using the
    // same rules as parseSize.
    const ConnectionStatistics fromTexts(QStringLiteral("1.5 KiB"), QStringLiteral("2 MiB"));
    QCOMPARE(fromTexts.received, quint64(1536));
    QCOMPARE(fromTexts.sent, quint64(2097152));
}

void TestVpnClient::insertAdditionalData_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("result");

    // Each line is followed by CRLF and the block replaces the placeholder, whose surrounding
    // CRLFs stay; so a and b inside x CRLF placeholder CRLF y give x CRLF a CRLF b CRLF CRLF y.
    QTest::newRow("two lines") << QStringList({"a", "b"}) << "x\r\n<ADDITIONAL_DATA>\r\ny"
                               << "x\r\na\r\nb\r\n\r\ny";
    QTest::newRow("no lines") << QStringList() << "x\r\n<ADDITIONAL_DATA>\r\ny"
                              << "x\r\n\r\ny";
    // An empty string still counts as a line and yields one CRLF.
    QTest::newRow("empty line kept") << QStringList({""}) << "<ADDITIONAL_DATA>"
                                     << "\r\n";
    // Every occurrence of the placeholder is replaced, not just the first one.
    QTest::newRow("every placeholder")
        << QStringList({"a"}) << "<ADDITIONAL_DATA>-<ADDITIONAL_DATA>"
        << "a\r\n-a\r\n";
    QTest::newRow("no placeholder") << QStringList({"a"}) << "x\r\ny"
                                    << "x\r\ny";
    QTest::newRow("placeholder case-sensitive") << QStringList({"a"}) << "<additional_data>"
                                                << "<additional_data>";
}

void TestVpnClient::insertAdditionalData()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, config);
    QFETCH(QString, result);

    TestDriver driver;
    driver.insertAdditionalData(lines, config);
    QCOMPARE(config, result);
}

void TestVpnClient::setStateReportsChangesOnly()
{
    TestDriver driver;
    QCOMPARE(driver.state(), ConnectionState::Disconnected);
    QSignalSpy spy(&driver, &VpnClient::connectionStateChanged);

    {
        MessageCapture capture;
        // Setting the current state again is silent: no signal and no log, even when text and a
        // flag are passed.
        driver.setState(ConnectionState::Disconnected, QStringLiteral("ignored"), true);
        QCOMPARE(capture.messages(), QStringList());
    }
    QCOMPARE(spy.count(), 0);

    // A real change logs the upper-case state name at info level, prefixed with the object name.
    QTest::ignoreMessage(QtInfoMsg, "TestDriver: ========== CONNECTED ==========");
    driver.setState(ConnectionState::Connected, QStringLiteral("text"), true);
    QCOMPARE(driver.state(), ConnectionState::Connected);
    QCOMPARE(spy.count(), 1);
    const QList<QVariant> arguments = spy.first();
    // The signal carries the state, the text, the flag, and then the same text again as its fourth
    // argument.
    QCOMPARE(arguments.at(0).value<ConnectionState::Id>(), ConnectionState::Connected);
    QCOMPARE(arguments.at(1).toString(), QStringLiteral("text"));
    QCOMPARE(arguments.at(2).toBool(), true);
    QCOMPARE(arguments.at(3).toString(), QStringLiteral("text"));

    {
        MessageCapture capture;
        // Repeating Connected without extra arguments is ignored in the same way.
        driver.setState(ConnectionState::Connected);
        QCOMPARE(capture.messages(), QStringList());
    }
    QCOMPARE(spy.count(), 1);

    QTest::ignoreMessage(QtInfoMsg, "TestDriver: ========== DISCONNECTING ==========");
    driver.setState(ConnectionState::Disconnecting);
    QCOMPARE(spy.count(), 2);
    // Without arguments, the text defaults to empty and the flag to false.
    QCOMPARE(spy.last().at(1).toString(), QString());
    QCOMPARE(spy.last().at(2).toBool(), false);
}

void TestVpnClient::setStateQueued()
{
    TestDriver driver;
    QObject receiver;
    QList<ConnectionState::Id> states;
    // With a queued connection, the receiver runs only when the event loop delivers the call.
    connect(
        &driver, &VpnClient::connectionStateChanged, &receiver,
        [&states](ConnectionState::Id id, const QString &, bool, const QString &) {
            states.append(id);
        },
        Qt::QueuedConnection);

    QTest::ignoreMessage(QtInfoMsg, "TestDriver: ========== ERROR ==========");
    driver.setState(ConnectionState::Error, QStringLiteral("failed"));
    // Nothing has been delivered yet; QTRY_COMPARE spins the event loop until the queued call
    // arrives.
    QVERIFY(states.isEmpty());
    QTRY_COMPARE(states, QList<ConnectionState::Id>({ConnectionState::Error}));
}

void TestVpnClient::updateStatistics()
{
    TestDriver driver;
    QSignalSpy spy(&driver, &VpnClient::byteCountChanged);
    // byteCountChanged is emitted once, with its arguments in the order they were given to the
    // constructor.
    driver.updateStatistics(ConnectionStatistics(1024, 2048));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).value<qulonglong>(), qulonglong(1024));
    QCOMPARE(spy.first().at(1).value<qulonglong>(), qulonglong(2048));
}

void TestVpnClient::protocolName_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("lowerCase");
    QTest::addColumn<QString>("name");

    // Indices 0 to 3 have names; out-of-range values such as 4 and -1 give an empty string
    // whatever lowerCase is.
    QTest::newRow("0") << 0 << false << "OpenVPN (UDP)";
    QTest::newRow("1") << 1 << false << "OpenVPN (TCP)";
    QTest::newRow("2") << 2 << false << "Stealth";
    QTest::newRow("3") << 3 << false << "WireGuard";
    // lowerCase lowers every letter and leaves the brackets as they are.
    QTest::newRow("1 lower case") << 1 << true << "openvpn (tcp)";
    QTest::newRow("3 lower case") << 3 << true << "wireguard";
    QTest::newRow("4") << 4 << false << "";
    QTest::newRow("-1") << -1 << true << "";
}

void TestVpnClient::protocolName()
{
    QFETCH(int, protocol);
    QFETCH(bool, lowerCase);
    QFETCH(QString, name);

    QCOMPARE(::protocolName(protocol, lowerCase), name);
}

// Returns an empty array on any open failure, so a missing file compares equal to an empty one;
// the tests check existence separately where it matters.
static QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void TestVpnClient::prepareConfigFile()
{
    QString firstPath;
    {
        TestDriver driver;
        QCOMPARE(driver.configFilePath(), QString());

        ConnectionData data;
        data.server = QStringLiteral("198.51.100.7");
        driver.setConnectionData(data);
        driver.templatePath = templateResource;
        driver.additionalLines = QStringList({QStringLiteral("verb 3")});

        // The prepared path must be absolute, and an empty path before preparation means no file.
        QVERIFY(driver.prepareConfigFile());
        firstPath = driver.configFilePath();
        QVERIFY(!firstPath.isEmpty());
        QVERIFY(QFileInfo(firstPath).isAbsolute());
        // Filled and written as Latin-1: the UTF-8 "é" of the template is one byte now.
        QCOMPARE(readFile(firstPath), QByteArray("verb 3\r\n\nremote 198.51.100.7\n# caf\xe9\n"));

        // A second preparation replaces the file and deletes the first one.
        driver.additionalLines.clear();
        QVERIFY(driver.prepareConfigFile());
        const QString secondPath = driver.configFilePath();
        // Each preparation uses a new file name instead of rewriting the old file.
        QVERIFY(secondPath != firstPath);
        QVERIFY(!QFile::exists(firstPath));
        // With no additional lines, the placeholder expands to nothing, leaving only the
        // template's bare LF at the start.
        QCOMPARE(readFile(secondPath), QByteArray("\nremote 198.51.100.7\n# caf\xe9\n"));

        // Release clears the path and deletes the file.
        driver.releaseConfigFile();
        QCOMPARE(driver.configFilePath(), QString());
        QVERIFY(!QFile::exists(secondPath));

        // A file prepared again just before the driver goes out of scope lets the next check see
        // what destruction does.
        QVERIFY(driver.prepareConfigFile());
        firstPath = driver.configFilePath();
        QVERIFY(QFile::exists(firstPath));
    }
    // The driver's destruction releases the file too.
    QVERIFY(!QFile::exists(firstPath));
}

void TestVpnClient::prepareConfigFileFailures()
{
    TestDriver driver;

    // No template for the protocol: nothing to do and nothing logged.
    {
        MessageCapture capture;
        // An empty template path makes prepareConfigFile fail without a message.
        QVERIFY(!driver.prepareConfigFile());
        QCOMPARE(capture.messages(), QStringList());
    }

    driver.templatePath = templateResource;
    QVERIFY(driver.prepareConfigFile());
    const QString previousPath = driver.configFilePath();

    // A template that cannot be read leaves no file behind, not even the previous one.
    driver.templatePath = QStringLiteral(":/test/missing.conf");
    // Both critical messages must appear: first the read failure, then the empty config.
    QTest::ignoreMessage(QtCriticalMsg,
                         "Utils: Cannot read local temporary file for path ':/test/missing.conf'");
    QTest::ignoreMessage(QtCriticalMsg, "TestDriver: Config does not exist or empty!");
    QVERIFY(!driver.prepareConfigFile());
    QCOMPARE(driver.configFilePath(), QString());
    // The earlier file is deleted even though no new one is made, and the path is cleared.
    QVERIFY(!QFile::exists(previousPath));
}

void TestVpnClient::prepareConfigFileWriteFailure()
{
    // A file size limit makes writing the filled configuration fail part way, as a full disk
    // would.
    struct rlimit previousLimit
    {
    };
    // The old limit is saved so it can be restored right after the call.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring it makes
    // the write return an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = previousLimit;
    // 20 bytes is less than the 100-character line alone, so the write cannot complete.
    limit.rlim_cur = 20;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);

    TestDriver driver;
    driver.templatePath = templateResource;
    driver.additionalLines = QStringList({QString(100, QLatin1Char('x'))});
    MessageCapture capture;
    const bool prepared = driver.prepareConfigFile();
    const QStringList messages = capture.messages();

    // Limit and signal handler are restored before any check, because a failing QVERIFY returns
    // from the function and would leave them in place.
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!prepared);
    QCOMPARE(driver.configFilePath(), QString());
    // Exactly one message, the write failure, with the file path quoted after the prefix.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().startsWith(QStringLiteral("TestDriver: Cannot write config file '")),
             qPrintable(messages.first()));
}

void TestVpnClient::configureIpv6_data()
{
    QTest::addColumn<bool>("ipv6Enabled");
    QTest::addColumn<QString>("switchArgument");

    QTest::newRow("enabled") << true << "enable";
    QTest::newRow("disabled") << false << "disable";
}

void TestVpnClient::configureIpv6()
{
    QFETCH(bool, ipv6Enabled);
    QFETCH(QString, switchArgument);

    // FakeService records what a controller sends; the channel is linked to it through its port.
    FakeService service;
    QVERIFY(service.listen());
    ServiceController channel(true, nullptr, service.port());
    TestDriver driver;
    ConnectionData data;
    data.ipv6Enabled = ipv6Enabled;
    driver.setConnectionData(data);

    driver.configureIpv6();
    // Two messages are awaited, and the last must be the start command of the network tool with
    // its quoted arguments.
    QVERIFY(service.waitForMessages(2, linkTimeout));
    // The tool is expected next to the test executable, and networkToolPath must report that same
    // path.
    const QString toolPath
        = QCoreApplication::applicationDirPath() + QStringLiteral("/network-tool");
    QCOMPARE(networkToolPath(), toolPath);
    QCOMPARE(service.messages.last(),
             QStringLiteral("start: \"%1\" \"--ipv6\" \"%2\"").arg(toolPath, switchArgument));
}

void TestVpnClient::isEngineRunning()
{
    TestDriver driver;
    // This test program is an engine that certainly runs.
    driver.enginePath = QCoreApplication::applicationFilePath();
    QVERIFY(driver.isEngineRunning());
    driver.enginePath = QStringLiteral("/nonexistent/halcyonix-no-such-engine");
    QVERIFY(!driver.isEngineRunning());
}

void TestVpnClient::tunnelLogPath_data()
{
    QTest::addColumn<QString>("applicationLogPath");
    QTest::addColumn<QString>("tunnelLogPath");

    // The tunnel log path swaps the -app marker in the file name for -vpn and keeps the folder.
    QTest::newRow("log file")
        << "/home/u/.local/share/VPN/HALCYONIX/logs/2023-07-09_14-03-59-app.log"
        << "/home/u/.local/share/VPN/HALCYONIX/logs/2023-07-09_14-03-59-vpn.log";
    // Only the file name changes: web-app in a folder name stays as it is.
    QTest::newRow("folder named like the marker") << "/home/web-app/logs/2023-07-09-app.log"
                                                  << "/home/web-app/logs/2023-07-09-vpn.log";
    // Every -app marker in the file name is replaced, not just the last one.
    QTest::newRow("every marker of the name") << "/l/a-app-app.log"
                                              << "/l/a-vpn-vpn.log";
    // An empty application log path gives an empty result.
    QTest::newRow("no log file") << ""
                                 << "";
}

void TestVpnClient::tunnelLogPath()
{
    QFETCH(QString, applicationLogPath);
    QFETCH(QString, tunnelLogPath);

    QCOMPARE(TestDriver::tunnelLogPathFor(applicationLogPath), tunnelLogPath);
}

void TestVpnClient::currentAccount()
{
    // The current account is static, shared by all VpnClient objects; it starts with id 0 and is
    // reset at the end so later tests find it empty again.
    QCOMPARE(VpnClient::currentAccount().id, quint64(0));

    // The eight constructor arguments are positional; only id and wgIp are read back.
    const Account account(42, QStringLiteral("user"), QStringLiteral("Active"), QString(),
                          QString(), QStringLiteral("10.64.0.2"), QStringLiteral("private"),
                          QString());
    VpnClient::setCurrentAccount(account);
    QCOMPARE(VpnClient::currentAccount().id, quint64(42));
    QCOMPARE(VpnClient::currentAccount().wgIp, QStringLiteral("10.64.0.2"));
    VpnClient::setCurrentAccount(Account());
    QCOMPARE(VpnClient::currentAccount().id, quint64(0));
}

QTEST_GUILESS_MAIN(TestVpnClient)
#include "tst_vpnclient.moc"
