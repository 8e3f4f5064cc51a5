/*
 * Checks the free helper functions in Utils: command and list text for logs, address checks, URL
 * and flag resource lookups, file writing and temporary copies, folder paths, process lookup,
 * shell commands and MTU handling. Most tests are data driven, with each _data slot adding rows
 * that the matching slot fetches and compares against one call. initTestCase installs a message
 * handler for the whole case that records warnings and critical messages in g_problems while
 * passing every message on. init clears that list before each test and row, so a test can require
 * exactly the warnings it caused, or none.
 */
#include "buildconfig.h"
#include "utils/utils.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

namespace {

// Records warnings and critical lines while passing every message on to Qt Test's handler, so
// that QTest::ignoreMessage keeps working and a test can also check that nothing was logged.
QStringList g_problems;
// The handler that was installed before initTestCase; recordingHandler forwards to it, and
// cleanupTestCase puts it back.
QtMessageHandler g_previousHandler = nullptr;

void recordingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Debug and info messages pass through without being recorded.
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_problems.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Returns a marker instead of empty bytes on failure, so a missing file can never pass a check
// that expects empty content, such as the "empty" writeTextFile row.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void commandForLog_data();
    void commandForLog();
    void joinNonEmpty_data();
    void joinNonEmpty();
    void addresses_data();
    void addresses();
    void quoteArgument();
    void localFileOfUrl_data();
    void localFileOfUrl();
    void flagImageSource_data();
    void flagImageSource();

    void writeTextFile_data();
    void writeTextFile();
    void writeTextFileTruncates();
    void writeTextFileUnwritable();
    void createEmptyFile();
    void ensureFolder();
    void localTemporaryCopyOfResource();
    void localTemporaryCopyOfMissingFile();
    void dataFolders();

    void executableName_data();
    void executableName();
    void isProcessRunning_data();
    void isProcessRunning();
    void isProcessRunningThroughLink();
    void runCommand_data();
    void runCommand();
    void effectiveMtu_data();
    void effectiveMtu();
    void setMtuUnknownInterface_data();
    void setMtuUnknownInterface();

private:
    // One folder serves the whole case rather than each test, so the writeTextFile rows reuse one
    // path and created files stay until the test object is destroyed.
    QTemporaryDir m_folder;
};

void TestUtils::initTestCase()
{
    // Test mode points QStandardPaths at test-only locations, which dataFolders relies on, so real
    // user folders are not touched.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_folder.isValid());
    g_previousHandler = qInstallMessageHandler(recordingHandler);
}

void TestUtils::init()
{
    // Cleared before each test function and row, so comparisons see only the problems logged by
    // the current one.
    g_problems.clear();
}

void TestUtils::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

void TestUtils::commandForLog_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");

    // Each blank-separated piece that holds a path is cut to its last component after either kind
    // of separator, and quotes are dropped. Runs of white space collapse to single blanks, and the
    // ends are trimmed.
    QTest::newRow("quoted paths") << R"(start "C:/Prog/openvpn.exe" --config "C:/Data/x.ovpn")"
                                  << "start openvpn.exe --config x.ovpn";
    QTest::newRow("backslashes") << R"(start C:\Prog\dns.exe vpn 10.8.0.1)"
                                 << "start dns.exe vpn 10.8.0.1";
    QTest::newRow("mixed separators") << R"(start C:\Prog/wireguard\bin/wg.exe)"
                                      << "start wg.exe";
    QTest::newRow("runs of white space") << "  start\t\t/a/killswitch \n enable   all  "
                                         << "start killswitch enable all";
    // Traced: the piece --name="/x/y keeps only y after its last slash, and z" loses its quote,
    // giving "y z".
    QTest::newRow("quote inside piece") << R"(--name="/x/y z")"
                                        << "y z";
    // A quoted path with a blank splits into two pieces, each reduced on its own.
    QTest::newRow("blank in quoted path") << R"(start "/opt/My App/bin/openvpn" --config a)"
                                          << "start My openvpn --config a";
    QTest::newRow("no path") << "stop openvpn"
                             << "stop openvpn";
    QTest::newRow("empty") << ""
                           << "";
}

