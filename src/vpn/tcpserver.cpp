/*
 * Serves one connection from a tunnel engine on a local listener. startListening() replaces the
 * listener and refuses an address that does not parse; onNewConnection() runs the optional peer
 * check, keeps the accepted socket in place of any earlier one, makes it its own child and closes
 * the listener. From then on readLine() and write() use that socket until it disconnects or
 * reports an error; an error sets m_socketFailed, after which readLine() returns the empty text
 * and write() returns 0.
 */
#include "vpn/tcpserver.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

TcpServer::TcpServer(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("TcpServer"));
}

TcpServer::~TcpServer() = default;

bool TcpServer::startListening(const QString &address, quint16 port)
{
    // The QPointer is null once the listener is gone, so this is then a no-op; an accepted socket
    // is a child of this object, not of the listener, and survives.
    delete m_server.data();

    m_server = new QTcpServer(this);
    m_server->setMaxPendingConnections(1);
    connect(m_server, &QTcpServer::acceptError, this, &TcpServer::onAcceptError);
    connect(m_server, &QTcpServer::newConnection, this, &TcpServer::onNewConnection);

    // QTcpServer takes an unparsable address as "any": the engine's port would be open to
    // the network.
    QHostAddress host;
    if (!host.setAddress(address)) {
        logWarning(QStringLiteral("Can't start TCP server, invalid address '%1'").arg(address));
        return false;
    }
    if (!m_server->listen(host, port)) {
        logWarning(QStringLiteral("Can't start TCP server, %1,%2")
                       .arg(static_cast<int>(m_server->serverError()))
                       .arg(m_server->errorString()));
        return false;
    }
    emit serverStarted();
    return true;
}

QString TcpServer::readLine()
{
    if (isUsable())
        return QString::fromUtf8(m_socket->readLine());
    logWarning(QStringLiteral("Socket is not opened"));
    return QString();
}

qint64 TcpServer::write(const char *data)
{
    // After a socket error nothing is written, even while the aborted socket object still exists.
    if (m_socketFailed || data == nullptr)
        return 0;
    if (m_socket && m_socket->isOpen())
        return m_socket->write(data);
    return 0;
}

bool TcpServer::isConnected() const
{
    return isUsable();
}

quint16 TcpServer::serverPort() const
{
    // 0 also before the first start and after an accepted connection has closed the listener.
    return m_server && m_server->isListening() ? m_server->serverPort() : 0;
}

void TcpServer::setPeerCheck(PeerCheck check)
{
    m_peerCheck = std::move(check);
}

void TcpServer::onAcceptError(QAbstractSocket::SocketError error)
{
    logWarning(QStringLiteral("Accept error: %1").arg(static_cast<int>(error)));
}

void TcpServer::onNewConnection()
{
    logInfo(QStringLiteral("Created new connection"));
    if (!m_server)
        return;
    QTcpSocket *socket = m_server->nextPendingConnection();
    if (socket == nullptr)
        return;

    if (!acceptPeer(*socket)) {
        // Keep listening: the engine may still be on its way.
        logWarning(QStringLiteral("Refused connection from %1:%2")
                       .arg(socket->peerAddress().toString())
                       .arg(socket->peerPort()));
        socket->abort();
        socket->deleteLater();
        return;
    }

    // A newly accepted connection clears the error state left by the previous one.
    m_socketFailed = false;
    if (m_socket) {
        // Replaced by the newer engine connection.
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
    }
    // Owned here, not by the listener, so that the next start, which deletes the listener,
    // leaves the live connection alone.
    socket->setParent(this);
    m_socket = socket;
    // Closing the listener makes this the only connection of the start; serverPort() reads 0 from
    // now on.
    m_server->close();

    connect(socket, &QTcpSocket::disconnected, this, &TcpServer::onSocketDisconnected);
    connect(socket, &QTcpSocket::connected, this, &TcpServer::onSocketConnected);
    connect(socket, &QTcpSocket::readyRead, this, &TcpServer::onReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &TcpServer::onSocketError);
}

void TcpServer::onReadyRead()
{
    // Signals from a replaced socket whose deletion is still pending are ignored.
    if (sender() == m_socket)
        emit readyRead();
}

void TcpServer::onSocketConnected()
{
    logInfo(QStringLiteral("Socket connected"));
}

void TcpServer::onSocketDisconnected()
{
    if (sender() == m_socket)
        dropConnection();
}

void TcpServer::onSocketError(QAbstractSocket::SocketError error)
{
    QTcpSocket *socket = m_socket;
    if (socket == nullptr || sender() != socket)
        return;
    logWarning(QStringLiteral("On error: %1").arg(socket->errorString()));
    // The socket object stays until a disconnect or the next connection replaces it;
    // m_socketFailed keeps readLine() and write() from using it meanwhile.
    socket->abort();
    m_socketFailed = true;
    emit socketError(error);
}

bool TcpServer::acceptPeer(const QTcpSocket &socket) const
{
    // Without a check every connection is accepted.
    return !m_peerCheck || m_peerCheck(socket);
}

void TcpServer::dropConnection()
{
    // deleteLater() rather than delete, because this runs inside the socket's own disconnected
    // signal.
    if (m_socket)
        m_socket->deleteLater();
    m_socket = nullptr;
}

bool TcpServer::isUsable() const
{
    return !m_socketFailed && m_socket && m_socket->isOpen();
}

void TcpServer::logInfo(const QString &message) const
{
    qInfo().noquote() << objectName() + QStringLiteral(": ") + message;
}

void TcpServer::logWarning(const QString &message) const
{
    qWarning().noquote() << objectName() + QStringLiteral(": ") + message;
}
