/*
 * Implements the settings object and the recent-server keys. At construction the store is opened,
 * defaults are set, the credential scrambler is keyed and load() reads each value from the
 * "Settings" and "Zezedirora" groups, keeping the member's default when a value is missing or does
 * not convert. Most setters only change a member and emit its signal. Only saveGeneralSettings,
 * saveZezediroraSettings and the favourite and recent-server operations write to the store. User
 * name and password are held in clear in memory and stored scrambled as Base64 text.
 */
#include "settings/settings.h"

#include "app/autostart.h"
#include "buildconfig.h"
#include "settings/credentialscrambler.h"
#include "utils/utils.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QVariant>

namespace {

// Organization and application names that choose the per-user native store used by instance().
const QString storeOrganization = QStringLiteral("VPN");
const QString storeApplication = QStringLiteral("Quorvane");
// Upper bound on stored recent-server keys; the oldest are dropped beyond it.
const int maxRecentServers = 3;

// These key texts are the names in existing stores; renaming one makes its saved value read back
// as the default.
const QString keyAllowAccessToLocalDevices = QStringLiteral("allowAccessToLocalDevices");
const QString keyAutoReconnect = QStringLiteral("autoReconnectToVpn");
const QString keyAutoUpdateEnabled = QStringLiteral("autoUpdateEnabled");
const QString keyConnectToLastLocation = QStringLiteral("connectToLastLocation");
const QString keyCurrentServerId = QStringLiteral("currentServerId");
const QString keyIpv6Enabled = QStringLiteral("ipv6Enabled");
const QString keyKillswitchEnabled = QStringLiteral("killswitchEnabled");
const QString keyLanguage = QStringLiteral("language");
const QString keyMtuSize = QStringLiteral("mtuSize");
const QString keyNetworkProtocol = QStringLiteral("networkProtocol");
const QString keyPassword = QStringLiteral("password");
const QString keyShowNotifications = QStringLiteral("showNotifications");
const QString keyStartMinimized = QStringLiteral("startMinimized");
const QString keyTcpPortIndex = QStringLiteral("tcpPortIndex");
const QString keyUdpPortIndex = QStringLiteral("udpPortIndex");
const QString keyUserName = QStringLiteral("userName");
const QString keyFavorites = QStringLiteral("favorites");
const QString keyRecentServers = QStringLiteral("recentServers");
const QString keyZezediroraLastOpenedUrl = QStringLiteral("zezediroraLastOpenedUrl");

// The native store on Linux is an INI file whose values all read back as text. A stored value
// that does not convert to the key's type keeps the default.
bool readBool(const QSettings &store, const QString &key, bool defaultValue)
{
    // A Bool variant can come from a typed store; INI text such as " TRUE " is trimmed and lowered
    // first.
    const QVariant value = store.value(key);
    if (value.userType() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    // Any other text, such as "yes", and a missing key both keep the default.
    return defaultValue;
}

int readInt(const QSettings &store, const QString &key, int defaultValue)
{
    QVariant value = store.value(key);
    // A missing key and text that does not parse as an integer, such as "abc", both keep the
    // default.
    if (!value.isValid() || !value.convert(QMetaType::Int))
        return defaultValue;
    return value.toInt();
}

quint16 readPortIndex(const QSettings &store, const QString &key, quint16 defaultValue,
                      int tableSize)
{
    QVariant value = store.value(key);
    // A value that cannot convert to an unsigned integer keeps the default.
    if (!value.isValid() || !value.convert(QMetaType::UInt))
        return defaultValue;
    // Only the low 16 bits count, so a stored 65537 reads as 1.
    const quint16 index = static_cast<quint16>(value.toUInt() & 0xFFFFu);
    // An index beyond the table gives 0, not the default: with the 10-entry TCP table a stored 12
    // reads as 0.
    return index < tableSize ? index : 0;
}

QString readString(const QSettings &store, const QString &key, const QString &defaultValue)
{
    QVariant value = store.value(key);
    if (!value.isValid() || !value.convert(QMetaType::QString))
        return defaultValue;
    return value.toString();
}

// Decimal texts of the ports in table order; the automatic TCP entry 0 becomes "0".
QStringList portTexts(const Settings::Ports &ports)
{
    QStringList texts;
    for (const quint16 port : ports)
        texts << QString::number(port);
    return texts;
}

} // namespace

// For example, "main.qml" becomes "qrc:/qml/main.qml".
QString qmlUrl(const QString &name)
{
    return QStringLiteral("qrc:/qml/%1").arg(name);
}

QString applicationDataPath()
{
    // The function-local static computes the location on the first call only.
    static const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return path;
}

Settings *Settings::instance()
{
    // Created on the first call through the private constructor and lives until program exit.
    static Settings settings;
    return &settings;
}

Settings::Settings()
    : QObject(nullptr)
    , m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             storeOrganization, storeApplication))
    , m_mtuSetter(Utils::setMtu)
{
    initialize();
}