void TestUtils::commandForLog()
{
    QFETCH(QString, command);
    QFETCH(QString, expected);
    QCOMPARE(Utils::commandForLog(command), expected);
}

void TestUtils::joinNonEmpty_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("expected");

    // Items that are empty or only white space are skipped; other items keep their own blanks, as
    // the " a " row shows.
    QTest::newRow("blank item dropped") << QStringList{"a", " ", "b"} << ","
                                        << "a,b";
    QTest::newRow("empty and tab items dropped") << QStringList{"", "a", "\t\n", "b", ""} << ", "
                                                 << "a, b";
    QTest::newRow("items kept unchanged") << QStringList{" a ", "b c"} << "|"
                                          << " a |b c";
    QTest::newRow("all blank") << QStringList{"", "  "} << ","
                               << "";
    QTest::newRow("no items") << QStringList{} << ","
                              << "";
    QTest::newRow("single") << QStringList{"x"} << ","
                            << "x";
}

void TestUtils::joinNonEmpty()
{
    QFETCH(QStringList, items);
    QFETCH(QString, separator);
    QFETCH(QString, expected);
    QCOMPARE(Utils::joinNonEmpty(items, separator), expected);
}

void TestUtils::addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("ipv4");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<bool>("any");

    QTest::newRow("any address") << "0.0.0.0" << true << false << true;
    QTest::newRow("octet 255") << "255.255.255.255" << true << false << false;
    QTest::newRow("octet 256") << "256.255.255.255" << false << false << false;
    QTest::newRow("five octets") << "1.2.3.4.5" << false << false << false;
    // A prefix length makes the text fail every check.
    QTest::newRow("with prefix") << "10.0.0.1/24" << false << false << false;
    QTest::newRow("ipv6 unique local") << "fd00:dead:beef:cafe::1" << false << true << false;
    QTest::newRow("ipv6 unspecified") << "::" << false << true << false;
    // An IPv4-mapped form counts as IPv6 only.
    QTest::newRow("ipv4-mapped ipv6") << "::ffff:10.0.0.1" << false << true << false;
    QTest::newRow("ipv6 group too long") << "fd00:12345::1" << false << false << false;
    QTest::newRow("host name") << "example.com" << false << false << false;
    QTest::newRow("empty") << "" << false << false << false;
    QTest::newRow("any with blank") << "0.0.0.0 " << true << false << false;
}

void TestUtils::addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, ipv4);
    QFETCH(bool, ipv6);
    QFETCH(bool, any);
    QCOMPARE(Utils::isIpv4Address(address), ipv4);
    QCOMPARE(Utils::isIpv6Address(address), ipv6);
    QCOMPARE(Utils::isAnyAddress(address), any);
}

void TestUtils::quoteArgument()
{
    // Nothing inside is escaped.
    QCOMPARE(Utils::quoteArgument(R"(C:/Program Files/a "b".exe)"),
             QString(R"("C:/Program Files/a "b".exe")"));
    // An empty argument still yields a pair of quotes.
    QCOMPARE(Utils::quoteArgument(QString()), QString(R"("")"));
}

void TestUtils::localFileOfUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    // Percent escapes are decoded. Any scheme other than file, including qrc, gives an empty
    // string.
    QTest::newRow("local file") << "file:///tmp/a%20b.txt"
                                << "/tmp/a b.txt";
    QTest::newRow("remote") << "https://example.com/a.txt"
                            << "";
    QTest::newRow("resource") << "qrc:/x.qml"
                              << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestUtils::localFileOfUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(Utils::localFileOfUrl(url), expected);
}

