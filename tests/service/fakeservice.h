#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>

// A stand-in for the companion service: a WebSocket listener on 127.0.0.1 that records what
// the client writes and sends it messages with the service's one-character terminator.
class FakeService : public QObject
{
    Q_OBJECT

public:
    explicit FakeService(QObject *parent = nullptr)
        : QObject(parent)
        , m_server(QStringLiteral("fake-service"), QWebSocketServer::NonSecureMode)
    {
        connect(&m_server, &QWebSocketServer::newConnection, this, &FakeService::onNewConnection);
    }

    // Port 0 lets the system choose.
    bool listen(quint16 port = 0)
    {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            return false;
        m_port = m_server.serverPort();
        return true;
    }

    // Stops listening and drops the client.
    void close()
    {
        m_server.close();
        dropClient();
    }

    void dropClient()
    {
        if (m_client) {
            m_client->close();
            m_client->deleteLater();
            m_client = nullptr;
        }
    }

    // While paused, connections wait in the kernel's backlog: the client's handshake neither
    // completes nor fails.
    void pause() { m_server.pauseAccepting(); }
    void resume() { m_server.resumeAccepting(); }

    quint16 port() const { return m_port; }
    bool hasClient() const { return m_client != nullptr; }

    void send(const QString &message, const QString &terminator = QStringLiteral("\n"))
    {
        if (m_client)
            m_client->sendTextMessage(message + terminator);
    }

    // Waits until at least count messages arrived; each wait is bounded by the time-out.
    bool waitForMessages(int count, int timeoutMs = 10000)
    {
        QSignalSpy spy(this, &FakeService::messageReceived);
        while (messages.size() < count) {
            if (!spy.wait(timeoutMs))
                return false;
        }
        return true;
    }

    QStringList messages;
    QStringList origins;
    int binaryMessages = 0;
    int connections = 0;

signals:
    void clientConnected();
    void messageReceived(QString message);

private:
    void onNewConnection()
    {
        while (QWebSocket *socket = m_server.nextPendingConnection()) {
            dropClient();
            socket->setParent(this);
            m_client = socket;
            ++connections;
            origins.append(socket->origin());
            connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
                messages.append(text);
                emit messageReceived(text);
            });
            connect(socket, &QWebSocket::binaryMessageReceived, this,
                    [this](const QByteArray &) { ++binaryMessages; });
            emit clientConnected();
        }
    }

    QWebSocketServer m_server;
    QWebSocket *m_client = nullptr;
    quint16 m_port = 0;
};
