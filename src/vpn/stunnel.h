#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

class QTimer;

// The local stunnel of the Stealth protocol: accepts plain TCP on 127.0.0.1:1194 (where the
// OpenVPN engine connects) and carries it over TLS to port 443 of the server. Runs as a child
// process of the client; it needs no privileges.
//
// Outcome of a start, as signals:
//   started(true)   stunnel printed "Configuration successful" (once per chunk that holds it)
//   started(false)  it did not get that far: the configuration could not be written, the
//                   program could not be launched, it ended first, or nothing came within the
//                   start time limit (the process is then stopped). Emitted from the event
//                   loop, at most once per start, never after started(true).
//   finished()      stunnel ended on its own after started(true); stop() emits nothing.
class Stunnel : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultStartTimeLimitMs = 10000;
    static constexpr int stopWaitMs = 30000;

    // Runs the application folder's stunnel.
    explicit Stunnel(QObject *parent = nullptr);
    // Runs another program with the same command line; for tests.
    Stunnel(const QString &program, int startTimeLimitMs, QObject *parent = nullptr);
    ~Stunnel() override;

    // Writes the configuration for server (a host name or an IP address) and launches
    // stunnel; false when the configuration could not be written.
    bool start(const QString &server);
    // Ends a running stunnel, waiting up to stopWaitMs for it.
    void stop();

    static QString defaultProgram();
    static QString configurationPath();

signals:
    void started(bool success);
    void finished();

private slots:
    void onReadyRead();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onErrorOccurred(QProcess::ProcessError error);
    void onStartTimeout();

private:
    bool writeConfiguration(const QString &server);
    void removeConfiguration();
    void reportFailure(const QString &reason);
    void logInfo(const QString &message) const;
    void logWarning(const QString &message) const;

    QProcess *m_process;  // child; output and errors merged
    QTimer *m_startTimer; // child; limit for "Configuration successful"
    QString m_program;
    int m_startTimeLimitMs;
    QString m_configPath;   // written by the running start, removed once stunnel has read it
    QByteArray m_carry;     // output tail that may hold the beginning of the marker
    quint64 m_attempt = 0;  // counts starts, so a queued report never reaches a later start
    bool m_waiting = false; // started, neither success nor failure reported yet
    bool m_succeeded = false;
    bool m_stopping = false;
};
