/*
 * Exercises Settings against a store file in a temporary directory that init() creates fresh for
 * each test. make() can seed that file and builds Settings with a callback that records each
 * (interface index, MTU) pair in place of the platform call. The tests cover defaults, validation
 * on load, persistence across instances, scrambled credentials, change signals, and the port and
 * language tables. They also cover recent servers, favorites and the process-wide instance. main()
 * runs everything inside an isolated home, so the product store and environment paths point into
 * temporary folders.
 */
#include "settings/credentialscrambler.h"
#include "settings/settings.h"
#include "support/isolatedhome.h"

#include "buildconfig.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Calls = QVector<QPair<int, int>>;

// Truncates any existing file. Returns true only when the file opens and every byte is written.
bool writeStore(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(content) == content.size();
}

// Produces the Base64 text that Settings reads back for userName and password, using the same
// build key.
QString scrambled(const QString &text)
{
    CredentialScrambler scrambler;
    scrambler.setKey(BuildConfig::scramblerKey);
    return scrambler.scrambleToString(text);
}

// A scrambled text with one byte of its chained block changed.
QString damaged(const QString &text)
{
    CredentialScrambler scrambler;
    scrambler.setKey(BuildConfig::scramblerKey);
    // Settings stores UTF-8 bytes, so the text is scrambled as UTF-8 here.
    QByteArray cipher = scrambler.scramble(text.toUtf8());
    // The last cipher byte unchains only into the last payload byte. The checksum then fails while
    // Base64 and the version byte stay valid.
    cipher[cipher.size() - 1] = char(cipher.at(cipher.size() - 1) ^ 0x5A);
    return QString::fromLatin1(cipher.toBase64());
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaults();
    void load_data();
    void load();
    void garbageStore();
    void saveAndReload();
    void credentialsAreNotStoredInTheClear();
    void unwritableStore();
    void userNameSimplification();
    void passwordSimplification();
    void validCredentials_data();
    void validCredentials();
    void languageSignals();
    void languageIndexOutsideTable();
    void boolSetterEquality();
    void portIndexSetters_data();
    void portIndexSetters();
    void selectedPort_data();
    void selectedPort();
    void portTables();
    void recentServerKeys_data();
    void recentServerKeys();
    void recentServersStore();
    void recentServerRecords();
    void favorites();
    void mtuAppliedPerAdapter();
    void mtuUnknownInterfaceIndex();
    void zezediroraUrl();
    void launchAppOnStartup();
    void fixedTexts();
    void instance();

private:
    // Seeds the store when content is given, then builds Settings on it.
    std::unique_ptr<Settings> make(const QByteArray &content = QByteArray());
    QString storePath() const { return m_dir->filePath(QStringLiteral("store.conf")); }

    // Recreated in init(), so every test starts with no store file.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Calls of the MTU callback in the order made, cleared in init().
    Calls m_mtuCalls;
};

void TestSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_mtuCalls.clear();
}

void TestSettings::cleanup()
{
    // Deleting the QTemporaryDir removes the store file with it.
    m_dir.reset();
}

std::unique_ptr<Settings> TestSettings::make(const QByteArray &content)
{
    // A null QByteArray means no file is written at all; an empty but non-null one writes an empty
    // file. A failed write returns nullptr, which callers check with QVERIFY.
    if (!content.isNull() && !writeStore(storePath(), content))
        return nullptr;
    // The lambda captures this, so the Settings object must not outlive the test object's member
    // list; make()'s callers keep it in test scope.
    return std::make_unique<Settings>(storePath(), [this](int index, int mtu) {
        m_mtuCalls.append({index, mtu});
    });
}

