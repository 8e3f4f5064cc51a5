#pragma once

// The local test provider from C++: namespace tests (tests/e2e) declare their main with
// HALCYONIX_E2E_MAIN(TestClass). Run as root, that main makes a provider run of its own
// (tests/scripts/provider.sh up), runs the test class again inside the run's client namespace
// ("ip netns exec"), and removes the run afterwards, also when the tests crash. Inside, the
// tests drive the provider through TestSupport::Provider. Without root the tests run
// directly and Provider::active() is false: they skip themselves.

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace TestSupport {

class Provider
{
public:
    // Set in the test process that runs inside the client namespace: the run's prefix.
    static const char *prefixVariable() { return "HALCYONIX_PROVIDER_PREFIX"; }

    static bool active() { return qEnvironmentVariableIsSet(prefixVariable()); }
    static QString prefix() { return qEnvironmentVariable(prefixVariable()); }
    static QString script()
    {
        return qEnvironmentVariable("HALCYONIX_TEST_SCRIPTS") + QStringLiteral("/provider.sh");
    }

    // Addresses inside the two namespaces.
    static QString providerAddress() { return info(QStringLiteral("PROVIDER_ADDRESS")); }
    static QString clientAddress() { return info(QStringLiteral("CLIENT_ADDRESS")); }
    static QString stateDir() { return info(QStringLiteral("STATE_DIR")); }

    // Runs "provider.sh COMMAND PREFIX ARGS..." and waits for it (at most 120 s). On failure
    // the script's output is written as a warning and false is returned.
    static bool run(const QString &command, const QStringList &args = {}, QString *output = nullptr)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"), QStringList{script(), command, prefix()} + args);
        const bool finished = process.waitForFinished(120000);
        if (!finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        const QString text = QString::fromUtf8(process.readAll());
        if (output)
            *output = text;
        const bool ok
            = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!ok)
            qWarning().noquote() << "provider.sh" << command << "failed:" << text;
        return ok;
    }

    // A background program in the provider (or client) namespace, stopped by stopService()
    // or at the end of the run.
    static bool startService(const QString &name, const QString &program,
                             const QStringList &args = {},
                             const QString &where = QStringLiteral("provider"))
    {
        return run(QStringLiteral("service"), QStringList{name, where, program} + args);
    }

    static bool stopService(const QString &name) { return run(QStringLiteral("stop"), {name}); }

    static QString serviceLog(const QString &name)
    {
        QString text;
        run(QStringLiteral("log"), {name}, &text);
        return text;
    }

    static bool waitForTcp(quint16 port, const QString &where = QStringLiteral("provider"))
    {
        return run(QStringLiteral("wait-tcp"), {where, QString::number(port)});
    }

    // The plain TCP echo server (halcyonix-test-echo, built beside the tests) on ports of an
    // address in the provider namespace; returns once every port listens.
    static bool startEchoServer(const QString &name, const QString &address,
                                const QList<quint16> &ports)
    {
        QStringList args{address};
        for (const quint16 port : ports)
            args.append(QString::number(port));
        if (!startService(name,
                          QCoreApplication::applicationDirPath()
                              + QStringLiteral("/halcyonix-test-echo"),
                          args))
            return false;
        for (const quint16 port : ports) {
            if (!waitForTcp(port)) {
                qWarning().noquote() << serviceLog(name);
                return false;
            }
        }
        return true;
    }

    // stunnel as TLS server on the provider address, forwarding to connect (host:port).
    static bool startStunnelServer(const QString &name, quint16 port, const QString &connect)
    {
        return run(QStringLiteral("stunnel-server"), {name, QString::number(port), connect});
    }

    // An OpenVPN server on the provider address (protocol "udp" or "tcp") with the tunnel
    // networks 10.8.NET.0/24 and fd00:8:NET::/64, pushing the DNS servers 10.8.NET.1 and
    // fd00:8:NET::1, accepting only the given account; returns once it is ready.
    static bool startOpenVpnServer(const QString &name, const QString &protocol, quint16 port,
                                   int net, const QString &user, const QString &password)
    {
        return run(QStringLiteral("openvpn-server"),
                   {name, protocol, QString::number(port), QString::number(net), user, password});
    }

    // TCP to these provider ports is dropped silently from now on (replaces the last list).
    static bool dropPorts(const QList<quint16> &ports)
    {
        QStringList args;
        for (const quint16 port : ports)
            args.append(QString::number(port));
        return run(QStringLiteral("drop"), args);
    }

private:
    static QString info(const QString &key)
    {
        QString text;
        if (!run(QStringLiteral("info"), {}, &text))
            return {};
        const QString start = key + QLatin1Char('=');
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            if (line.startsWith(start))
                return line.mid(start.size()).trimmed();
        }
        return {};
    }
};

namespace Detail {

inline pid_t &childPid()
{
    static pid_t pid = 0;
    return pid;
}

// Passes a termination request on to the tests in the namespace; the run is removed when
// they have ended.
inline void forwardSignal(int signalNumber)
{
    if (childPid() > 0)
        kill(childPid(), signalNumber);
}

inline int spawnAndWait(const std::vector<std::string> &command, pid_t *started = nullptr)
{
    std::vector<char *> argv;
    for (const std::string &arg : command)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        return 127;
    }
    if (started)
        *started = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    if (started)
        *started = 0;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
}

} // namespace Detail

inline int e2eMain(int argc, char **argv, int (*runTests)(int, char **))
{
    const char *scripts = std::getenv("HALCYONIX_TEST_SCRIPTS");
    if (Provider::active() || geteuid() != 0 || !scripts)
        return runTests(argc, argv);

    char executable[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length <= 0) {
        std::perror("readlink /proc/self/exe");
        return 1;
    }

    const std::string script = std::string(scripts) + "/provider.sh";
    const std::string owner = std::to_string(getpid());
    const std::string prefix = "hx" + owner;
    if (Detail::spawnAndWait({"bash", script, "up", prefix, owner}) != 0) {
        std::fprintf(stderr, "Could not set up the local test provider\n");
        Detail::spawnAndWait({"bash", script, "down", prefix});
        return 1;
    }

    setenv(Provider::prefixVariable(), prefix.c_str(), 1);
    std::vector<std::string> command{"ip", "netns", "exec", prefix + "-c", executable};
    for (int i = 1; i < argc; ++i)
        command.emplace_back(argv[i]);

    struct sigaction action = {};
    action.sa_handler = Detail::forwardSignal;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signalNumber, &action, nullptr);

    const int result = Detail::spawnAndWait(command, &Detail::childPid());

    if (Detail::spawnAndWait({"bash", script, "down", prefix}) != 0)
        std::fprintf(stderr, "Could not remove the local test provider run %s\n", prefix.c_str());
    return result;
}

} // namespace TestSupport

#define HALCYONIX_E2E_MAIN(TestObject)                                                             \
    static int halcyonixRunTests(int argc, char **argv)                                            \
    {                                                                                              \
        QCoreApplication app(argc, argv);                                                          \
        TestObject testObject;                                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&testObject, argc, argv);                                              \
    }                                                                                              \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        return TestSupport::e2eMain(argc, argv, halcyonixRunTests);                                \
    }