Settings::Settings(const QString &storePath, MtuSetter mtuSetter, QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<QSettings>(storePath, QSettings::NativeFormat))
    , m_mtuSetter(mtuSetter ? std::move(mtuSetter) : MtuSetter(Utils::setMtu))
{
    initialize();
}

Settings::~Settings() = default;

void Settings::initialize()
{
    // Defaults that need a computation are set here, before load(), because load() passes each
    // member as its own default.
    m_networkProtocol = wireGuardSupported() ? WireGuard : Udp;
    m_zezediroraLastOpenedUrl
        = QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));

    setObjectName(QStringLiteral("Settings"));
    m_scrambler = std::make_unique<CredentialScrambler>();
    // The scrambler must exist and be keyed before load(), which unscrambles the stored
    // credentials.
    m_scrambler->setKey(BuildConfig::scramblerKey);

    load();
}

void Settings::load()
{
    QSettings &store = *m_settings;
    // Every general setting lives in the "Settings" group; each beginGroup here is paired with
    // endGroup.
    store.beginGroup(m_settingsGroup);
    m_allowAccessToLocalDevices
        = readBool(store, keyAllowAccessToLocalDevices, m_allowAccessToLocalDevices);
    m_autoReconnectionOnError = readBool(store, keyAutoReconnect, m_autoReconnectionOnError);
    m_autoUpdateEnabled = readBool(store, keyAutoUpdateEnabled, m_autoUpdateEnabled);
    m_connectToLastLocation = readBool(store, keyConnectToLastLocation, m_connectToLastLocation);
    m_currentServerId = readString(store, keyCurrentServerId, m_currentServerId);
    // An id that is neither an IPv4 address, a country code nor a host name is dropped.
    if (!isUsableServerId(m_currentServerId))
        m_currentServerId.clear();
    m_ipv6Enabled = readBool(store, keyIpv6Enabled, m_ipv6Enabled);
    m_killswitchEnabled = readBool(store, keyKillswitchEnabled, m_killswitchEnabled);
    m_language = readString(store, keyLanguage, m_language);
    m_mtuSize = readInt(store, keyMtuSize, m_mtuSize);
    // The protocol number is not range-checked here; an unknown number makes selectedPort() return
    // 0.
    m_networkProtocol = readInt(store, keyNetworkProtocol, m_networkProtocol);
    if (m_networkProtocol == WireGuard && !wireGuardSupported())
        m_networkProtocol = Udp;
    // A missing value is passed to the scrambler as an empty text; bad Base64 or a damaged cipher
    // gives an empty password.
    m_password = m_scrambler->unscrambleToString(readString(store, keyPassword, QString()));
    m_showNotifications = readBool(store, keyShowNotifications, m_showNotifications);
    m_startMinimized = readInt(store, keyStartMinimized, m_startMinimized);
    m_userName = m_scrambler->unscrambleToString(readString(store, keyUserName, QString()));

    const quint16 tcpIndex
        = readPortIndex(store, keyTcpPortIndex, m_tcpPortIndex, tcpPorts().size());
    if (tcpIndex != m_tcpPortIndex) {
        m_tcpPortIndex = tcpIndex;
        emit tcpPortIndexChanged(m_tcpPortIndex);
    }
    const quint16 udpIndex
        = readPortIndex(store, keyUdpPortIndex, m_udpPortIndex, udpPorts().size());
    if (udpIndex != m_udpPortIndex) {
        m_udpPortIndex = udpIndex;
        emit udpPortIndexChanged(m_udpPortIndex);
    }
    // Favourites are read as a string list, keeping the current list when the key is missing.
    m_favorites = store.value(keyFavorites, m_favorites).toStringList();
    store.endGroup();

    store.beginGroup(m_zezediroraGroup);
    const QVariant url = store.value(keyZezediroraLastOpenedUrl);
    // The Documents folder URL set in initialize() stays when nothing usable is stored.
    if (url.isValid() && url.canConvert<QUrl>())
        m_zezediroraLastOpenedUrl = url.toUrl();
    store.endGroup();

    // The language table must be filled before the check below, since languageCodes() reads it.
    m_languages = {
        {QStringLiteral("English"), QStringLiteral("en")},
        {QStringLiteral("Bahasa Indonesia"), QStringLiteral("id")},
        {QStringLiteral("Bahasa Melayu"), QStringLiteral("my")},
        {QStringLiteral("Español"), QStringLiteral("es")},
        {QStringLiteral("Français"), QStringLiteral("fr")},
        {QStringLiteral("Nederlands"), QStringLiteral("nl")},
        {QStringLiteral("Pilipino"), QStringLiteral("ph")},
        {QStringLiteral("Tiếng Việt"), QStringLiteral("vn")},
        {QStringLiteral("Русский"), QStringLiteral("ru")},
        {QStringLiteral("ไทย"), QStringLiteral("th")},
        {QStringLiteral("日本語"), QStringLiteral("jp")},
        {QStringLiteral("简体中文"), QStringLiteral("cn")},
    };
    // A stored code missing from the table is cleared; an empty language then gives
    // languageIndex() 0.
    if (!m_language.isEmpty() && !languageCodes().contains(m_language))
        m_language.clear();
}

