/*
 * Tests AutoStart's autostart entry. setEnabled writes or removes the file
 * autostart/tst_autostart.desktop under the config home. isEnabled accepts only an entry whose
 * Exec key is this executable's quoted path, and entryValue escapes a path for that key. The
 * fixture points XDG_CONFIG_HOME and HOME at temporary folders, removes the entry before each test
 * and restores both variables at the end. Each setEnabled call logs a status line, which the tests
 * declare with ignoreMessage, so a missing or unexpected message makes the test fail.
 */
#include "app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds the info line setEnabled logs: the requested state, then a status that is true when the
// write or removal worked. Disabling can have status true while returning false.
QString statusLine(bool enable, bool status)
{
    return QString("AutoStart: AutoStart: Set enabled: '%1', status '%2'")
        .arg(enable ? "true" : "false", status ? "true" : "false");
}

// Gives an empty array when the file can't be opened, so a missing entry compares as empty.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first. A failed open records a test failure but returns only from
// this helper.
void writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

} // namespace

class TestAutoStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void enable();
    void enableTwice();
    void disable();
    void disableWhenAbsent();
    void existingEntry_data();
    void existingEntry();
    void unwritableFolder();
    void defaultConfigHome_data();
    void defaultConfigHome();
    void entryValue_data();
    void entryValue();

private:
    QString entryFile(const QString &configHome) const;

    QTemporaryDir m_configHome;
    QTemporaryDir m_home;
    // The environment values from before the run, put back in cleanupTestCase.
    QByteArray m_savedConfigHome;
    QByteArray m_savedHome;
    QString m_expectedExec;
};

void TestAutoStart::initTestCase()
{
    QVERIFY(m_configHome.isValid());
    QVERIFY(m_home.isValid());
    m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    m_savedHome = qgetenv("HOME");
    // HOME points at a temporary folder, so the fallback to the .config folder in HOME also stays
    // inside the test.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // The build folder's path needs no escapes, so the entry is the plainly quoted path.
    m_expectedExec = "Exec=\"" + QCoreApplication::applicationFilePath() + "\"";
}

void TestAutoStart::init()
{
    // Set again before each test because defaultConfigHome unsets or changes it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    // Both the folder and a plain file in its place, left by unwritableFolder, are removed, so
    // each test starts with no entry.
    QDir(m_configHome.path() + "/autostart").removeRecursively();
    QFile::remove(m_configHome.path() + "/autostart");
}

void TestAutoStart::cleanupTestCase()
{
    qputenv("XDG_CONFIG_HOME", m_savedConfigHome);
    qputenv("HOME", m_savedHome);
}

QString TestAutoStart::entryFile(const QString &configHome) const
{
    return configHome + "/autostart/tst_autostart.desktop";
}

void TestAutoStart::enable()
{
    // Relies on init having removed any entry.
    QVERIFY(!AutoStart::isEnabled());
    QTest::ignoreMessage(QtInfoMsg, qPrintable(statusLine(true, true)));
    QVERIFY(AutoStart::setEnabled(true));
    QVERIFY(AutoStart::isEnabled());

    const QList<QByteArray> lines = fileContents(entryFile(m_configHome.path())).split('\n');
    QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));
    QVERIFY(lines.contains("Type=Application"));
    // The Exec line must appear exactly once.
    QCOMPARE(lines.count(m_expectedExec.toUtf8()), 1);
}

void TestAutoStart::enableTwice()
{
    QTest::ignoreMessage(QtInfoMsg, qPrintable(statusLine(true, true)));
    QVERIFY(AutoStart::setEnabled(true));
    const QByteArray first = fileContents(entryFile(m_configHome.path()));
    QTest::ignoreMessage(QtInfoMsg, qPrintable(statusLine(true, true)));
    QVERIFY(AutoStart::setEnabled(true));
    // A second enable writes the same content, byte for byte.
    QCOMPARE(fileContents(entryFile(m_configHome.path())), first);
    QVERIFY(AutoStart::isEnabled());
}

void TestAutoStart::disable()
{
    QTest::ignoreMessage(QtInfoMsg, qPrintable(statusLine(true, true)));
    QVERIFY(AutoStart::setEnabled(true));
    QTest::ignoreMessage(QtInfoMsg, qPrintable(statusLine(false, true)));
    // setEnabled returns the resulting state, so a disable that worked returns false.
    QVERIFY(!AutoStart::setEnabled(false));
    QVERIFY(!QFileInfo::exists(entryFile(m_configHome.path())));
    QVERIFY(!AutoStart::isEnabled());
}

void TestAutoStart::disableWhenAbsent()
{
    QTest::ignoreMessage(QtInfoMsg, qPrintable(statusLine(false, true)));
    // Removing an entry that isn't there still counts as success in the status line.
    QVERIFY(!AutoStart::setEnabled(false));
    QVERIFY(!AutoStart::isEnabled());
}

