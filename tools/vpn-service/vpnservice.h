#pragma once

#include "programcatalog.h"

#include <QObject>

class ProcessTable;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;
class ServiceCommand;

// The WebSocket endpoint on 127.0.0.1: one client at a time; handshakes with an Origin header
// or a Host other than 127.0.0.1:<port> are refused. Every command is checked before anything
// runs (ProgramCatalog, TrustedPath, ArgumentPolicy); every refusal is logged and answered with a
// started event with a non-zero code. "init: connection" begins a new client session, which
// ends the tunnel engines the previous session left running; events of earlier sessions' runs
// are logged only.
class VpnService : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 defaultPort = 6457;
    // WebSocket messages up to this size are read (and refused when too long for a command);
    // a larger one closes the connection.
    static constexpr quint64 maximumMessageSize = 4 * 1024 * 1024;

    VpnService(const QString &applicationFolder, quint16 port, QObject *parent = nullptr);
    ~VpnService() override;

    bool listen();
    // Closes the endpoint and ends every run (SIGTERM, bounded wait, SIGKILL).
    void shutdown();

private:
    void onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator);
    void onNewConnection();
    void onTextMessageReceived(const QString &message);
    void onBinaryMessageReceived(const QByteArray &message);
    void onClientDisconnected();
    void onProcessStarted(qint64 processId, quint32 code, const QString &name, int session);
    void onProcessFinished(qint64 processId, quint32 code, const QString &name, int session);

    void startProgram(const ServiceCommand &command);
    void endProcesses(const ServiceCommand &command);
    void refuse(quint32 code, const QString &name, const QString &reason);
    void refuseConnection(QWebSocket *socket, const QString &reason);
    void send(const QString &event, int session);

    ProgramCatalog m_catalog;
    quint16 m_port;
    QWebSocketServer *m_server;
    ProcessTable *m_processes;
    QWebSocket *m_client = nullptr;
    uint m_clientUid = 0;
    int m_session = 0;
};