// A stored location id is a country code, an IPv4 address or a host name.
bool Settings::isUsableServerId(const QString &serverId)
{
    return Utils::isIpv4Address(serverId) || isCountryCode(serverId) || isHostName(serverId);
}

QString Settings::fileName() const
{
    return m_settings->fileName();
}

bool Settings::isWritable() const
{
    return m_settings->isWritable();
}

bool Settings::vaildCredentials() const
{
    // simplified() makes a name or password of only whitespace count as missing.
    return !m_userName.simplified().isEmpty() && !m_password.simplified().isEmpty();
}

QString Settings::osName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#else
    // Other platforms use the kernel type with its first letter raised, e.g. "linux" becomes
    // "Linux".
    QString name = QSysInfo::kernelType();
    if (!name.isEmpty())
        name[0] = name.at(0).toUpper();
    return name;
#endif
}

QString Settings::titleName()
{
    return QString::fromUtf8(BuildConfig::productTitle);
}

void Settings::saveCurrentServerId(const QString &serverId)
{
    // The id is stored unchecked; load() is where an unusable id is dropped.
    m_currentServerId = serverId;
    saveGeneralSettings();
}

void Settings::saveGeneralSettings()
{
    QSettings &store = *m_settings;
    store.beginGroup(m_settingsGroup);
    store.setValue(keyAllowAccessToLocalDevices, m_allowAccessToLocalDevices);
    store.setValue(keyAutoReconnect, m_autoReconnectionOnError);
    store.setValue(keyAutoUpdateEnabled, m_autoUpdateEnabled);
    store.setValue(keyConnectToLastLocation, m_connectToLastLocation);
    store.setValue(keyCurrentServerId, m_currentServerId);
    store.setValue(keyIpv6Enabled, m_ipv6Enabled);
    store.setValue(keyKillswitchEnabled, m_killswitchEnabled);
    store.setValue(keyLanguage, m_language);
    store.setValue(keyMtuSize, m_mtuSize);
    store.setValue(keyNetworkProtocol, m_networkProtocol);
    // Credentials are scrambled to Base64 on each save, and the random byte makes the stored text
    // differ between saves.
    store.setValue(keyPassword, m_scrambler->scrambleToString(m_password));
    store.setValue(keyShowNotifications, m_showNotifications);
    store.setValue(keyStartMinimized, m_startMinimized);
    // Port indices are written as unsigned integers, the type readPortIndex converts back to.
    store.setValue(keyTcpPortIndex, static_cast<uint>(m_tcpPortIndex));
    store.setValue(keyUdpPortIndex, static_cast<uint>(m_udpPortIndex));
    store.setValue(keyUserName, m_scrambler->scrambleToString(m_userName));
    store.endGroup();
    // Favourites and recent servers are not written here; sync() pushes the group to disk.
    store.sync();
}

