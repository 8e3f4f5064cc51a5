#pragma once

#include "api/server.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>

class CredentialScrambler;
class QSettings;

// "qrc:/qml/<name>": where the QML documents live in the resources.
QString qmlUrl(const QString &name);
// The per-user application data folder of the platform, computed once per run.
QString applicationDataPath();

// The user's choices. Loaded once when created; written back only by the save operations,
// the favourite and the recent-server operations. A property change alone is not persisted.
class Settings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(QStringList allowedTcpPortsList READ allowedTcpPortsList CONSTANT)
    Q_PROPERTY(QStringList allowedUdpPortsList READ allowedUdpPortsList CONSTANT)
    Q_PROPERTY(QStringList languageList READ languageList CONSTANT)
    Q_PROPERTY(bool allowAccessToLocalDevices READ allowAccessToLocalDevices WRITE
                   setAllowAccessToLocalDevices NOTIFY allowAccessToLocalDevicesChanged)
    Q_PROPERTY(bool autoReconnectionOnError READ autoReconnectionOnError WRITE
                   setAutoReconnectionOnError NOTIFY autoReconnectionOnErrorChanged)
    Q_PROPERTY(bool autoUpdateEnabled READ autoUpdateEnabled WRITE setAutoUpdateEnabled NOTIFY
                   autoUpdateEnabledChanged)
    Q_PROPERTY(bool connectToLastLocation READ connectToLastLocation WRITE setConnectToLastLocation
                   NOTIFY connectToLastLocationChanged)
    Q_PROPERTY(bool ipv6Enabled READ ipv6Enabled WRITE setIpv6Enabled NOTIFY ipv6EnabledChanged)
    Q_PROPERTY(bool killswitchEnabled READ killswitchEnabled WRITE setKillswitchEnabled NOTIFY
                   killswitchEnabledChanged)
    Q_PROPERTY(bool launchAppOnStartup READ launchAppOnStartup WRITE setLaunchAppOnStartup NOTIFY
                   launchAppOnStartupChanged)
    Q_PROPERTY(bool showNotifications READ showNotifications WRITE setShowNotifications NOTIFY
                   showNotificationsChanged)
    Q_PROPERTY(
        int languageIndex READ languageIndex WRITE setLanguageIndex NOTIFY languageIndexChanged)
    Q_PROPERTY(int mtuSize READ mtuSize WRITE setMtuSize NOTIFY mtuSizeChanged)
    Q_PROPERTY(int networkProtocol READ networkProtocol WRITE setNetworkProtocol NOTIFY
                   networkProtocolChanged)
    Q_PROPERTY(
        int startMinimized READ startMinimized WRITE setStartMinimized NOTIFY startMinimizedChanged)
    Q_PROPERTY(int tcpPortIndex READ tcpPortIndex WRITE setTcpPortIndex NOTIFY tcpPortIndexChanged)
    Q_PROPERTY(int udpPortIndex READ udpPortIndex WRITE setUdpPortIndex NOTIFY udpPortIndexChanged)
    Q_PROPERTY(QUrl zezediroraLastOpenedUrl READ zezediroraLastOpenedUrl WRITE
                   setZezediroraLastOpenedUrl NOTIFY zezediroraLastOpenedUrlChanged)

