/*
 * Runs the built network-tool with many malformed argument lists and requires each run to end with
 * code 2, the exact usage line on standard error, nothing on standard output, and both IPv6
 * disable settings under /proc unchanged. Under root the tool is started through setpriv as uid
 * and gid 65534 with no supplementary groups, so a write it should not attempt fails instead of
 * changing the host.
 */
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <unistd.h>

namespace {

// The two kernel settings the tool writes; each test row reads them before and after the run and
// compares.
const QString allSetting = QStringLiteral("/proc/sys/net/ipv6/conf/all/disable_ipv6");
const QString defaultSetting = QStringLiteral("/proc/sys/net/ipv6/conf/default/disable_ipv6");

// Returns an empty array when the file cannot be opened, for example on a kernel without IPv6, so
// the before and after values still compare equal.
QByteArray readSetting(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Argument checks of the network-tool program. The settings it writes belong to the host here,
// so a test run as root runs the tool as "nobody": a refusal that fails to happen then shows as
// a write error instead of a changed host.
class TestNetworkTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesArguments_data();
    void refusesArguments();

private:
    QString m_tool;
};

void TestNetworkTool::initTestCase()
{
    m_tool = qEnvironmentVariable("HALCYONIX_APP_DIR") + QStringLiteral("/network-tool");
    QVERIFY2(QFile::exists(m_tool), qPrintable(m_tool));
}

void TestNetworkTool::refusesArguments_data()
{
    QTest::addColumn<QStringList>("arguments");

    // Each row differs from the only accepted form, "--ipv6" followed by "enable" or "disable", in
    // one detail: count, case, spacing, order, abbreviation, extra words or the joined form.
    QTest::newRow("none") << QStringList();
    QTest::newRow("option only") << QStringList({"--ipv6"});
    QTest::newRow("value only") << QStringList({"enable"});
    QTest::newRow("other value") << QStringList({"--ipv6", "on"});
    QTest::newRow("empty value") << QStringList({"--ipv6", ""});
    QTest::newRow("value case") << QStringList({"--ipv6", "ENABLE"});
    QTest::newRow("value with space") << QStringList({"--ipv6", "enable "});
    QTest::newRow("abbreviated value") << QStringList({"--ipv6", "dis"});
    QTest::newRow("option case") << QStringList({"--IPV6", "disable"});
    QTest::newRow("other option") << QStringList({"--ipv4", "disable"});
    QTest::newRow("joined form") << QStringList({"--ipv6=disable"});
    QTest::newRow("swapped") << QStringList({"disable", "--ipv6"});
    QTest::newRow("extra argument") << QStringList({"--ipv6", "disable", "eth0"});
    QTest::newRow("repeated") << QStringList({"--ipv6", "enable", "--ipv6", "disable"});
    QTest::newRow("help") << QStringList({"--help"});
}

void TestNetworkTool::refusesArguments()
{
    QFETCH(QStringList, arguments);

    const QByteArray allBefore = readSetting(allSetting);
    const QByteArray defaultBefore = readSetting(defaultSetting);

    QProcess process;
    // Only a root run needs the switch; an unprivileged run cannot write the settings anyway, so
    // the tool is started directly.
    if (::geteuid() == 0) {
        process.setProgram(QStringLiteral("setpriv"));
        process.setArguments(
            QStringList({QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                         QStringLiteral("--clear-groups"), m_tool})
            + arguments);
    } else {
        process.setProgram(m_tool);
        process.setArguments(arguments);
    }
    process.start();
    // Thirty seconds per run; on a start failure or timeout the message shows the process error
    // string.
    QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));

    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Every refusal must use code 2 and print exactly one usage line, so a tool that reports
    // errors another way fails here.
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardError(),
             QByteArray("Usage: network-tool --ipv6 enable|disable\n"));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QCOMPARE(readSetting(allSetting), allBefore);
    QCOMPARE(readSetting(defaultSetting), defaultBefore);
}

QTEST_GUILESS_MAIN(TestNetworkTool)
#include "tst_networktool.moc"