void Settings::saveZezediroraSettings()
{
    // The last opened URL has its own "Zezedirora" group, so saving general settings leaves it
    // untouched.
    m_settings->beginGroup(m_zezediroraGroup);
    m_settings->setValue(keyZezediroraLastOpenedUrl, m_zezediroraLastOpenedUrl);
    m_settings->endGroup();
    m_settings->sync();
}

void Settings::updateFavorites(const QString &serverId, bool add)
{
    if (add) {
        // removeDuplicates keeps the first occurrence, so re-adding a favourite leaves it at its
        // old position.
        m_favorites.append(serverId);
        m_favorites.removeDuplicates();
    } else {
        // Removal drops every occurrence of the id.
        m_favorites.removeAll(serverId);
    }
    m_settings->beginGroup(m_settingsGroup);
    m_settings->setValue(keyFavorites, m_favorites);
    m_settings->endGroup();
}

namespace {

// The key of every server of the list, computed against the list itself.
QStringList keysOf(const Settings::ServerIdentities &servers)
{
    // Maps each address to the name of the first server that has it; later servers with the same
    // address do not replace it.
    QHash<QString, QString> firstNameOfAddress;
    for (const Settings::ServerIdentity &server : servers) {
        if (!firstNameOfAddress.contains(server.second))
            firstNameOfAddress.insert(server.second, server.first);
    }
    QStringList keys;
    keys.reserve(servers.size());
    for (const Settings::ServerIdentity &server : servers) {
        // With x an IPv4 address and h not, servers (A, x), (B, x), (C, h) give keys A, A, h.
        keys << (Utils::isIpv4Address(server.second) ? firstNameOfAddress.value(server.second)
                                                     : server.second);
    }
    return keys;
}

} // namespace

QStringList Settings::recentServerKeysToSave(const ServerIdentities &servers)
{
    QStringList keys = keysOf(servers);
    // Keys k1, k2, k1, k3, k4 become k1, k2, k3, k4, then the loop leaves k2, k3, k4.
    keys.removeDuplicates();
    while (keys.size() > maxRecentServers)
        keys.removeFirst();
    return keys;
}

QVector<int> Settings::recentServerPositions(const QStringList &keys,
                                             const ServerIdentities &servers)
{
    const QStringList serverKeys = keysOf(servers);
    QVector<int> positions;
    for (const QString &key : keys) {
        // indexOf finds the first server with the key; a key that no server of the list has is
        // skipped.
        const int position = serverKeys.indexOf(key);
        if (position >= 0)
            positions << position;
    }
    return positions;
}

namespace {

Settings::ServerIdentities identitiesOf(const Servers &servers)
{
    Settings::ServerIdentities identities;
    identities.reserve(servers.size());
    for (const Server &server : servers)
        identities.append({server.name, server.ip});
    return identities;
}

} // namespace

void Settings::saveRecentServers(const Servers &servers)
{
    // Servers are reduced to (name, ip) pairs before keys are computed.
    saveRecentServers(identitiesOf(servers));
}

Servers Settings::loadRecentServers(const Servers &servers) const
{
    Servers recent;
    // Positions come from identities built from this same list, so each is a valid index into
    // servers.
    for (const int position : loadRecentServerPositions(identitiesOf(servers)))
        recent.append(servers.at(position));
    return recent;
}