void TestSettings::defaults()
{
    auto settings = make();
    QCOMPARE(settings->objectName(), QStringLiteral("Settings"));
    QCOMPARE(settings->fileName(), storePath());
    QVERIFY(settings->isWritable());
    QCOMPARE(settings->allowAccessToLocalDevices(), true);
    QCOMPARE(settings->autoReconnectionOnError(), true);
    QCOMPARE(settings->autoUpdateEnabled(), true);
    QCOMPARE(settings->connectToLastLocation(), false);
    QCOMPARE(settings->currentServerId(), QString());
    QCOMPARE(settings->ipv6Enabled(), false);
    QCOMPARE(settings->killswitchEnabled(), true);
    QCOMPARE(settings->language(), QString());
    QCOMPARE(settings->languageIndex(), 0);
    QCOMPARE(settings->mtuSize(), 0);
    QCOMPARE(settings->networkProtocol(), int(Settings::WireGuard));
    QCOMPARE(settings->password(), QString());
    QCOMPARE(settings->showNotifications(), true);
    QCOMPARE(settings->startMinimized(), 0);
    QCOMPARE(settings->tcpPortIndex(), 0);
    QCOMPARE(settings->udpPortIndex(), 0);
    QCOMPARE(settings->userName(), QString());
    QCOMPARE(settings->favorites(), QStringList());
    QVERIFY(!settings->vaildCredentials());
    // Without a stored folder, the theme editor starts in the user's documents location.
    QCOMPARE(settings->zezediroraLastOpenedUrl(),
             QUrl::fromLocalFile(
                 QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
    // Loading alone writes nothing.
    QVERIFY(!QFileInfo::exists(storePath()));
}

void TestSettings::load_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    // Wraps each line in a [Settings] group, the group the loader reads general keys from.
    const auto row = [](const char *name, const QByteArray &line, const char *property,
                        const QVariant &expected) {
        QTest::newRow(name) << QByteArray("[Settings]\n" + line + "\n") << QByteArray(property)
                            << expected;
    };
    // Valid TCP indexes are 0 to 9. Out-of-range and unreadable values load as 0. The 65546 and
    // 65537 rows show that only the low 16 bits are range-checked: 65546 is 65536 + 10, out of
    // range, while 65537 keeps 1.
    row("tcp index 9", "tcpPortIndex=9", "tcpPortIndex", 9);
    row("tcp index 10", "tcpPortIndex=10", "tcpPortIndex", 0);
    row("tcp index 65546 (low bits 10)", "tcpPortIndex=65546", "tcpPortIndex", 0);
    row("tcp index 65537 (low bits 1)", "tcpPortIndex=65537", "tcpPortIndex", 1);
    row("tcp index negative", "tcpPortIndex=-1", "tcpPortIndex", 0);
    row("tcp index text", "tcpPortIndex=many", "tcpPortIndex", 0);
    // UDP indexes run from 0 to 2.
    row("udp index 2", "udpPortIndex=2", "udpPortIndex", 2);
    row("udp index 3", "udpPortIndex=3", "udpPortIndex", 0);
    // A code is accepted only when it matches a table entry exactly: ru sits at index 8 and cn at
    // 11. An unknown or upper-case code loads as an empty language with index 0.
    row("language ru", "language=ru", "language", QStringLiteral("ru"));
    row("language ru index", "language=ru", "languageIndex", 8);
    row("language cn index", "language=cn", "languageIndex", 11);
    row("language de", "language=de", "language", QString());
    row("language de index", "language=de", "languageIndex", 0);
    row("language upper case", "language=RU", "language", QString());
    // The accepted ids use only letters, digits, dots and hyphens. Ones with a blank or with $ and
    // ! load as empty.
    row("server country code", "currentServerId=nl", "currentServerId", QStringLiteral("nl"));
    row("server ipv4", "currentServerId=10.8.0.1", "currentServerId",
        QStringLiteral("10.8.0.1"));
    row("server host name", "currentServerId=nl-ams-01.example.net", "currentServerId",
        QStringLiteral("nl-ams-01.example.net"));
    row("server with blanks", "currentServerId=New York", "currentServerId", QString());
    row("server with symbols", "currentServerId=nl$ams!", "currentServerId", QString());
    row("protocol tcp", "networkProtocol=1", "networkProtocol", 1);
    row("protocol stealth", "networkProtocol=2", "networkProtocol", 2);
    row("protocol wireguard", "networkProtocol=3", "networkProtocol", 3);
    // A non-numeric protocol falls back to 3, the WireGuard default.
    row("protocol not a number", "networkProtocol=fast", "networkProtocol", 3);
    row("kill switch off", "killswitchEnabled=false", "killswitchEnabled", false);
    // A value that is not a bool keeps the default of true, while "1" counts as true.
    row("kill switch not a bool", "killswitchEnabled=maybe", "killswitchEnabled", true);
    row("ipv6 on as number", "ipv6Enabled=1", "ipv6Enabled", true);
    // The stored key name differs from the property name, and a key spelt like the property is
    // ignored.
    row("reconnect key name", "autoReconnectToVpn=false", "autoReconnectionOnError", false);
    row("reconnect property key ignored", "autoReconnectionOnError=false",
        "autoReconnectionOnError", true);
    row("mtu", "mtuSize=1400", "mtuSize", 1400);
    row("mtu not a number", "mtuSize=big", "mtuSize", 0);
    row("start minimized", "startMinimized=2", "startMinimized", 2);
    // Credentials load only when they unscramble with the build key. Clear text, a damaged cipher,
    // a truncated one or non-Base64 text all load as empty.
    row("user name scrambled", "userName=" + scrambled(QStringLiteral("alice")).toLatin1(),
        "userName", QStringLiteral("alice"));
    row("password scrambled", "password=" + scrambled(QStringLiteral("p@ss w0rd")).toLatin1(),
        "password", QStringLiteral("p@ss w0rd"));
    row("password in the clear", "password=secret", "password", QString());
    row("user name in the clear", "userName=alice", "userName", QString());
    row("password damaged", "password=" + damaged(QStringLiteral("secret")).toLatin1(),
        "password", QString());
    row("password truncated",
        "password=" + scrambled(QStringLiteral("secret")).toLatin1().left(4), "password",
        QString());
    row("password not base64", "password=%%%%", "password", QString());
}

void TestSettings::load()
{
    QFETCH(QByteArray, store);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    auto settings = make(store);
    QVERIFY(settings);
    // The location id has no property, only an accessor.
    const QVariant actual = property == "currentServerId"
                                ? QVariant(settings->currentServerId())
                                : settings->property(property.constData());
    // property() returns an invalid QVariant for an unknown name, so a misspelt row fails here
    // instead of comparing against nothing.
    QVERIFY(actual.isValid());
    QCOMPARE(actual, expected);
}

void TestSettings::garbageStore()
{
    // The explicit length keeps the embedded NUL bytes. Broken header lines come before the real
    // group, and the values inside it are malformed; the checks expect defaults for all of them.
    const QByteArray content("\x00\xff\xfe garbage [[[ \n=== \n[Settings\ntcpPortIndex\n"
                             "[Settings]\nlanguage=\nfavorites=@Variant(\x01\x02)\n"
                             "zezediroraLastOpenedUrl=@Invalid()\n",
                             120);
    auto settings = make(content);
    QVERIFY(settings);
    QCOMPARE(settings->tcpPortIndex(), 0);
    QCOMPARE(settings->language(), QString());
    QCOMPARE(settings->networkProtocol(), int(Settings::WireGuard));
    QVERIFY(!settings->vaildCredentials());
}

void TestSettings::saveAndReload()
{
    {
        auto settings = make();
        settings->setAllowAccessToLocalDevices(false);
        settings->setAutoReconnectionOnError(false);
        settings->setAutoUpdateEnabled(false);
        settings->setConnectToLastLocation(true);
        settings->setIpv6Enabled(true);
        settings->setKillswitchEnabled(false);
        settings->setLanguage(QStringLiteral("jp"));
        settings->setMtuSize(1380);
        settings->setNetworkProtocol(Settings::Tcp);
        settings->setPassword(QStringLiteral("pa ss"));
        settings->setShowNotifications(false);
        settings->setStartMinimized(1);
        settings->setTcpPortIndex(9);
        settings->setUdpPortIndex(2);
        settings->setUserName(QStringLiteral("bob"));
        settings->setZezediroraLastOpenedUrl(
            QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("themes/dark.ini"))));
        // Only the server id and the theme-editor folder get explicit save calls. The other values
        // must still read back after the first object is destroyed.
        settings->saveCurrentServerId(QStringLiteral("de"));
        settings->saveZezediroraSettings();
    }
    auto settings = make();
    QCOMPARE(settings->allowAccessToLocalDevices(), false);
    QCOMPARE(settings->autoReconnectionOnError(), false);
    QCOMPARE(settings->autoUpdateEnabled(), false);
    QCOMPARE(settings->connectToLastLocation(), true);
    QCOMPARE(settings->currentServerId(), QStringLiteral("de"));
    QCOMPARE(settings->ipv6Enabled(), true);
    QCOMPARE(settings->killswitchEnabled(), false);
    QCOMPARE(settings->language(), QStringLiteral("jp"));
    // jp is index 10 of the language table.
    QCOMPARE(settings->languageIndex(), 10);
    QCOMPARE(settings->mtuSize(), 1380);
    QCOMPARE(settings->networkProtocol(), int(Settings::Tcp));
    QCOMPARE(settings->password(), QStringLiteral("pa ss"));
    QCOMPARE(settings->showNotifications(), false);
    QCOMPARE(settings->startMinimized(), 1);
    QCOMPARE(settings->tcpPortIndex(), 9);
    QCOMPARE(settings->udpPortIndex(), 2);
    QCOMPARE(settings->userName(), QStringLiteral("bob"));
    // The folder containing the chosen file is what gets stored.
    QCOMPARE(settings->zezediroraLastOpenedUrl(),
             QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("themes"))));
    QVERIFY(settings->vaildCredentials());

    // The general keys and the theme editor folder live in their own groups.
    QSettings raw(storePath(), QSettings::NativeFormat);
    // The reconnect flag is written as the text "false" under the key autoReconnectToVpn in the
    // Settings group.
    QCOMPARE(raw.value(QStringLiteral("Settings/autoReconnectToVpn")).toString(),
             QStringLiteral("false"));
    QVERIFY(raw.contains(QStringLiteral("Zezedirora/zezediroraLastOpenedUrl")));
    QVERIFY(!raw.contains(QStringLiteral("Settings/zezediroraLastOpenedUrl")));
}

