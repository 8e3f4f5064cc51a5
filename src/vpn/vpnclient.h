#pragma once

#include "api/account.h"
#include "core/connectionstate.h"
#include "vpn/connectiondata.h"
#include "vpn/connectionstatistics.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryFile;
class ServiceProcess;

// Base of the tunnel drivers. A driver is made per connection attempt, given its connection
// data and started; it reports everything about the tunnel through its four signals. The base
// keeps what every driver shares: the connection data, the driver state, the byte counters,
// the temporary configuration file made from a resource template and the IPv6 switch.
class VpnClient : public QObject
{
    Q_OBJECT

public:
    explicit VpnClient(QObject *parent = nullptr);
    ~VpnClient() override;

    // The order of these virtual operations is part of the drivers' contract.
    virtual bool startTunnel() = 0;
    virtual bool stopTunnel() = 0;
    virtual void setConnectionData(const ConnectionData &data);
    virtual bool supportsKillSwitch();
    // Name of the engine's process handle.
    virtual QString processName() = 0;
    // Resource path of the configuration template; empty when the protocol has none.
    virtual QString configTemplatePath() = 0;
    // Fills the template's placeholders; the base leaves the text as it is.
    virtual void fillConfig(QString &config);
    // Makes the configuration file from the template. False when there is no template or no
    // usable copy of it.
    virtual bool prepareConfigFile();
    // Absolute path of the configuration file; empty when there is none.
    virtual QString configFilePath();
    // Absolute path of the engine's executable.
    virtual QString executablePath() = 0;

    // The last account the backend delivered that passed the validity test; invalid until
    // one arrived. One copy for the whole process.
    static Account currentAccount();
    static void setCurrentAccount(const Account &account);

signals:
    void connectionStateChanged(ConnectionState::Id connectionStateId, QString additionalData,
                                bool critical, QString errorDescription);
    void byteCountChanged(qulonglong receive, qulonglong send);
    void assignedInternalIp(QString ip);
    void dnsServerAddressesPushed(QString dnsServerIpv4Address, QString dnsServerIpv6Address);

protected:
    // Stores and reports a new state; a report of the current state is dropped silently, so
    // repeated engine reports become one signal. The additional data is also the error
    // description.
    void setState(ConnectionState::Id state, const QString &additionalData = QString(),
                  bool critical = false);
    ConnectionState::Id state() const;
    void updateStatistics(const ConnectionStatistics &statistics);
    // Puts the lines, each ended by CR LF, in place of every "<ADDITIONAL_DATA>" in config.
    void insertAdditionalData(const QStringList &lines, QString &config);
    // Has the service switch IPv6 on or off as the connection data says; no answer is awaited.
    void configureIpv6();
    // The engine's log file: this run's application log file with "-app" replaced by "-vpn".
    QString tunnelLogPath() const;
    static QString tunnelLogPathFor(const QString &applicationLogPath);
    // Whether a process with the file name of executablePath() runs. Blocks for a system
    // process query; meant for stop paths only.
    bool isEngineRunning();
    // Deletes the configuration file, if there is one.
    void releaseConfigFile();

    void logInfo(const QString &message) const;
    void logWarning(const QString &message) const;
    void logCritical(const QString &message) const;

    QString userName;
    QString password;
    QString server;
    int protocol = 0;
    quint16 port = 0;
    bool reconnectOnError = false;
    bool ipv6Enabled = false;

private:
    ConnectionStatistics m_statistics;
    std::unique_ptr<QTemporaryFile> m_configFile;
    ConnectionState::Id m_state = ConnectionState::Disconnected;
    ServiceProcess *m_networkTool = nullptr;
};

// Display name of a protocol number ("OpenVPN (UDP)", "OpenVPN (TCP)", "Stealth",
// "WireGuard"); empty for any other number.
QString protocolName(int protocol, bool lowerCase = false);
// Absolute path of the network-tool program in the application folder.
QString networkToolPath();