void Settings::saveRecentServers(const ServerIdentities &servers)
{
    const QStringList keys = recentServerKeysToSave(servers);
    m_settings->beginGroup(m_settingsGroup);
    m_settings->setValue(keyRecentServers, keys);
    m_settings->endGroup();
    m_settings->sync();
    qInfo().noquote()
        << objectName() + QStringLiteral(": ")
               + QStringLiteral("Save recent servers: %1").arg(keys.join(QLatin1Char(',')));
}

QVector<int> Settings::loadRecentServerPositions(const ServerIdentities &servers) const
{
    m_settings->beginGroup(m_settingsGroup);
    // A missing key gives an empty list and so no recent servers.
    const QStringList keys = m_settings->value(keyRecentServers).toStringList();
    m_settings->endGroup();
    return recentServerPositions(keys, servers);
}

quint16 Settings::selectedPort() const
{
    const auto entry = [](const Ports &ports, int index) {
        // An index outside the table falls back to its first entry; for TCP that is the automatic
        // port 0.
        return index >= 0 && index < ports.size() ? ports.at(index) : ports.value(0);
    };
    switch (m_networkProtocol) {
    case Udp:
        return entry(udpPorts(), m_udpPortIndex);
    case Tcp:
        return entry(tcpPorts(), m_tcpPortIndex);
    case Stealth:
        // Stealth and WireGuard use fixed ports, so the stored indices are ignored for them.
        return 443;
    case WireGuard:
        return 55888;
    default:
        // An unknown protocol number yields 0, shown as "auto" by selectedPortText().
        return 0;
    }
}

QString Settings::selectedPortText() const
{
    const quint16 port = selectedPort();
    return port == 0 ? QStringLiteral("auto") : QString::number(port);
}

Settings::Ports Settings::tcpProbePorts()
{
    Ports ports = tcpPorts();
    // The probe list is the TCP table without the automatic entry 0.
    ports.removeAll(0);
    return ports;
}

Settings::Ports Settings::tcpPorts()
{
    // Entry 0 means an automatic port; indices stored in the settings point into this table.
    return {0, 20, 21, 23, 53, 80, 110, 143, 3389, 8080};
}

Settings::Ports Settings::udpPorts()
{
    return {53, 88, 123};
}

QString Settings::autoPortText()
{
    return tr("Auto");
}

void Settings::setTunnelAdapters(const TunnelAdapters &adapters)
{
    m_tunnelAdapters = adapters;
}

QStringList Settings::allowedTcpPortsList() const
{
    return portTexts(tcpPorts());
}

QStringList Settings::allowedUdpPortsList() const
{
    return portTexts(udpPorts());
}

QStringList Settings::languageList() const
{
    QStringList names;
    for (const auto &language : m_languages)
        names << language.first;
    return names;
}

QStringList Settings::languageCodes() const
{
    QStringList codes;
    for (const auto &language : m_languages)
        codes << language.second;
    return codes;
}

bool Settings::launchAppOnStartup() const
{
    return AutoStart::isEnabled();
}

int Settings::languageIndex() const
{
    // A code missing from the table, empty included, maps to the first entry.
    const int index = languageCodes().indexOf(m_language);
    return index < 0 ? 0 : index;
}

void Settings::setLanguage(const QString &language)
{
    if (language == m_language)
        return;
    changeLanguage(language);
}

void Settings::setLanguageIndex(int languageIndex)
{
    // Out-of-range indices are ignored without a signal.
    if (languageIndex < 0 || languageIndex >= m_languages.size())
        return;
    const QString &code = m_languages.at(languageIndex).second;
    if (code == m_language)
        return;
    changeLanguage(code);
}

void Settings::changeLanguage(const QString &language)
{
    // m_language is set before languageIndex() is read, so both signals carry the new value.
    m_language = language;
    emit languageChanged(m_language);
    emit languageIndexChanged(languageIndex());
}

void Settings::setPassword(const QString &password)
{
    if (password == m_password)
        return;
    // Stored and announced in simplified form: surrounding whitespace is removed and inner runs
    // collapse to one space.
    m_password = password.simplified();
    emit passwordChanged(m_password);
}

void Settings::setUserName(const QString &userName)
{
    if (userName == m_userName)
        return;
    m_userName = userName.simplified();
    emit userNameChanged(m_userName);
}