void TestSettings::credentialsAreNotStoredInTheClear()
{
    {
        auto settings = make();
        settings->setUserName(QStringLiteral("alice.user"));
        settings->setPassword(QStringLiteral("VerySecret123"));
        // Written explicitly, so the raw file contents below can be checked.
        settings->saveGeneralSettings();
    }
    QFile file(storePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // The key is present, so the missing texts cannot be explained by nothing having been written.
    QVERIFY(content.contains("password="));
    QVERIFY(!content.contains("VerySecret123"));
    QVERIFY(!content.contains("alice.user"));
}

void TestSettings::unwritableStore()
{
    // A regular file where the store's folder would have to be makes the store path impossible to
    // create.
    QVERIFY(writeStore(m_dir->filePath(QStringLiteral("blocker")), "x"));
    const QString path = m_dir->filePath(QStringLiteral("blocker/store.conf"));
    Settings settings(path);
    QVERIFY(!settings.isWritable());
    QCOMPARE(settings.fileName(), path);
    settings.setUserName(QStringLiteral("kept"));
    settings.saveGeneralSettings(); // fails silently
    // The value set in memory survives the failed save.
    QCOMPARE(settings.userName(), QStringLiteral("kept"));
    // The failed save did not replace the blocking file.
    QVERIFY(QFileInfo(m_dir->filePath(QStringLiteral("blocker"))).isFile());
}

void TestSettings::userNameSimplification()
{
    auto settings = make();
    QSignalSpy spy(settings.get(), &Settings::userNameChanged);
    // Simplifying trims the ends and collapses inner runs of whitespace to one space.
    const QString raw = QStringLiteral("  john   doe ");
    const QString simple = QStringLiteral("john doe");

    settings->setUserName(raw);
    QCOMPARE(settings->userName(), simple);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), simple);

    // The unsimplified input differs from the stored text: stored and signalled again.
    settings->setUserName(raw);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), simple);

    // Input that already equals the stored text emits nothing.
    settings->setUserName(simple);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(settings->userName(), simple);
}