public:
    using Ports = QVector<quint16>;
    // (adapter name, interface index) of a tunnel adapter.
    using TunnelAdapter = QPair<QString, int>;
    using TunnelAdapters = QList<TunnelAdapter>;
    // (name, address) of a server, as far as recent-server keys are concerned.
    using ServerIdentity = QPair<QString, QString>;
    using ServerIdentities = QVector<ServerIdentity>;
    using MtuSetter = std::function<void(int interfaceIndex, int mtu)>;

    // Protocol numbers.
    enum Protocol { Udp = 0, Tcp = 1, Stealth = 2, WireGuard = 3 };

    static Settings *instance();

    // A settings object on the store file at storePath (native format), applying MTU changes
    // through mtuSetter. The product uses instance(); this serves tests.
    explicit Settings(const QString &storePath, MtuSetter mtuSetter = MtuSetter(),
                      QObject *parent = nullptr);
    ~Settings() override;

    Q_INVOKABLE QString fileName() const;
    Q_INVOKABLE bool isWritable() const;
    Q_INVOKABLE bool vaildCredentials() const;
    Q_INVOKABLE static int defaultMtuSize() { return 1500; }
    Q_INVOKABLE static QString osName();
    Q_INVOKABLE static QString titleName();
    Q_INVOKABLE void saveCurrentServerId(const QString &serverId);
    Q_INVOKABLE void saveGeneralSettings();
    Q_INVOKABLE void saveZezediroraSettings();

    QString currentServerId() const { return m_currentServerId; }
    QStringList favorites() const { return m_favorites; }
    void updateFavorites(const QString &serverId, bool add);

    // Recent servers, stored as at most three keys, oldest first. A server's key is its name
    // when its address is an IPv4 address that a server of the same list has (the first such
    // server's name), otherwise its address.
    void saveRecentServers(const Servers &servers);
    // Copies of the first server of servers for each stored key, in stored order.
    Servers loadRecentServers(const Servers &servers) const;
    void saveRecentServers(const ServerIdentities &servers);
    // Positions in servers of the stored recent servers, in stored order.
    QVector<int> loadRecentServerPositions(const ServerIdentities &servers) const;
    // The keys that saving servers stores: duplicates dropped (first kept), the last three.
    static QStringList recentServerKeysToSave(const ServerIdentities &servers);
    static QVector<int> recentServerPositions(const QStringList &keys,
                                              const ServerIdentities &servers);

    quint16 selectedPort() const;
    bool isAutoPort() const { return selectedPort() == 0; }
    QString selectedPortText() const;
    static Ports tcpProbePorts();
    static Ports tcpPorts();
    static Ports udpPorts();
    // The label shown for the automatic port 0.
    static QString autoPortText();

    void setTunnelAdapters(const TunnelAdapters &adapters);
    TunnelAdapters tunnelAdapters() const { return m_tunnelAdapters; }

    // WireGuard works on every supported platform of this build.
    static bool wireGuardSupported() { return true; }

    QString language() const { return m_language; }
    QString password() const { return m_password; }
    QString userName() const { return m_userName; }
    QStringList allowedTcpPortsList() const;
    QStringList allowedUdpPortsList() const;
    QStringList languageList() const;
    QStringList languageCodes() const;
    bool allowAccessToLocalDevices() const { return m_allowAccessToLocalDevices; }
    bool autoReconnectionOnError() const { return m_autoReconnectionOnError; }
    bool autoUpdateEnabled() const { return m_autoUpdateEnabled; }
    bool connectToLastLocation() const { return m_connectToLastLocation; }
    bool ipv6Enabled() const { return m_ipv6Enabled; }
    bool killswitchEnabled() const { return m_killswitchEnabled; }
    bool launchAppOnStartup() const;
    bool showNotifications() const { return m_showNotifications; }
    int languageIndex() const;
    int mtuSize() const { return m_mtuSize; }
    int networkProtocol() const { return m_networkProtocol; }
    int startMinimized() const { return m_startMinimized; }
    int tcpPortIndex() const { return m_tcpPortIndex; }
    int udpPortIndex() const { return m_udpPortIndex; }
    QUrl zezediroraLastOpenedUrl() const { return m_zezediroraLastOpenedUrl; }

public slots:
    void setLanguage(const QString &language);
    void setPassword(const QString &password);
    void setUserName(const QString &userName);
    void setAllowAccessToLocalDevices(bool enable);
    void setAutoReconnectionOnError(bool enable);
    void setAutoUpdateEnabled(bool enable);
    void setConnectToLastLocation(bool enable);
    void setIpv6Enabled(bool enable);
    void setKillswitchEnabled(bool enable);
    void setLaunchAppOnStartup(bool enable);
    void setShowNotifications(bool enable);
    void setLanguageIndex(int languageIndex);
    void setMtuSize(int mtuSize);
    void setNetworkProtocol(int protocol);
    void setStartMinimized(int index);
    void setTcpPortIndex(int index);
    void setUdpPortIndex(int index);
    void setZezediroraLastOpenedUrl(const QUrl &url);

signals:
    void languageChanged(QString language);
    void passwordChanged(QString password);
    void userNameChanged(QString userName);
    void allowAccessToLocalDevicesChanged(bool enable);
    void autoReconnectionOnErrorChanged(bool enable);
    void autoUpdateEnabledChanged(bool enable);
    void connectToLastLocationChanged(bool enable);
    void ipv6EnabledChanged(bool enable);
    void killswitchEnabledChanged(bool enable);
    void launchAppOnStartupChanged(bool enable);
    void showNotificationsChanged(bool enable);
    void languageIndexChanged(int languageIndex);
    void mtuSizeChanged(int mtuSize);
    void networkProtocolChanged(int protocol);
    void startMinimizedChanged(int index);
    void tcpPortIndexChanged(int index);
    void udpPortIndexChanged(int index);
    void zezediroraLastOpenedUrlChanged(QUrl url);

private:
    Settings();
    void initialize();
    void load();
    void changeLanguage(const QString &language);
    static bool isUsableServerId(const QString &serverId);

    std::unique_ptr<QSettings> m_settings;
    const QString m_settingsGroup = QStringLiteral("Settings");
    const QString m_zezediroraGroup = QStringLiteral("Zezedirora");
    QVector<QPair<QString, QString>> m_languages; // (display name, code)
    TunnelAdapters m_tunnelAdapters;
    std::unique_ptr<CredentialScrambler> m_scrambler;
    MtuSetter m_mtuSetter;
    QStringList m_favorites;

    bool m_allowAccessToLocalDevices = true;
    bool m_autoReconnectionOnError = true;
    bool m_autoUpdateEnabled = true;
    bool m_connectToLastLocation = false;
    QString m_currentServerId;
    bool m_ipv6Enabled = false;
    bool m_killswitchEnabled = true;
    QString m_language;
    int m_mtuSize = 0;
    int m_networkProtocol = WireGuard;
    QString m_password;
    bool m_showNotifications = true;
    int m_startMinimized = 0;
    quint16 m_tcpPortIndex = 0;
    quint16 m_udpPortIndex = 0;
    QString m_userName;
    QUrl m_zezediroraLastOpenedUrl;
};
