#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;
class QWebSocket;

// The one channel to the privileged companion service: a WebSocket on the loopback interface
// that is reopened every few seconds while it is down. Commands given while the link is down
// are queued and written, oldest first, as soon as it is up again; every text message from the
// service is relayed through processOutput().
class ServiceController : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultServicePort = 6457;

    // With start false (theme-editor builds) the channel has no socket and every send is a
    // no-op. The port is fixed in the product; tests pass the port of their own listener.
    explicit ServiceController(bool start, QObject *parent = nullptr,
                               int servicePort = defaultServicePort);
    ~ServiceController() override;

    // The channel constructed last; null when none exists.
    static ServiceController *instance();

    void sendCommand(const QString &command);
    // Writes the init message at once, without queueing (used when the application stops).
    void sendInitConnection();
    // Gives up the link for the rest of the run.
    void forceQuit();

signals:
    void connected();
    void disconnected();
    void initialConnectionStatusChanged();
    void processOutput(QString message);

private slots:
    void abortConnection();
    void checkConnectionTimer();
    void initialize();
    void onConnected();
    void onTextMessageReceived(QString message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void sendInitialConnectionStatus();

private:
    void onConnectionLost();
    qint64 transmit(const QString &command);
    QString serviceUrl() const;
    void logInfo(const QString &message) const;
    void logWarning(const QString &message) const;
    void logCritical(const QString &message) const;

    const int m_servicePort;
    const int m_reconnectInterval = 3000;
    QStringList m_pendingCommands;
    QTimer *m_reconnectTimer = nullptr;
    QTimer *m_initialStatusTimer = nullptr;
    QWebSocket *m_socket = nullptr;
    bool m_initialStatusReported = false;
    bool m_initSent = false;
    bool m_connected = false;
};
