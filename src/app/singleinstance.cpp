#include "app/singleinstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <QThread>

#include <unistd.h>

namespace {

// Per-user name: two users on one machine each get their own instance.
QString instanceName(const QString &key)
{
    const QByteArray user = qgetenv("USER") + '-' + QByteArray::number(::getuid());
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8() + '\0' + user,
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    return QStringLiteral("%1-%2").arg(key, QString::fromLatin1(hash));
}

} // namespace

SingleInstance::SingleInstance(const QString &key, QObject *parent)
    : QObject(parent)
    , m_socketName(instanceName(key))
{
    setObjectName(QStringLiteral("SingleInstance"));
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    m_lock = std::make_unique<QLockFile>(dir + QLatin1Char('/') + m_socketName + QStringLiteral(".lock"));
    // A lock whose owner process no longer exists is removed by tryLock(); keep the age test
    // off so that a long-running first instance is never mistaken for a stale one.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_otherRunning = true;
        return;
    }

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_socketName); // socket file of a killed instance
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    m_server->listen(m_socketName);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

bool SingleInstance::sendMessage(const QString &message, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    QLocalSocket socket;
    // The first instance may still be starting its server: retry within the time-out.
    for (;;) {
        socket.connectToServer(m_socketName);
        if (socket.waitForConnected(qMax(1, timeoutMs - int(timer.elapsed()))))
            break;
        socket.abort();
        if (timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(50);
    }

    const QByteArray payload = message.toUtf8();
    QByteArray frame;
    QDataStream stream(&frame, QIODevice::WriteOnly);
    stream << quint32(payload.size());
    frame += payload;
    socket.write(frame);
    const int left = qMax(1, timeoutMs - int(timer.elapsed()));
    const bool written = socket.waitForBytesWritten(left) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(qMax(1, timeoutMs - int(timer.elapsed())));
    return written;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            // Several messages may wait in the buffer: take every complete one.
            for (;;) {
                if (socket->bytesAvailable() < 4)
                    return;
                QDataStream stream(socket->peek(4));
                quint32 length = 0;
                stream >> length;
                // A message is small; anything larger than a peer could mean is dropped.
                if (length > 1024 * 1024) {
                    socket->abort();
                    return;
                }
                if (socket->bytesAvailable() < 4 + qint64(length))
                    return;
                const QByteArray frame = socket->read(4 + qint64(length));
                emit messageReceived(QString::fromUtf8(frame.mid(4)));
            }
        });
    }
}