void Settings::setAllowAccessToLocalDevices(bool enable)
{
    if (enable == m_allowAccessToLocalDevices)
        return;
    m_allowAccessToLocalDevices = enable;
    emit allowAccessToLocalDevicesChanged(enable);
}

void Settings::setAutoReconnectionOnError(bool enable)
{
    if (enable == m_autoReconnectionOnError)
        return;
    m_autoReconnectionOnError = enable;
    emit autoReconnectionOnErrorChanged(enable);
}

void Settings::setAutoUpdateEnabled(bool enable)
{
    if (enable == m_autoUpdateEnabled)
        return;
    m_autoUpdateEnabled = enable;
    emit autoUpdateEnabledChanged(enable);
}

void Settings::setConnectToLastLocation(bool enable)
{
    if (enable == m_connectToLastLocation)
        return;
    m_connectToLastLocation = enable;
    emit connectToLastLocationChanged(enable);
}

void Settings::setIpv6Enabled(bool enable)
{
    if (enable == m_ipv6Enabled)
        return;
    m_ipv6Enabled = enable;
    emit ipv6EnabledChanged(enable);
}

void Settings::setKillswitchEnabled(bool enable)
{
    if (enable == m_killswitchEnabled)
        return;
    m_killswitchEnabled = enable;
    emit killswitchEnabledChanged(enable);
}

void Settings::setLaunchAppOnStartup(bool enable)
{
    // No member holds this setting; the autostart state itself is compared and changed.
    if (enable == AutoStart::isEnabled())
        return;
    // The signal carries the value returned by AutoStart::setEnabled, not the requested one.
    emit launchAppOnStartupChanged(AutoStart::setEnabled(enable));
}

void Settings::setShowNotifications(bool enable)
{
    if (enable == m_showNotifications)
        return;
    m_showNotifications = enable;
    emit showNotificationsChanged(enable);
}

void Settings::setMtuSize(int mtuSize)
{
    if (mtuSize == m_mtuSize)
        return;
    // The outcome is not awaited: a failure leaves the adapter as it was.
    for (const TunnelAdapter &adapter : qAsConst(m_tunnelAdapters))
        m_mtuSetter(adapter.second, mtuSize);
    m_mtuSize = mtuSize;
    emit mtuSizeChanged(mtuSize);
}

void Settings::setNetworkProtocol(int protocol)
{
    if (protocol == m_networkProtocol)
        return;
    m_networkProtocol = protocol;
    emit networkProtocolChanged(protocol);
}

void Settings::setStartMinimized(int index)
{
    if (index == m_startMinimized)
        return;
    m_startMinimized = index;
    emit startMinimizedChanged(index);
}

void Settings::setTcpPortIndex(int index)
{
    // The cast wraps negative numbers, so -1 becomes 65535, which is past the table and gives 0.
    quint16 value = static_cast<quint16>(index);
    if (value >= tcpPorts().size())
        value = 0;
    if (value == m_tcpPortIndex)
        return;
    m_tcpPortIndex = value;
    emit tcpPortIndexChanged(value);
}

void Settings::setUdpPortIndex(int index)
{
    quint16 value = static_cast<quint16>(index);
    if (value >= udpPorts().size())
        value = 0;
    if (value == m_udpPortIndex)
        return;
    m_udpPortIndex = value;
    emit udpPortIndexChanged(value);
}

void Settings::setZezediroraLastOpenedUrl(const QUrl &url)
{
    // toLocalFile() is empty for a non-file URL, which is logged and leaves the stored URL and
    // signal untouched.
    const QString path = url.toLocalFile();
    if (path.isEmpty()) {
        qWarning().noquote() << objectName() + QStringLiteral(": ")
                                    + QStringLiteral("Not a local file: '%1'").arg(url.toString());
        return;
    }
    // Only the file's folder is kept, so "/d/f.txt" is stored as "/d"; the signal fires even when
    // that folder is unchanged.
    m_zezediroraLastOpenedUrl = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    emit zezediroraLastOpenedUrlChanged(m_zezediroraLastOpenedUrl);
}