void TestSettings::passwordSimplification()
{
    auto settings = make();
    QSignalSpy spy(settings.get(), &Settings::passwordChanged);
    // Tab, newlines and the trailing blank collapse, leaving "pa ss".
    settings->setPassword(QStringLiteral("\tpa\n\nss "));
    QCOMPARE(settings->password(), QStringLiteral("pa ss"));
    QCOMPARE(spy.count(), 1);
    // The simplified text equals what is stored, so no second signal is emitted.
    settings->setPassword(QStringLiteral("pa ss"));
    QCOMPARE(spy.count(), 1);
}

void TestSettings::validCredentials_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("valid");

    // Blank user names and passwords simplify to empty, so they count as missing.
    QTest::newRow("both") << "u" << "p" << true;
    QTest::newRow("no user") << "" << "p" << false;
    QTest::newRow("no password") << "u" << "" << false;
    QTest::newRow("blank password") << "u" << " \t " << false;
    QTest::newRow("blank user") << "  " << "p" << false;
}

void TestSettings::validCredentials()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(bool, valid);

    auto settings = make();
    settings->setUserName(userName);
    settings->setPassword(password);
    QCOMPARE(settings->vaildCredentials(), valid);
}

void TestSettings::languageSignals()
{
    auto settings = make();
    QStringList events;
    // Both lambdas append to one list, so the order of the two signals is checked as well as their
    // arguments.
    connect(settings.get(), &Settings::languageChanged, this,
            [&events](const QString &code) { events << QStringLiteral("language:") + code; });
    connect(settings.get(), &Settings::languageIndexChanged, this,
            [&events](int index) { events << QStringLiteral("index:%1").arg(index); });

    settings->setLanguage(QStringLiteral("ru"));
    // languageChanged comes first, then languageIndexChanged.
    QCOMPARE(events, QStringList({QStringLiteral("language:ru"), QStringLiteral("index:8")}));
    events.clear();

    // Setting the current code, or its own index, emits nothing.
    settings->setLanguage(QStringLiteral("ru"));
    settings->setLanguageIndex(8);
    QVERIFY(events.isEmpty());

    // Index 3 of the table is es.
    settings->setLanguageIndex(3);
    QCOMPARE(settings->language(), QStringLiteral("es"));
    QCOMPARE(events, QStringList({QStringLiteral("language:es"), QStringLiteral("index:3")}));
    events.clear();

    // Any code is accepted by the language setter; its position reads 0.
    settings->setLanguage(QStringLiteral("de"));
    // The index signal still fires, because the index moved from 3 to 0.
    QCOMPARE(events, QStringList({QStringLiteral("language:de"), QStringLiteral("index:0")}));
    QCOMPARE(settings->languageIndex(), 0);
    events.clear();

    // Index 0 was already current, yet both signals fire because the language changes from de to
    // en.
    settings->setLanguageIndex(0);
    QCOMPARE(settings->language(), QStringLiteral("en"));
    QCOMPARE(events, QStringList({QStringLiteral("language:en"), QStringLiteral("index:0")}));
}

