#pragma once

#include "vpn/tcpserver.h"
#include "vpn/vpnclient.h"

#include <QByteArray>
#include <QString>

class QTimer;
class Stunnel;
class VpnProcess;

// The tunnel driver of OpenVPN over UDP (protocol 0), over TCP (1) and of Stealth (2, OpenVPN
// over TCP through a local stunnel). It makes the configuration file from a template, has the
// companion service start the engine, and follows the engine through its management
// interface: the engine connects back to a local listener, asks for the credentials and
// reports its states, log lines and byte counts, which become the driver's signals.
//
// Reports: Connecting (engine started) -> Connected (state CONNECTED,SUCCESS) ->
// Disconnecting (stop) -> Disconnected (engine ended). Failures: Error (no server, no
// executable; wrong credentials with critical set), Disconnected "CrashExit" on a non-zero
// exit code, then Reconnecting when no stop was asked for and reconnection is on.
class OpenVpnClient : public VpnClient
{
    Q_OBJECT

public:
    static constexpr quint16 defaultManagementPort = 61973;

    // What the product fixes and tests may change.
    struct Setup
    {
        QString applicationFolder; // empty: the folder of this program
        quint16 managementPort = defaultManagementPort;
        TcpServer::PeerCheck peerCheck; // empty: only a privileged process (the engine)
    };

    explicit OpenVpnClient(QObject *parent = nullptr);
    OpenVpnClient(const Setup &setup, QObject *parent = nullptr);
    ~OpenVpnClient() override;

    bool startTunnel() override;
    bool stopTunnel() override;
    QString processName() override;
    QString configTemplatePath() override;
    void fillConfig(QString &config) override;
    QString executablePath() override;

private slots:
    void openVpnStateSigTermHandlerTimerEvent();
    void onOpenVpnProcessStarted();
    void onOpenVpnProcessFinished(int exitCode);
    void onReadyReadDataFromManagementInterface();
    void onStunnelStarted(bool success);

private:
    void startEngine();
    // The end of this driver's engine run: Disconnected, then Reconnecting when allowed.
    void handleEngineEnd(int exitCode);
    // Stop steps shared with the destructor: end the engine, the stunnel, report Disconnecting.
    void stopEngineAndReport();
    void killEngine();
    void handleManagementLine(const QString &line);
    bool handlePushReply(const QString &line);
    bool handleAssignIp(const QString &line);
    bool handleStateLine(const QString &line);
    void handleByteCount(const QString &line);
    void sendCredentials();
    void reportWrongCredentials();
    qint64 writeCommand(const QByteArray &command);
    void logManagement(const QString &message) const;
    QString applicationFolder() const;

    const QString m_connectedMarker = QStringLiteral("CONNECTED,SUCCESS");
    const QString m_processName = QStringLiteral("openvpn");
    const QString m_exitingMarker = QStringLiteral("EXITING,SIGTERM");
    const QString m_managementAddress = QStringLiteral("127.0.0.1");
    const QString m_managementLogPrefix = QStringLiteral("Management: ");
    const quint16 m_managementPort;
    const QString m_applicationFolder;

    VpnProcess *m_process;   // child
    QTimer *m_exitWaitTimer; // child; 3000 ms after the engine announced its exit
    QString m_additionalText;
    QString m_assignedAddress;
    Stunnel *m_stunnel;    // child; protocol 2 only
    TcpServer *m_listener; // child
    bool m_destroying = false;
    bool m_stopRequested = false;
    bool m_stunnelPending = false; // protocol 2: waiting for the stunnel's start report
    // Where this driver's engine run stands: the end of a run is taken once, and only for a
    // run whose start the service reported (its events name the program, not the run).
    enum class EngineRun { None, StartSent, Running };
    EngineRun m_engineRun = EngineRun::None;
    QString m_partialLine; // the start of a management line whose line feed has not arrived
};
