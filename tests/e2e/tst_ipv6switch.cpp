/*
 * Runs network-tool with --ipv6 disable or enable as root inside a fresh network namespace for
 * each test, then reads the namespace's two disable_ipv6 files back through cat run in that
 * namespace. initTestCase skips unless the test runs as root and the kernel has IPv6; it then
 * finds the tool under HALCYONIX_APP_DIR and records the host's two settings. init creates the
 * namespace, and cleanup deletes it and checks that the host's settings are still as recorded. The
 * run helper wraps QProcess with a 30 s limit and keeps the exit code, standard output and
 * standard error.
 */
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <unistd.h>

namespace {

constexpr int runTimeout = 30000;

const QString allSetting = QStringLiteral("/proc/sys/net/ipv6/conf/all/disable_ipv6");
const QString defaultSetting = QStringLiteral("/proc/sys/net/ipv6/conf/default/disable_ipv6");

// exitCode stays -1 when the process timed out or did not exit normally, so a crash never compares
// equal to 0 or 1.
struct Run
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errorOutput;
};

Run run(const QString &program, const QStringList &arguments)
{
    Run result;
    QProcess process;
    process.start(program, arguments);
    // On timeout the process is killed and reaped, and only QProcess's error string is kept.
    if (!process.waitForFinished(runTimeout)) {
        process.kill();
        process.waitForFinished(runTimeout);
        result.errorOutput = process.errorString().toUtf8();
        return result;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    result.errorOutput = process.readAllStandardError();
    return result;
}

QByteArray readHostSetting(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, which cleanup then compares like any other value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// network-tool as vpn-service runs it: as root, here inside a throwaway network namespace, so
// that only the namespace's own IPv6 settings change and never the host's.
class TestIpv6Switch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void switchesBothSettings();
    void reportsWriteFailure();

private:
    Run runInNamespace(const QStringList &command) const;
    QByteArray namespaceSetting(const QString &path) const;
    void deleteNamespace();

    QString m_tool;
    QString m_namespace;
    QByteArray m_hostAll;
    QByteArray m_hostDefault;
};

void TestIpv6Switch::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("Needs root: runs the tool in a network namespace");
    if (!QFile::exists(allSetting))
        QSKIP("The kernel has no IPv6");
    m_tool = qEnvironmentVariable("HALCYONIX_APP_DIR") + QStringLiteral("/network-tool");
    QVERIFY2(QFile::exists(m_tool), qPrintable(m_tool));
    // The process id keeps concurrent runs from sharing a namespace name.
    m_namespace = QStringLiteral("hx-ipv6-%1").arg(QCoreApplication::applicationPid());
    m_hostAll = readHostSetting(allSetting);
    m_hostDefault = readHostSetting(defaultSetting);
}

void TestIpv6Switch::init()
{
    // The result of the delete is ignored: when no such namespace exists, the call just fails.
    deleteNamespace(); // a leftover of an earlier run under the same process id
    const Run added
        = run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), m_namespace});
    QVERIFY2(added.exitCode == 0, added.errorOutput.constData());
}

void TestIpv6Switch::cleanup()
{
    deleteNamespace();
    // Whatever happened inside the namespace, the host kept its settings.
    QCOMPARE(readHostSetting(allSetting), m_hostAll);
    QCOMPARE(readHostSetting(defaultSetting), m_hostDefault);
}

void TestIpv6Switch::switchesBothSettings()
{
    // The test expects a new namespace to start with IPv6 enabled in both files.
    QCOMPARE(namespaceSetting(allSetting), QByteArray("0"));
    QCOMPARE(namespaceSetting(defaultSetting), QByteArray("0"));

    Run result = runInNamespace({m_tool, QStringLiteral("--ipv6"), QStringLiteral("disable")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.errorOutput, QByteArray());
    QCOMPARE(namespaceSetting(allSetting), QByteArray("1"));
    QCOMPARE(namespaceSetting(defaultSetting), QByteArray("1"));

    // Repeating a switch is harmless.
    result = runInNamespace({m_tool, QStringLiteral("--ipv6"), QStringLiteral("disable")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(namespaceSetting(allSetting), QByteArray("1"));

    result = runInNamespace({m_tool, QStringLiteral("--ipv6"), QStringLiteral("enable")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.errorOutput, QByteArray());
    QCOMPARE(namespaceSetting(allSetting), QByteArray("0"));
    QCOMPARE(namespaceSetting(defaultSetting), QByteArray("0"));
}

void TestIpv6Switch::reportsWriteFailure()
{
    // Without root the settings cannot be written: a failure, named on standard error.
    const Run result
        = runInNamespace({QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                          QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), m_tool,
                          QStringLiteral("--ipv6"), QStringLiteral("disable")});
    // Exit code 1 and one message per file: the tool is expected to report each setting it cannot
    // open.
    QCOMPARE(result.exitCode, 1);
    const QString errors = QString::fromUtf8(result.errorOutput);
    QVERIFY2(errors.contains(QStringLiteral("network-tool: cannot open ") + allSetting),
             qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("network-tool: cannot open ") + defaultSetting),
             qPrintable(errors));
    // Neither file changed after the failed run.
    QCOMPARE(namespaceSetting(allSetting), QByteArray("0"));
    QCOMPARE(namespaceSetting(defaultSetting), QByteArray("0"));
}

Run TestIpv6Switch::runInNamespace(const QStringList &command) const
{
    return run(QStringLiteral("ip"),
               QStringList({QStringLiteral("netns"), QStringLiteral("exec"), m_namespace})
                   + command);
}

QByteArray TestIpv6Switch::namespaceSetting(const QString &path) const
{
    // cat's trailing newline is trimmed, and a failed cat gives an empty value.
    return runInNamespace({QStringLiteral("cat"), path}).output.trimmed();
}

void TestIpv6Switch::deleteNamespace()
{
    // The exit status is not checked, so a missing namespace is no error.
    run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), m_namespace});
}

QTEST_GUILESS_MAIN(TestIpv6Switch)
#include "tst_ipv6switch.moc"