void TestSettings::languageIndexOutsideTable()
{
    // th is loaded from the store; 12 and -1 lie outside indexes 0 to 11 and are ignored without a
    // signal.
    auto settings = make("[Settings]\nlanguage=th\n");
    QSignalSpy spy(settings.get(), &Settings::languageChanged);
    settings->setLanguageIndex(12);
    settings->setLanguageIndex(-1);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(settings->language(), QStringLiteral("th"));
    // The table has 12 entries; entries 8 and 9 are checked by their native names.
    QCOMPARE(settings->languageList().size(), 12);
    QCOMPARE(settings->languageList().at(8), QStringLiteral("Русский"));
    QCOMPARE(settings->languageList().at(9), QStringLiteral("ไทย"));
}

void TestSettings::boolSetterEquality()
{
    auto settings = make();
    QSignalSpy spy(settings.get(), &Settings::killswitchEnabledChanged);
    settings->setKillswitchEnabled(true);
    QCOMPARE(spy.count(), 0);
    settings->setKillswitchEnabled(false);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    // setProperty returns true because the property exists and is writable, even though the value
    // is unchanged.
    QVERIFY(settings->setProperty("killswitchEnabled", false));
    QCOMPARE(spy.count(), 1);
}

void TestSettings::portIndexSetters_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("signalCount");

    // An out-of-range or negative value resets to 0. A signal is emitted only when that changes
    // the stored index: 10 from 0 is silent, while 10 from 4 signals.
    QTest::newRow("tcp in range") << true << 0 << 5 << 5 << 1;
    QTest::newRow("tcp last") << true << 0 << 9 << 9 << 1;
    QTest::newRow("tcp 10 from 4") << true << 4 << 10 << 0 << 1;
    QTest::newRow("tcp 10 from 0") << true << 0 << 10 << 0 << 0;
    QTest::newRow("tcp 65546 from 4") << true << 4 << 65546 << 0 << 1;
    QTest::newRow("tcp 65537 low bits") << true << 0 << 65537 << 1 << 1;
    QTest::newRow("tcp negative") << true << 4 << -1 << 0 << 1;
    QTest::newRow("tcp same") << true << 4 << 4 << 4 << 0;
    QTest::newRow("udp 2") << false << 0 << 2 << 2 << 1;
    QTest::newRow("udp 3") << false << 2 << 3 << 0 << 1;
}

void TestSettings::portIndexSetters()
{
    QFETCH(bool, tcp);
    QFETCH(int, start);
    QFETCH(int, value);
    QFETCH(int, expected);
    QFETCH(int, signalCount);

    auto settings = make();
    const char *property = tcp ? "tcpPortIndex" : "udpPortIndex";
    QVERIFY(settings->setProperty(property, start));
    // The spy is attached after the start value is set, so it counts only the second write.
    QSignalSpy spy(settings.get(), tcp ? &Settings::tcpPortIndexChanged
                                       : &Settings::udpPortIndexChanged);
    QVERIFY(settings->setProperty(property, value));
    QCOMPARE(settings->property(property).toInt(), expected);
    QCOMPARE(spy.count(), signalCount);
    if (signalCount)
        QCOMPARE(spy.at(0).at(0).toInt(), expected);
}

void TestSettings::selectedPort_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("tcpIndex");
    QTest::addColumn<int>("udpIndex");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");

    // Protocol 0 picks from the UDP table and 1 from the TCP table, while 2 and 3 use the fixed
    // ports 443 and 55888 whatever the indexes. Any other code gives port 0.
    QTest::newRow("udp 0") << 0 << 0 << 0 << 53 << "53";
    QTest::newRow("udp 2") << 0 << 5 << 2 << 123 << "123";
    QTest::newRow("tcp auto") << 1 << 0 << 2 << 0 << "auto";
    QTest::newRow("tcp 1") << 1 << 1 << 0 << 20 << "20";
    QTest::newRow("tcp 9") << 1 << 9 << 0 << 8080 << "8080";
    QTest::newRow("stealth") << 2 << 3 << 1 << 443 << "443";
    QTest::newRow("wireguard") << 3 << 3 << 1 << 55888 << "55888";
    QTest::newRow("unknown protocol") << 7 << 3 << 1 << 0 << "auto";
    QTest::newRow("negative protocol") << -1 << 3 << 1 << 0 << "auto";
}