void TestUtils::flagImageSource_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("warning");

    const QString unknown = "qrc:/resources/icons/flags/unknown.png";
    // The test's own resources hold a picture for the code ZZ.
    QTest::newRow("upper case code") << "ZZ"
                                     << "qrc:/resources/icons/flags/zz.png"
                                     << "";
    // Codes are matched without regard to case and mapped to lower-case file names.
    QTest::newRow("lower case code") << "zz"
                                     << "qrc:/resources/icons/flags/zz.png"
                                     << "";
    // Empty input and the special codes *1 and *2 fall back to the unknown picture without a
    // warning. Only a code with no resource, here "Zy", logs one.
    QTest::newRow("empty") << "" << unknown << "";
    QTest::newRow("special *1") << "*1" << unknown << "";
    QTest::newRow("special *2") << "*2" << unknown << "";
    QTest::newRow("no resource") << "Zy" << unknown
                                 << "Utils: Resource for country 'Zy' does not exist";
}

void TestUtils::flagImageSource()
{
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QFETCH(QString, warning);

    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(Utils::flagImageSource(code), expected);
    // Requires that no problem other than the expected warning was logged, and none when no
    // warning is expected.
    QCOMPARE(g_problems, warning.isEmpty() ? QStringList() : QStringList{warning});
    QCOMPARE(Utils::unknownFlagSource(), QString("qrc:/resources/icons/flags/unknown.png"));
}

void TestUtils::writeTextFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    // Line feeds are written as CR LF, an existing CR LF is not doubled, and empty text gives an
    // empty file.
    QTest::newRow("line feeds") << "a\nb\n" << QByteArray("a\r\nb\r\n");
    QTest::newRow("already CR LF") << "a\r\nb" << QByteArray("a\r\nb");
    QTest::newRow("blank lines") << "\n\n" << QByteArray("\r\n\r\n");
    QTest::newRow("no line end") << "[Interface]" << QByteArray("[Interface]");
    QTest::newRow("empty") << "" << QByteArray();
}

void TestUtils::writeTextFile()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);

    // Every row writes to the same path, so each row also checks that the earlier content is
    // replaced.
    const QString path = m_folder.filePath("text.conf");
    QVERIFY(Utils::writeTextFile(path, text));
    QCOMPARE(fileContents(path), expected);
}

void TestUtils::writeTextFileTruncates()
{
    const QString path = m_folder.filePath("truncated.conf");
    QVERIFY(Utils::writeTextFile(path, "a much longer first text\n"));
    QVERIFY(Utils::writeTextFile(path, "short"));
    // The shorter second write must leave no tail of the first.
    QCOMPARE(fileContents(path), QByteArray("short"));
}

void TestUtils::writeTextFileUnwritable()
{
    const QString path = m_folder.filePath("missing-folder/x.conf");
    QVERIFY(!Utils::writeTextFile(path, "x"));
    // A missing parent folder is not created: the call fails and no file appears.
    QVERIFY(!QFileInfo::exists(path));
}

void TestUtils::createEmptyFile()
{
    const QString path = m_folder.filePath("empty.txt");
    QVERIFY(Utils::writeTextFile(path, "content"));
    // An existing file is cut to zero bytes, and a missing file is created, both without any
    // warning.
    Utils::createEmptyFile(path);
    QCOMPARE(QFileInfo(path).size(), 0);

    const QString fresh = m_folder.filePath("fresh.txt");
    Utils::createEmptyFile(fresh);
    QVERIFY(QFileInfo::exists(fresh));
    QVERIFY(g_problems.isEmpty());

    const QString impossible = m_folder.filePath("missing-folder/empty.txt");
    const QString warning = "Utils: Cannot create empty file '" + impossible + "'";
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    // Only a path that cannot be created, here inside a missing folder, logs a warning naming the
    // path.
    Utils::createEmptyFile(impossible);
    QCOMPARE(g_problems, QStringList{warning});
}

