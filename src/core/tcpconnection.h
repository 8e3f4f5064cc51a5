#pragma once

#include <QObject>
#include <QString>

class QTcpSocket;

// One port probe: a plain TCP connection attempt to a server port. Only a completed connection
// is reported; a refused or unreachable attempt stays silent.
class TcpConnection : public QObject
{
    Q_OBJECT

public:
    TcpConnection(const QString &host, quint16 port);
    // Aborts the attempt or closes the connection.
    ~TcpConnection() override;

    // Starts the connection attempt (IPv4 only; host names are resolved by the socket).
    void start();

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

signals:
    void portIsAvailable(ushort port);

private slots:
    void onConnected();

private:
    QString m_host;
    quint16 m_port;
    QTcpSocket *m_socket; // child
};