void TestSettings::selectedPort()
{
    QFETCH(int, protocol);
    QFETCH(int, tcpIndex);
    QFETCH(int, udpIndex);
    QFETCH(int, port);
    QFETCH(QString, text);

    auto settings = make();
    settings->setNetworkProtocol(protocol);
    settings->setTcpPortIndex(tcpIndex);
    settings->setUdpPortIndex(udpIndex);
    QCOMPARE(int(settings->selectedPort()), port);
    // Port 0 is the automatic choice.
    QCOMPARE(settings->isAutoPort(), port == 0);
    // Port 0 is shown as "auto"; other ports as their decimal number.
    QCOMPARE(settings->selectedPortText(), text);
}

void TestSettings::portTables()
{
    auto settings = make();
    // The TCP list begins with 0, the automatic entry, so its 10 entries give indexes 0 to 9; the
    // 3 UDP entries give 0 to 2.
    QCOMPARE(settings->allowedTcpPortsList(),
             QStringList({"0", "20", "21", "23", "53", "80", "110", "143", "3389", "8080"}));
    QCOMPARE(settings->allowedUdpPortsList(), QStringList({"53", "88", "123"}));
    // The probe ports are the TCP table without its leading 0.
    QCOMPARE(Settings::tcpProbePorts(),
             Settings::Ports({20, 21, 23, 53, 80, 110, 143, 3389, 8080}));
    QCOMPARE(Settings::tcpPorts().first(), quint16(0));
    QCOMPARE(Settings::udpPorts(), Settings::Ports({53, 88, 123}));
    QCOMPARE(Settings::autoPortText(), QStringLiteral("Auto"));
}

void TestSettings::recentServerKeys_data()
{
    QTest::addColumn<Settings::ServerIdentities>("servers");
    QTest::addColumn<QStringList>("keys");

    // Each identity is a host name followed by an address.
    const Settings::ServerIdentity a{QStringLiteral("a.example.net"), QStringLiteral("10.0.0.1")};
    const Settings::ServerIdentity b{QStringLiteral("b.example.net"), QStringLiteral("10.0.0.2")};
    const Settings::ServerIdentity c{QStringLiteral("c.example.net"), QStringLiteral("10.0.0.3")};
    const Settings::ServerIdentity d{QStringLiteral("d.example.net"), QStringLiteral("10.0.0.4")};

    // Duplicates by address keep their first occurrence, and then only the last three remain: A B
    // C D B becomes A B C D, then B C D.
    QTest::newRow("A B C D B keeps B C D")
        << Settings::ServerIdentities{a, b, c, d, b}
        << QStringList({"b.example.net", "c.example.net", "d.example.net"});
    QTest::newRow("two") << Settings::ServerIdentities{a, b}
                         << QStringList({"a.example.net", "b.example.net"});
    // Four distinct servers lose the first one.
    QTest::newRow("four distinct drops the oldest")
        << Settings::ServerIdentities{d, c, b, a}
        << QStringList({"c.example.net", "b.example.net", "a.example.net"});
    // A repeated address counts as one server, keyed by the first name seen.
    QTest::newRow("same address, first name wins")
        << Settings::ServerIdentities{a, {QStringLiteral("other.example.net"), a.second}}
        << QStringList({"a.example.net"});
    // When the address is not IPv4, the address itself is the key and the name is ignored.
    QTest::newRow("address not IPv4 is its own key")
        << Settings::ServerIdentities{{QStringLiteral("ignored"), QStringLiteral("vpn.host")}}
        << QStringList({"vpn.host"});
    QTest::newRow("empty") << Settings::ServerIdentities{} << QStringList();
}

void TestSettings::recentServerKeys()
{
    QFETCH(Settings::ServerIdentities, servers);
    QFETCH(QStringList, keys);

    QCOMPARE(Settings::recentServerKeysToSave(servers), keys);
}

