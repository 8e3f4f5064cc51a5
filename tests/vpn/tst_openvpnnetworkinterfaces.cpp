/*
 * Tests OpenVpnNetworkInterfaces, whose adapters are pairs of name and index. It parses the
 * interface list of Windows "route print" output, both from a fixture and from single lines, and
 * checks the log messages. It also compares the live interface list with what Qt and the Linux
 * sysfs tree report. Tests that need or create tunnel devices skip unless run as root.
 * temporaryTapInterface creates a TAP device with the ip tool, and a scope guard removes it if a
 * check fails part way.
 */
#include "buildconfig.h"
#include "vpn/openvpnnetworkinterfaces.h"

#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <algorithm>
#include <unistd.h>

using Adapter = OpenVpnNetworkInterfaces::Adapter;
using Adapters = OpenVpnNetworkInterfaces::Adapters;

namespace {

// The output lines as a local run collects them: split at line feeds, carriage returns kept.
QStringList fixtureLines(const QString &name)
{
    // The fixtures directory macro is a string literal joined to the slash at compile time. A
    // missing file gives an empty list, which the caller's size check then rejects.
    QFile file(QStringLiteral(HALCYONIX_FIXTURES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// Returns true only when ip started, finished within 30 s and exited normally with code 0. If ip
// fails to start, waitForFinished returns false.
bool runIp(const QStringList &arguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    return ip.waitForFinished(30000) && ip.exitStatus() == QProcess::NormalExit
           && ip.exitCode() == 0;
}

// Reads the kernel's index for the named interface from sysfs. A missing or unreadable file gives
// 0, which the callers treat as absent, since real indices start at 1.
int interfaceIndex(const QString &name)
{
    QFile file(QStringLiteral("/sys/class/net/%1/ifindex").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toInt();
}

} // namespace

class TestOpenVpnNetworkInterfaces : public QObject
{
    Q_OBJECT

private slots:
    void objectName();
    void routePrintFixture_data();
    void routePrintFixture();
    void routePrintLine_data();
    void routePrintLine();
    void logNothingFound();
    void logFound();
    void systemListMatchesKernel();
    void persistentTunnelInterface();
    void temporaryTapInterface();
};

// A fresh object names itself and holds no adapters until refresh runs.
void TestOpenVpnNetworkInterfaces::objectName()
{
    OpenVpnNetworkInterfaces interfaces;
    QCOMPARE(interfaces.objectName(), QStringLiteral("NetworkInterfaces"));
    QVERIFY(interfaces.isEmpty());
}

// With tunnelOnly set, only the two TAP adapters are kept. Without it, every named adapter follows
// in the listed order, and the list comparison checks that order too.
void TestOpenVpnNetworkInterfaces::routePrintFixture_data()
{
    QTest::addColumn<bool>("tunnelOnly");
    QTest::addColumn<Adapters>("adapters");

    QTest::newRow("TAP adapters only") << true
                                       << Adapters({Adapter("TAP-Windows Adapter V9", 17),
                                                    Adapter("TAP-Windows Adapter V9 #2", 23)});
    // The loopback line is skipped; the Teredo line carries no "......" and so no name.
    QTest::newRow("every adapter")
        << false
        << Adapters({Adapter("TAP-Windows Adapter V9", 17),
                     Adapter("TAP-Windows Adapter V9 #2", 23),
                     Adapter("Intel(R) Dual Band Wireless-AC 8265", 12),
                     Adapter("Intel(R) Ethernet Connection (4) I219-V", 9),
                     Adapter("VirtualBox Host-Only Ethernet Adapter", 5),
                     Adapter("Bluetooth Device (Personal Area Network)", 8)});
}

void TestOpenVpnNetworkInterfaces::routePrintFixture()
{
    QFETCH(bool, tunnelOnly);
    QFETCH(Adapters, adapters);

    const QStringList lines = fixtureLines(QStringLiteral("route-print.txt"));
    // Guards against a missing or truncated fixture, which would otherwise compare as a short or
    // empty list.
    QVERIFY(lines.size() > 40);
    QCOMPARE(OpenVpnNetworkInterfaces::parseRoutePrint(lines, tunnelOnly), adapters);
}

// Single lines pin down the parse. The index comes before the first dots, and the name comes after
// "......" and ends at the next run of dots, with its white space collapsed. Index 0, a
// non-numeric or negative index, a line without dots, the loopback line, a route line and an empty
// line give nothing. With tunnelOnly set, only names that carry the TAP mark, matched
// case-sensitively, are kept.
void TestOpenVpnNetworkInterfaces::routePrintLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("tunnelOnly");
    QTest::addColumn<Adapters>("adapters");

    const Adapters none;
    // The carriage return that a Windows output line keeps must not end up in the name.
    QTest::newRow("TAP line") << " 12...00 ff 8a 3c 5e 21 ......TAP-Windows Adapter V9\r" << true
                              << Adapters({Adapter("TAP-Windows Adapter V9", 12)});
    QTest::newRow("index 0") << "  0...00 ff 8a 3c 5e 21 ......TAP-Windows Adapter V9" << true
                             << none;
    QTest::newRow("index not a number")
        << " ab...00 ff 8a 3c 5e 21 ......TAP-Windows Adapter V9" << true << none;
    QTest::newRow("negative index")
        << " -3...00 ff 8a 3c 5e 21 ......TAP-Windows Adapter V9" << true << none;
    QTest::newRow("name white space collapsed")
        << "  7...00 ff 8a 3c 5e 21 ......  TAP-Windows   Adapter V9  " << false
        << Adapters({Adapter("TAP-Windows Adapter V9", 7)});
    QTest::newRow("name ends at the next dots")
        << "  7...00 ff 8a 3c 5e 21 ......TAP-Windows Adapter V9......extra" << true
        << Adapters({Adapter("TAP-Windows Adapter V9", 7)});
    QTest::newRow("no dots before the name") << "  7 TAP-Windows Adapter V9" << true << none;
    QTest::newRow("mark is case-sensitive")
        << " 12...00 ff 8a 3c 5e 21 ......tap-windows adapter V9" << true << none;
    QTest::newRow("physical adapter skipped when tunnel only")
        << " 12...f4 8c 50 1d 3a 7e ......Intel(R) Ethernet" << true << none;
    QTest::newRow("loopback skipped")
        << "  1...........................Software Loopback Interface 1" << false << none;
    QTest::newRow("route line") << "        127.0.0.1  255.255.255.255   On-link  127.0.0.1    331"
                                << false << none;
    QTest::newRow("empty line") << "" << false << none;
}

void TestOpenVpnNetworkInterfaces::routePrintLine()
{
    QFETCH(QString, line);
    QFETCH(bool, tunnelOnly);
    QFETCH(Adapters, adapters);

    QCOMPARE(OpenVpnNetworkInterfaces::parseRoutePrint({line}, tunnelOnly), adapters);
}

// Without a refresh the list is empty, so logging must emit this critical message, which
// ignoreMessage requires and hides.
void TestOpenVpnNetworkInterfaces::logNothingFound()
{
    OpenVpnNetworkInterfaces interfaces;
    QTest::ignoreMessage(QtCriticalMsg, "NetworkInterfaces: No VPN interfaces found");
    interfaces.logInterfaces();
}

// Each ignoreMessage makes its line a required output. A full refresh logs one info line per
// adapter, id first and then name, or a critical line that says "network" rather than "VPN" when
// there are none.
void TestOpenVpnNetworkInterfaces::logFound()
{
    OpenVpnNetworkInterfaces interfaces;
    interfaces.refresh(false);
    const Adapters adapters = interfaces.interfaces();
    if (adapters.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, "NetworkInterfaces: No network interfaces found");
    for (const Adapter &adapter : adapters) {
        const QString line = QStringLiteral("NetworkInterfaces: Detected network interface, id: "
                                            "%1, name: '%2'")
                                 .arg(adapter.second)
                                 .arg(adapter.first);
        QTest::ignoreMessage(QtInfoMsg, line.toUtf8().constData());
    }
    interfaces.logInterfaces();
}

// refresh(false) must list exactly the non-loopback interfaces that Qt reports, with the same
// names and sorted by index.
void TestOpenVpnNetworkInterfaces::systemListMatchesKernel()
{
    Adapters expected;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : all) {
        if (!(interface.flags() & QNetworkInterface::IsLoopBack))
            expected.append(Adapter(interface.name(), interface.index()));
    }
    std::sort(expected.begin(), expected.end(),
              [](const Adapter &a, const Adapter &b) { return a.second < b.second; });

    OpenVpnNetworkInterfaces interfaces;
    interfaces.refresh(false);
    QCOMPARE(interfaces.interfaces(), expected);
    QCOMPARE(interfaces.isEmpty(), expected.isEmpty());
}

// The tunnel interface named in the build configuration must appear in a tunnel-only refresh with
// the index sysfs gives it. The test skips when not run as root or when the interface is absent.
void TestOpenVpnNetworkInterfaces::persistentTunnelInterface()
{
    const QString name = QString::fromUtf8(BuildConfig::tunnelInterface);
    if (geteuid() != 0)
        QSKIP("The set-up creates the tunnel interface only when run as root");
    const int index = interfaceIndex(name);
    if (index <= 0)
        QSKIP("The tunnel interface is missing; test.sh creates it");

    OpenVpnNetworkInterfaces interfaces;
    interfaces.refresh(true);
    QVERIFY(interfaces.interfaces().contains(Adapter(name, index)));
    QVERIFY(!interfaces.isEmpty());
}

void TestOpenVpnNetworkInterfaces::temporaryTapInterface()
{
    if (geteuid() != 0)
        QSKIP("Creating a TAP interface needs root");
    // Using the process id modulo 100000 keeps the name within interface-name length and separate
    // between parallel runs.
    const QString name = QStringLiteral("hxtst%1").arg(getpid() % 100000);
    QVERIFY2(runIp({"tuntap", "add", "dev", name, "mode", "tap"}), "ip tuntap add failed");
    // Deletes the interface when a failing check returns early from this function.
    auto removeInterface = qScopeGuard([name] {
        runIp({"tuntap", "del", "dev", name, "mode", "tap"});
    });
    const int index = interfaceIndex(name);
    QVERIFY(index > 0);

    OpenVpnNetworkInterfaces interfaces;
    interfaces.refresh(true);
    const Adapters tunnels = interfaces.interfaces();
    QVERIFY(tunnels.contains(Adapter(name, index)));
    // Every tunnel-only entry must be a tun or tap device, which sysfs marks with a tun_flags
    // file.
    for (const Adapter &adapter : tunnels)
        QVERIFY2(QFile::exists(QStringLiteral("/sys/class/net/%1/tun_flags").arg(adapter.first)),
                 qPrintable(adapter.first));
    QVERIFY(std::is_sorted(tunnels.begin(), tunnels.end(),
                           [](const Adapter &a, const Adapter &b) { return a.second < b.second; }));

    // A full refresh must include the TAP device as well.
    interfaces.refresh(false);
    QVERIFY(interfaces.interfaces().contains(Adapter(name, index)));

    // The guard is dismissed so that the deletion runs once, here, with its result checked. The
    // refresh that follows must no longer list the adapter.
    removeInterface.dismiss();
    QVERIFY(runIp({"tuntap", "del", "dev", name, "mode", "tap"}));
    interfaces.refresh(true);
    QVERIFY(!interfaces.interfaces().contains(Adapter(name, index)));
}

QTEST_GUILESS_MAIN(TestOpenVpnNetworkInterfaces)
#include "tst_openvpnnetworkinterfaces.moc"
