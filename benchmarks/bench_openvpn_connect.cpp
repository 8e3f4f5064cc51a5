// Time from OpenVpnClient::startTunnel() to Connected against the time the bare engine takes
// to print "Initialization Sequence Completed", both against the same server of a local test
// provider run, measured alternately. See README.md.

#include "service/servicecontroller.h"
#include "support/engineprocesses.h"
#include "support/provider.h"
#include "vpn/openvpnclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// These credentials are given to the provider's test server and also reach both the client
// (through connectionData) and the bare engine's credentials file, so both paths log in with the
// same values.
const QString user = QStringLiteral("bench");
const QString password = QStringLiteral("bench \\\"pass");
// serverPort is both the test server's listening port and the port in ConnectionData. servicePort
// is where vpn-service is started and where ServiceController connects.
constexpr quint16 serverPort = 123;
constexpr quint16 servicePort = 16458;
// limitMs caps every wait for connect, disconnect and engine exit.
constexpr int limitMs = 60000;

// The stream over stdout is created on first use. Results go there and failures go to stderr, so
// run lines and medians stay apart from errors.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Pumps Qt events for up to 5 ms a round so queued signals such as state changes and readyRead get
// delivered. It returns true as soon as the condition holds, even with a timeout of 0, and false
// once more than timeoutMs have passed.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Sleeping 1 ms only while the condition is still unmet avoids a busy spin without
        // delaying a condition the events just satisfied.
        if (!condition())
            ::usleep(1000);
    }
    return true;
}

// The list must not be empty, and runBenchmark always passes at least one run. For example, {5, 1,
// 3} gives 3 and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

// clientRun and writeEngineConfig both build from this, so the bare engine's file comes from the
// same settings the client connects with.
ConnectionData connectionData(const QString &server)
{
    ConnectionData data;
    data.userName = user;
    data.password = password;
    data.server = server;
    data.protocol = 0;
    data.port = serverPort;
    data.reconnectOnError = false;
    data.ipv6Enabled = false;
    return data;
}

// One client run: milliseconds to Connected, then stopped; negative on failure.
double clientRun(const QString &server)
{
    OpenVpnClient client;
    client.setConnectionData(connectionData(server));
    // The lambda changes state only while waitUntil is pumping events, so every read happens
    // inside a waitUntil condition.
    ConnectionState::Id state = ConnectionState::Disconnected;
    QObject::connect(&client, &VpnClient::connectionStateChanged,
                     [&state](ConnectionState::Id id) { state = id; });

    QElapsedTimer timer;
    timer.start();
    client.startTunnel();
    // Error ends the wait as well as Connected, so a failed connect is reported at once instead of
    // after limitMs.
    const bool connected = waitUntil(
        [&] { return state == ConnectionState::Connected || state == ConnectionState::Error; },
        limitMs);
    // nsecsElapsed keeps sub-millisecond detail. For example, 1234567 ns gives 1.234567 ms,
    // printed as 1.2.
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const bool ok = connected && state == ConnectionState::Connected;

    // Waiting for Disconnected and then for no engine process keeps the next run, client or bare
    // engine, from starting beside a leftover engine. Timeouts here do not fail the run.
    client.stopTunnel();
    waitUntil([&] { return state == ConnectionState::Disconnected; }, limitMs);
    waitUntil([] { return TestSupport::engineProcesses().isEmpty(); }, limitMs);
    return ok ? ms : -1;
}

// One bare engine run with the configuration file: milliseconds until it reports the
// tunnel up, then ended; negative on failure.
double engineRun(const QString &program, const QString &config, const QString &credentials)
{
    QProcess engine;
    // Merging stderr into stdout lets the search also see lines the engine writes to stderr.
    engine.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    bool up = false;
    QObject::connect(&engine, &QProcess::readyRead, [&] {
        // The whole output is kept so a marker split across two reads is still found.
        output += engine.readAll();
        up = up || output.contains("Initialization Sequence Completed");
    });

    QElapsedTimer timer;
    timer.start();
    engine.start(program, {QStringLiteral("--config"), config, QStringLiteral("--auth-user-pass"),
                           credentials});
    // The wait also ends when the engine exits early, for example on a bad configuration. The time
    // is taken before teardown, so shutdown is never counted.
    const bool done
        = waitUntil([&] { return up || engine.state() == QProcess::NotRunning; }, limitMs);
    const double ms = double(timer.nsecsElapsed()) / 1e6;

    // SIGTERM comes first, with SIGKILL only if the engine has not finished after 10 s.
    if (engine.state() != QProcess::NotRunning) {
        ::kill(pid_t(engine.processId()), SIGTERM);
        if (!engine.waitForFinished(10000)) {
            engine.kill();
            engine.waitForFinished(5000);
        }
    }
    // Only the last 2000 bytes of output are printed, which is where the engine's final errors
    // are.
    if (!done || !up) {
        std::fprintf(stderr, "engine did not come up:\n%s\n", output.right(2000).constData());
        return -1;
    }
    return ms;
}