void TestSettings::recentServersStore()
{
    const Settings::ServerIdentities catalogue{
        {QStringLiteral("a.example.net"), QStringLiteral("10.0.0.1")},
        {QStringLiteral("b.example.net"), QStringLiteral("10.0.0.2")},
        {QStringLiteral("c.example.net"), QStringLiteral("10.0.0.3")},
        {QStringLiteral("d.example.net"), QStringLiteral("10.0.0.4")},
    };
    {
        auto settings = make();
        // With nothing stored, no positions are found.
        QCOMPARE(settings->loadRecentServerPositions(catalogue), QVector<int>());
        settings->saveRecentServers({catalogue[0], catalogue[1], catalogue[2], catalogue[3],
                                     catalogue[1]});
    }
    QSettings raw(storePath(), QSettings::NativeFormat);
    QCOMPARE(raw.value(QStringLiteral("Settings/recentServers")).toStringList(),
             QStringList({"b.example.net", "c.example.net", "d.example.net"}));

    auto settings = make();
    // Positions refer to the catalogue passed in, listed in stored order.
    QCOMPARE(settings->loadRecentServerPositions(catalogue), QVector<int>({1, 2, 3}));
    // Stored order is kept, keys without a server are skipped.
    const Settings::ServerIdentities reordered{catalogue[3], catalogue[2], catalogue[0]};
    // The stored key for b has no match and is skipped; c sits at 1 and d at 0.
    QCOMPARE(settings->loadRecentServerPositions(reordered), QVector<int>({1, 0}));
}

void TestSettings::recentServerRecords()
{
    const Server ams(QStringLiteral("10.0.0.1"), QStringLiteral("NL"), QStringLiteral("Amsterdam"),
                     QStringLiteral("nl-ams.example.net"), QStringLiteral("10.0.0.1"), 100, 0.5F);
    const Server rtm(QStringLiteral("10.0.0.2"), QStringLiteral("NL"), QStringLiteral("Rotterdam"),
                     QStringLiteral("nl-rtm.example.net"), QStringLiteral("10.0.0.2"), 100, 0.1F);
    const Server fra(QStringLiteral("10.0.0.3"), QStringLiteral("DE"), QStringLiteral("Frankfurt"),
                     QStringLiteral("de-fra.example.net"), QStringLiteral("10.0.0.3"), 100, 0.2F);
    const Server ber(QStringLiteral("10.0.0.4"), QStringLiteral("DE"), QStringLiteral("Berlin"),
                     QStringLiteral("de-ber.example.net"), QStringLiteral("10.0.0.4"), 100, 0.3F);

    auto settings = make();
    // The repeated Rotterdam entry leaves Rotterdam, Frankfurt and Berlin stored.
    settings->saveRecentServers(Servers{ams, rtm, fra, ber, rtm});
    QCOMPARE(settings->loadRecentServers(Servers{ams, rtm, fra, ber}), Servers({rtm, fra, ber}));
    // The catalogue changed: the host name still finds the server under its new address.
    Server moved = fra;
    // Both id and address change, while the host name stays the same.
    moved.ip = moved.id = QStringLiteral("10.0.9.9");
    // Rotterdam is absent and skipped; Frankfurt is found by host name; the result keeps stored
    // order.
    QCOMPARE(settings->loadRecentServers(Servers{ber, moved, ams}), Servers({moved, ber}));
    // An empty catalogue yields no servers.
    QCOMPARE(settings->loadRecentServers(Servers()), Servers());
}

void TestSettings::favorites()
{
    {
        auto settings = make();
        settings->updateFavorites(QStringLiteral("nl"), true);
        settings->updateFavorites(QStringLiteral("10.0.0.1"), true);
        // Adding an id already present does not duplicate it.
        settings->updateFavorites(QStringLiteral("nl"), true);
        QCOMPARE(settings->favorites(), QStringList({"nl", "10.0.0.1"}));
        settings->updateFavorites(QStringLiteral("b.example.net"), true);
        settings->updateFavorites(QStringLiteral("nl"), false);
        // Removing an id that is not present changes nothing.
        settings->updateFavorites(QStringLiteral("absent"), false);
        QCOMPARE(settings->favorites(), QStringList({"10.0.0.1", "b.example.net"}));
    }
    auto settings = make();
    // A fresh object reads the same list with no explicit save call.
    QCOMPARE(settings->favorites(), QStringList({"10.0.0.1", "b.example.net"}));
}

void TestSettings::mtuAppliedPerAdapter()
{
    auto settings = make();
    // Each adapter is a name with an interface index, and the index is what the callback receives.
    settings->setTunnelAdapters({{QStringLiteral("tun0"), 5}, {QStringLiteral("tun1"), 7}});
    QSignalSpy spy(settings.get(), &Settings::mtuSizeChanged);

    settings->setMtuSize(1400);
    // One callback per adapter, in the order given, before the value is read back.
    QCOMPARE(m_mtuCalls, Calls({{5, 1400}, {7, 1400}}));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 1400);

    // An unchanged value makes no calls and emits no signal.
    settings->setMtuSize(1400);
    QCOMPARE(m_mtuCalls.size(), 2);
    QCOMPARE(spy.count(), 1);

    // Automatic is passed on like any other value.
    settings->setMtuSize(0);
    QCOMPARE(m_mtuCalls, Calls({{5, 1400}, {7, 1400}, {5, 0}, {7, 0}}));
    QCOMPARE(spy.count(), 2);

    // With no adapters, the value is still stored, but no callback runs.
    settings->setTunnelAdapters({});
    settings->setMtuSize(1300);
    QCOMPARE(m_mtuCalls.size(), 4);
    QCOMPARE(settings->mtuSize(), 1300);
}

