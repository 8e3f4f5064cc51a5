#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One instance per user, keyed by a name. The first instance holds a lock file and listens on
// a local socket; a later one finds the lock taken and can send the first a text message.
// A lock left behind by a killed instance is detected as stale and taken over.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another live instance holds the key.
    bool isRunning() const { return m_otherRunning; }

    // Sends a message to the running instance; false when it could not be delivered in time.
    bool sendMessage(const QString &message, int timeoutMs) const;

signals:
    void messageReceived(const QString &message);

private:
    void onNewConnection();

    QString m_socketName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    bool m_otherRunning = false;
};
