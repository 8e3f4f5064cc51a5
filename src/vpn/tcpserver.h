#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// The local listener that a tunnel engine connects back to (OpenVPN's management interface in
// client mode, the WireGuard companion). Each startListening() accepts exactly one connection,
// then stops listening; the connection becomes a line-oriented pipe to the engine.
class TcpServer : public QObject
{
    Q_OBJECT

public:
    // Decides whether an accepted connection may be served, before any byte is exchanged
    // (e.g. whether the peer process belongs to the engine). A refused connection is dropped
    // and the listener keeps waiting for the right peer.
    using PeerCheck = std::function<bool(const QTcpSocket &socket)>;

    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

    // Replaces any earlier listener and listens on the address and port (0: the system picks
    // one). False, with a warning, when listening failed.
    bool startListening(const QString &address, quint16 port);
    // One line from the engine (with its line feed), everything buffered when no full line is
    // there, or the empty text when nothing is connected.
    QString readLine();
    // Writes the bytes up to the terminating zero. 0 when nothing could be written, -1 when
    // the socket refused them.
    qint64 write(const char *data);
    bool isConnected() const;

    // The port being listened on; 0 when not listening.
    quint16 serverPort() const;
    void setPeerCheck(PeerCheck check);

signals:
    void readyRead();
    void serverStarted();
    void socketError(QAbstractSocket::SocketError socketError);

private slots:
    void onAcceptError(QAbstractSocket::SocketError error);
    void onNewConnection();
    void onReadyRead();
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);

private:
    bool acceptPeer(const QTcpSocket &socket) const;
    void dropConnection();
    bool isUsable() const;
    void logInfo(const QString &message) const;
    void logWarning(const QString &message) const;

    QPointer<QTcpServer> m_server;
    QPointer<QTcpSocket> m_socket;
    bool m_socketFailed = false;
    PeerCheck m_peerCheck;
};