// The driver's configuration as the bare engine reads it: no management interface.
bool writeEngineConfig(const QString &server, const QString &path)
{
    OpenVpnClient client;
    client.setConnectionData(connectionData(server));
    // The client writes its own configuration file, and this copy is taken from it.
    if (!client.prepareConfigFile())
        return false;
    QFile source(client.configFilePath());
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = source.readAll();
    // Only that exact line with a CRLF ending is removed. If the client writes it any other way,
    // the text is copied unchanged.
    text.replace("management 127.0.0.1 61973\r\n", "");
    QFile target(path);
    // This succeeds only when the file opens and every byte is written.
    return target.open(QIODevice::WriteOnly) && target.write(text) == text.size();
}

int runBenchmark(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Test mode points QStandardPaths at test locations, so the client's files stay out of the
    // user's own directories.
    QStandardPaths::setTestModeEnabled(true);
    // The first argument is clamped to 1..100, and a missing argument means 7. For example, "250"
    // gives 100, and a non-number reads as 0 and gives 1.
    const int runs = argc > 1 ? qBound(1, QByteArray(argv[1]).toInt(), 100) : 7;

    using TestSupport::Provider;
    if (!Provider::active()) {
        std::fprintf(stderr, "bench-openvpn-connect: run as root (it makes network namespaces)\n");
        return 2;
    }
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString server = Provider::providerAddress();
    // The server, the service and the TCP check run in that order, and the first failure stops the
    // rest.
    if (!Provider::startOpenVpnServer(QStringLiteral("bench-udp"), QStringLiteral("udp"),
                                      serverPort, 3, user, password)
        || !Provider::startService(
            QStringLiteral("vpn-service"), appDir + QStringLiteral("/vpn-service"),
            {QStringLiteral("--port"), QString::number(servicePort), QStringLiteral("--log-file"),
             Provider::stateDir() + QStringLiteral("/vpn-service-file.log")},
            QStringLiteral("client"))
        || !Provider::waitForTcp(servicePort, QStringLiteral("client"))) {
        std::fprintf(stderr, "bench-openvpn-connect: could not start the servers\n");
        return 1;
    }

    ServiceController controller(true, nullptr, servicePort);
    bool linked = false;
    QObject::connect(&controller, &ServiceController::connected, [&linked] { linked = true; });
    // No run starts until the controller has reported connected, waiting up to 10 s.
    if (!waitUntil([&] { return linked; }, 10000)) {
        std::fprintf(stderr, "bench-openvpn-connect: no link to vpn-service\n");
        return 1;
    }

    // The temporary directory, with its configuration and credentials files, is removed when
    // runBenchmark returns.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("engine.ovpn"));
    const QString credentials = dir.filePath(QStringLiteral("credentials"));
    {
        QFile file(credentials);
        // dir.isValid() is checked first, so no file is written into a directory that was never
        // made.
        if (!dir.isValid() || !writeEngineConfig(server, config)
            || !file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "bench-openvpn-connect: could not write the engine's files\n");
            return 1;
        }
        // The owner-only permissions are set before the write, so the password is never in a file
        // others can read. The file holds the user name and the password on two lines.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write((user + QLatin1Char('\n') + password + QLatin1Char('\n')).toUtf8());
    }
    const QString program = appDir + QStringLiteral("/openvpn/bin/openvpn");

    // One warm-up of each, not counted: first runs pay for loading and caches.
    if (clientRun(server) < 0 || engineRun(program, config, credentials) < 0) {
        std::fprintf(stderr, "bench-openvpn-connect: warm-up failed\n");
        return 1;
    }

    QList<double> clientTimes;
    QList<double> engineTimes;
    // Client and engine alternate within each run so slow drift in the system affects both alike.
    // Any failed run ends with 1 and no medians.
    for (int run = 1; run <= runs; ++run) {
        const double client = clientRun(server);
        const double engine = engineRun(program, config, credentials);
        if (client < 0 || engine < 0) {
            std::fprintf(stderr, "bench-openvpn-connect: run %d failed\n", run);
            return 1;
        }
        clientTimes.append(client);
        engineTimes.append(engine);
        out() << QStringLiteral("run %1: client_ms: %2 engine_ms: %3")
                     .arg(run)
                     .arg(client, 0, 'f', 1)
                     .arg(engine, 0, 'f', 1)
              << Qt::endl;
    }

    const double clientMedian = median(clientTimes);
    const double engineMedian = median(engineTimes);
    out() << QStringLiteral("client_ms_median: %1").arg(clientMedian, 0, 'f', 1) << Qt::endl;
    out() << QStringLiteral("engine_ms_median: %1").arg(engineMedian, 0, 'f', 1) << Qt::endl;
    // For example, medians of 900 and 600 print "ratio: 1.500".
    out() << QStringLiteral("ratio: %1").arg(clientMedian / engineMedian, 0, 'f', 3) << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The provider script and the development PKI of this build, unless given.
    if (!qEnvironmentVariableIsSet("HALCYONIX_TEST_SCRIPTS"))
        qputenv("HALCYONIX_TEST_SCRIPTS", HALCYONIX_TEST_SCRIPTS_DIR);
    if (!qEnvironmentVariableIsSet("HALCYONIX_PKI_DIR"))
        qputenv("HALCYONIX_PKI_DIR", HALCYONIX_BENCH_PKI_DIR);
    // The root check comes before any provider or Qt set-up, and without root the program exits
    // with 2.
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench-openvpn-connect: run as root (it makes network namespaces)\n");
        return 2;
    }
    return TestSupport::e2eMain(argc, argv, runBenchmark);
}