void TestAutoStart::existingEntry_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("enabled");

    const QByteArray path = QCoreApplication::applicationFilePath().toUtf8();
    const QByteArray head = "[Desktop Entry]\nType=Application\n";
    // Only an Exec key in the [Desktop Entry] group whose value is exactly the quoted path counts.
    // Blanks around "=" and CR LF line ends are accepted, while an unquoted path, an extra
    // argument, a localized key or an Exec under an action group are not.
    QTest::newRow("own entry") << head + "Exec=\"" + path + "\"\n" << true;
    QTest::newRow("blanks around equals") << head + "Exec = \"" + path + "\"\n" << true;
    QTest::newRow("CR LF line ends") << "[Desktop Entry]\r\nExec=\"" + path + "\"\r\n" << true;
    QTest::newRow("other installation") << head + "Exec=\"/opt/elsewhere/tst_autostart\"\n"
                                        << false;
    QTest::newRow("unquoted path") << head + "Exec=" + path + "\n" << false;
    QTest::newRow("with an argument") << head + "Exec=\"" + path + "\" --debug\n" << false;
    QTest::newRow("exec of an action only")
        << head + "[Desktop Action quit]\nExec=\"" + path + "\"\n"
        << false;
    QTest::newRow("localized key only") << head + "Exec[de]=\"" + path + "\"\n" << false;
    QTest::newRow("no exec") << head << false;
    QTest::newRow("empty file") << QByteArray() << false;
}

void TestAutoStart::existingEntry()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, enabled);

    writeFile(entryFile(m_configHome.path()), contents);
    QCOMPARE(AutoStart::isEnabled(), enabled);

    // Enabling replaces whatever was there with this executable's entry.
    QTest::ignoreMessage(QtInfoMsg, qPrintable(statusLine(true, true)));
    QVERIFY(AutoStart::setEnabled(true));
    QVERIFY(AutoStart::isEnabled());
}

void TestAutoStart::unwritableFolder()
{
    // A plain file where the autostart folder belongs: refused even for root.
    writeFile(m_configHome.path() + "/autostart", "not a folder");
    // The warning names the entry file, not the folder that blocks it.
    const QString warning
        = "AutoStart: Cannot write autostart entry '" + entryFile(m_configHome.path()) + "'";
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QTest::ignoreMessage(QtInfoMsg, qPrintable(statusLine(true, false)));
    QVERIFY(!AutoStart::setEnabled(true));
    QVERIFY(!AutoStart::isEnabled());
    // The blocking file keeps its content, because the failed enable does not replace it.
    QCOMPARE(fileContents(m_configHome.path() + "/autostart"), QByteArray("not a folder"));
}

void TestAutoStart::defaultConfigHome_data()
{
    QTest::addColumn<QByteArray>("configHome");

    // An unset and a relative XDG_CONFIG_HOME both fall back to .config in HOME.
    QTest::newRow("unset") << QByteArray();
    QTest::newRow("relative") << QByteArray("relative/config");
}

void TestAutoStart::defaultConfigHome()
{
    QFETCH(QByteArray, configHome);

    if (configHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
    // HOME was pointed at m_home in initTestCase.
    const QString entry = entryFile(m_home.path() + "/.config");

    QTest::ignoreMessage(QtInfoMsg, qPrintable(statusLine(true, true)));
    QVERIFY(AutoStart::setEnabled(true));
    QVERIFY(QFileInfo::exists(entry));
    QTest::ignoreMessage(QtInfoMsg, qPrintable(statusLine(false, true)));
    QVERIFY(!AutoStart::setEnabled(false));
    QVERIFY(!QFileInfo::exists(entry));
}

void TestAutoStart::entryValue_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");

    // The value wraps the path in double quotes, and a blank needs no escape inside them.
    QTest::newRow("plain") << "/opt/halcyonix/halcyonix"
                           << R"("/opt/halcyonix/halcyonix")";
    QTest::newRow("blank") << "/opt/My App/halcyonix"
                           << R"("/opt/My App/halcyonix")";
    // Each character escaped for the quoted argument gets a backslash, which is itself escaped
    // for the string value: the file reads \\$ for a dollar and \\\\ for a backslash.
    QTest::newRow("dollar and backtick") << "/opt/$x`y`/a"
                                         << R"("/opt/\\$x\\`y\\`/a")";
    QTest::newRow("double quote") << R"(/opt/a"b/a)"
                                  << R"("/opt/a\\"b/a")";
    QTest::newRow("backslash") << R"(/opt/a\b/a)"
                               << R"("/opt/a\\\\b/a")";
    // A percent sign is doubled, because % starts a field code in an Exec value.
    QTest::newRow("percent") << "/opt/100%/a"
                             << R"("/opt/100%%/a")";
}

void TestAutoStart::entryValue()
{
    QFETCH(QString, path);
    QFETCH(QString, value);
    QCOMPARE(AutoStart::entryValue(path), value);
}

QTEST_GUILESS_MAIN(TestAutoStart)
#include "tst_autostart.moc"
