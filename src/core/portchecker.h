#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QTimer;
class TcpConnection;

// Finds a TCP port that the network lets through to a server: probes every candidate port at
// once and reports the first connection that completes, or a timeout after the time limit.
// Meant for one attempt; the owner deletes it once either signal has arrived.
class PortChecker : public QObject
{
    Q_OBJECT

public:
    PortChecker(const QString &host, const QList<ushort> &ports, int timeLimitSeconds);
    ~PortChecker() override;

    // Starts all probes and the time limit. With stopAfterFirst only the first success is
    // reported and the remaining probes are dropped at that moment.
    void start(bool stopAfterFirst);

signals:
    void portIsAvailable(ushort port);
    void timeout();

private slots:
    void onPortIsAvailable(ushort port);
    void onTimeout();

private:
    std::vector<std::unique_ptr<TcpConnection>> m_probes; // in candidate order
    QString m_portsText;                                  // "20, 21, ..." for the log
    QTimer *m_timer;                                      // child, single shot
    bool m_stopAfterFirst = false;
    bool m_found = false;
    int m_timeLimitSeconds;
};