void TestUtils::ensureFolder()
{
    const QString nested = m_folder.filePath("a/b/c");
    QVERIFY(Utils::ensureFolder(nested));
    QVERIFY(QFileInfo(nested).isDir());
    // Calling again on a folder that already exists still returns true.
    QVERIFY(Utils::ensureFolder(nested));

    const QString file = m_folder.filePath("plain-file");
    Utils::createEmptyFile(file);
    // A folder below a regular file cannot be made, and an empty path is refused.
    QVERIFY(!Utils::ensureFolder(file + "/sub"));
    QVERIFY(!Utils::ensureFolder(QString()));
}

void TestUtils::localTemporaryCopyOfResource()
{
    const QString resource = ":/utils-test/sample.txt";
    QString copyPath;
    {
        std::unique_ptr<QTemporaryFile> copy = Utils::localTemporaryCopy(resource);
        QVERIFY(copy);
        copyPath = copy->fileName();
        // The copy must be a real file on disk rather than a path inside the resource system, with
        // the same bytes as the resource.
        QVERIFY(!copyPath.startsWith(':'));
        QVERIFY(QFileInfo(copyPath).isFile());
        QCOMPARE(fileContents(copyPath), fileContents(resource));
        QCOMPARE(fileContents(copyPath), QByteArray("line one\nline two\n"));
    }
    // Destroying the copy deletes it from disk.
    QVERIFY(!QFileInfo::exists(copyPath));
    QVERIFY(g_problems.isEmpty());
}

void TestUtils::localTemporaryCopyOfMissingFile()
{
    const QString missing = ":/utils-test/missing.txt";
    const QString message = "Utils: Cannot read local temporary file for path '" + missing + "'";
    // A missing source yields a null pointer and one critical message, not a warning.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    QVERIFY(!Utils::localTemporaryCopy(missing));
    QCOMPARE(g_problems, QStringList{message});
}

void TestUtils::dataFolders()
{
    const QString title = QString::fromUtf8(BuildConfig::productTitle);
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QCOMPARE(Utils::sharedDataFolder(), base + "/" + title);
    // The DNS backup folder is a fixed system path, not one derived from QStandardPaths.
    QCOMPARE(Utils::dnsBackupFolder(), "/var/lib/" + title);
}

void TestUtils::executableName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fullPath");
    QTest::addColumn<QString>("expected");

    const QString folder = QCoreApplication::applicationDirPath();
    QTest::newRow("name") << "killswitch" << false << "killswitch";
    // With fullPath set, the name is placed after the application's own folder; the comparison
    // uses native separators.
    QTest::newRow("full path") << "killswitch" << true << folder + "/killswitch";
    QTest::newRow("name with dash") << "wireguard-service" << false << "wireguard-service";
    QTest::newRow("full path with dash") << "vpn-service" << true << folder + "/vpn-service";
}

void TestUtils::executableName()
{
    QFETCH(QString, name);
    QFETCH(bool, fullPath);
    QFETCH(QString, expected);
    QCOMPARE(Utils::executableName(name, fullPath), QDir::toNativeSeparators(expected));
}

void TestUtils::isProcessRunning_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("running");

    const QString ownPath = QCoreApplication::applicationFilePath();
    const QString ownName = QFileInfo(ownPath).fileName();
    // The test binary is itself the running process. Matching uses only the file name and is case
    // sensitive, so a different folder still matches, while upper case, a shortened name or an
    // added suffix does not.
    QTest::newRow("own file name") << ownName << true;
    QTest::newRow("own full path") << ownPath << true;
    QTest::newRow("own name, other folder") << "/nowhere/" + ownName << true;
    QTest::newRow("different case") << ownName.toUpper() << false;
    QTest::newRow("prefix only") << ownName.left(ownName.size() - 1) << false;
    QTest::newRow("with suffix") << ownName + ".exe" << false;
    QTest::newRow("empty") << "" << false;
}