void TestSettings::mtuUnknownInterfaceIndex()
{
    // The platform utility itself, on an interface index that no interface has.
    Settings settings(storePath());
    // No test callback is installed here. Even for an interface index no interface has, the setter
    // still stores the value and signals.
    settings.setTunnelAdapters({{QStringLiteral("none"), 2147483000}});
    QSignalSpy spy(&settings, &Settings::mtuSizeChanged);
    settings.setMtuSize(1300);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(settings.mtuSize(), 1300);
}

void TestSettings::zezediroraUrl()
{
    auto settings = make();
    QSignalSpy spy(settings.get(), &Settings::zezediroraLastOpenedUrlChanged);
    const QUrl file = QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("themes/dark.ini")));
    const QUrl folder = QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("themes")));

    settings->setZezediroraLastOpenedUrl(file);
    // A file URL is reduced to its folder before being stored.
    QCOMPARE(settings->zezediroraLastOpenedUrl(), folder);
    // No equality check: every call signals.
    settings->setZezediroraLastOpenedUrl(file);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toUrl(), folder);

    // A non-local URL is rejected with this exact warning and leaves both value and signal count
    // unchanged.
    QTest::ignoreMessage(QtWarningMsg,
                         "Settings: Not a local file: 'https://example.net/theme.ini'");
    settings->setZezediroraLastOpenedUrl(QUrl(QStringLiteral("https://example.net/theme.ini")));
    QCOMPARE(settings->zezediroraLastOpenedUrl(), folder);
    QCOMPARE(spy.count(), 2);

    // Not persisted by the general save.
    settings->saveGeneralSettings();
    // A fresh object on the same store falls back to the documents location.
    QCOMPARE(make()->zezediroraLastOpenedUrl(),
             QUrl::fromLocalFile(
                 QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
}

void TestSettings::launchAppOnStartup()
{
    auto settings = make();
    QSignalSpy spy(settings.get(), &Settings::launchAppOnStartupChanged);
    // The starting value depends on the isolated environment, so the test only toggles relative to
    // it and back.
    const bool initial = settings->launchAppOnStartup();

    settings->setLaunchAppOnStartup(initial);
    QCOMPARE(spy.count(), 0);

    settings->setLaunchAppOnStartup(!initial);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), !initial);
    QCOMPARE(settings->launchAppOnStartup(), !initial);

    // Toggling back also signals, and the state reads back as it started.
    settings->setLaunchAppOnStartup(initial);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(settings->launchAppOnStartup(), initial);
}

void TestSettings::fixedTexts()
{
    // qmlUrl prefixes the name with the qrc:/qml/ resource path.
    QCOMPARE(qmlUrl(QStringLiteral("main.qml")), QStringLiteral("qrc:/qml/main.qml"));
    QCOMPARE(Settings::titleName(), QString::fromUtf8(BuildConfig::productTitle));
    QCOMPARE(Settings::defaultMtuSize(), 1500);
    // These fixed values assume a Linux build.
    QCOMPARE(Settings::osName(), QStringLiteral("Linux"));
    QVERIFY(Settings::wireGuardSupported());
    QCOMPARE(applicationDataPath(),
             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // The data path must lie inside whatever XDG_DATA_HOME holds in this environment.
    QVERIFY(applicationDataPath().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
}

void TestSettings::instance()
{
    Settings *settings = Settings::instance();
    QVERIFY(settings);
    // Repeated calls return the same object.
    QCOMPARE(Settings::instance(), settings);
    // The shared store lives in a VPN folder under XDG_CONFIG_HOME.
    QCOMPARE(settings->fileName(),
             qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/VPN/Quorvane.conf"));
    QVERIFY(settings->isWritable());
    settings->saveGeneralSettings();
    // Saving creates the store file on disk.
    QVERIFY(QFileInfo::exists(settings->fileName()));
}

// The product store, the autostart entry and the documents folder stay in a temporary home.
int main(int argc, char *argv[])
{
    return runWithIsolatedHome<TestSettings>(argc, argv, "tst_settings");
}

#include "tst_settings.moc"
