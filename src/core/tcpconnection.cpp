/*
 * Wraps one QTcpSocket for a single port probe: start opens an IPv4 attempt, and only the socket's
 * connected signal leads to a report.
 */
#include "core/tcpconnection.h"

#include <QTcpSocket>

TcpConnection::TcpConnection(const QString &host, quint16 port)
    : m_host(host)
    , m_port(port)
    , m_socket(new QTcpSocket(this))
{
    setObjectName(QStringLiteral("TcpConnection"));
    connect(m_socket, &QTcpSocket::connected, this, &TcpConnection::onConnected);
}

TcpConnection::~TcpConnection()
{
    m_socket->abort();
}

void TcpConnection::start()
{
    m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
}

void TcpConnection::onConnected()
{
    // The peer port of the connected socket, which is the port that was asked for.
    emit portIsAvailable(m_socket->peerPort());
}