void TestUtils::isProcessRunning()
{
    QFETCH(QString, path);
    QFETCH(bool, running);
    QCOMPARE(Utils::isProcessRunning(path), running);
}

void TestUtils::isProcessRunningThroughLink()
{
    // A program started through a link is known by the link's name as well.
    const QString link = m_folder.filePath("halcyonix-probe-sleeper");
    QVERIFY(QFile::link(QStandardPaths::findExecutable("sleep"), link));
    // Before the start, nothing runs under the link's name.
    QVERIFY(!Utils::isProcessRunning(link));

    QProcess sleeper;
    sleeper.start(link, {"300"});
    QVERIFY(sleeper.waitForStarted());
    // The result is stored and checked only after kill, so the sleeper is stopped even if the
    // check fails. The 300-second sleep keeps it alive until the check.
    const bool whileRunning = Utils::isProcessRunning("halcyonix-probe-sleeper");
    sleeper.kill();
    QVERIFY(sleeper.waitForFinished());
    QVERIFY(whileRunning);
    QVERIFY(!Utils::isProcessRunning("halcyonix-probe-sleeper"));
}

void TestUtils::runCommand_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("simplify");
    QTest::addColumn<QString>("expected");

    // Commands run through a shell, so pipes, ";" and redirection work; only standard output is
    // returned.
    QTest::newRow("output kept") << "echo hello" << false << "hello\n";
    // With simplify set, the output is trimmed and inner runs collapse, so "  a \n\n b\t " becomes
    // "a b".
    QTest::newRow("simplified") << R"(printf '  a \n\n b\t ')" << true << "a b";
    QTest::newRow("shell syntax") << "echo one | tr o 0; echo two" << false << "0ne\ntwo\n";
    QTest::newRow("standard error left out") << "echo out; echo err >&2" << false << "out\n";
    // The output is decoded as UTF-8; printf's octal escapes produce the bytes of the expected
    // text.
    QTest::newRow("utf-8") << R"(printf 'caf\303\251')" << false << QString::fromUtf8("café");
    // A program that cannot be found yields empty output, while a non-zero exit status, as in the
    // last row, still returns what was printed.
    QTest::newRow("unknown program") << "no-such-program-halcyonix" << false << "";
    QTest::newRow("failing command keeps output") << "echo partial; exit 3" << true << "partial";
}

void TestUtils::runCommand()
{
    QFETCH(QString, commandLine);
    QFETCH(bool, simplify);
    QFETCH(QString, expected);
    QCOMPARE(Utils::runCommand(commandLine, simplify), expected);
}

void TestUtils::effectiveMtu_data()
{
    QTest::addColumn<int>("mtu");
    QTest::addColumn<int>("expected");

    // Zero and negative values mean automatic and give 1500. Positive values are returned as
    // given, from 1 up to 9000.
    QTest::newRow("automatic") << 0 << 1500;
    QTest::newRow("negative") << -1 << 1500;
    QTest::newRow("smallest") << 1 << 1;
    QTest::newRow("ipv6 minimum") << 1280 << 1280;
    QTest::newRow("jumbo") << 9000 << 9000;
}

void TestUtils::effectiveMtu()
{
    QFETCH(int, mtu);
    QFETCH(int, expected);
    QCOMPARE(Utils::effectiveMtu(mtu), expected);
}

void TestUtils::setMtuUnknownInterface_data()
{
    QTest::addColumn<int>("index");

    // No real interface is touched: none of these indexes names one.
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -3;
    // The largest int is included as an index that no interface is expected to use.
    QTest::newRow("unused") << 2147483647;
}

void TestUtils::setMtuUnknownInterface()
{
    QFETCH(int, index);
    // The warning names the index, and g_problems must show that it was the only problem logged.
    const QString warning
        = QString("Utils: Cannot find network interface with index %1").arg(index);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    Utils::setMtu(index, 1400);
    QCOMPARE(g_problems, QStringList{warning});
}

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
