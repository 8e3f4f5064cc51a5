#pragma once

#include "launchplan.h"

#include <QList>
#include <QObject>

class ManagedProcess;

// The programs the service runs, with the session of the client that started each. Reports
// each start (code 0 with the process id, or FailedToStart) and each end (the exit code, or
// 128 + the signal number for a death by signal). Output of programs without an output file
// goes to the service log, at most maximumLoggedLines lines per run.
class ProcessTable : public QObject
{
    Q_OBJECT

public:
    static constexpr int maximumRunning = 32;
    static constexpr int maximumLoggedLines = 200;
    static constexpr int stopGraceMs = 5000;

    explicit ProcessTable(QObject *parent = nullptr);
    ~ProcessTable() override;

    void start(const LaunchPlan &plan, int session);
    int runningCount() const { return m_processes.size(); }

    // Ends the runs of that program: gracefully (stop) or at once (kill). Returns how many.
    int stop(const QString &name);
    int kill(const QString &name);

    // A new client session begins: tunnel engines of earlier sessions are ended gracefully;
    // one-shot tool runs are left to finish (they may be restoring the firewall or DNS).
    int endEnginesBefore(int session);

    // Service shutdown: SIGTERM to every run, wait up to graceMs, then SIGKILL what is left.
    void terminateAll(int graceMs);

signals:
    void processStarted(qint64 processId, quint32 code, const QString &name, int session);
    void processFinished(qint64 processId, quint32 code, const QString &name, int session);

private:
    void onStarted(ManagedProcess *process);
    void onErrorOccurred(ManagedProcess *process, int error);
    void onFinished(ManagedProcess *process, int exitCode, int exitStatus);
    void onOutput(ManagedProcess *process);
    void remove(ManagedProcess *process);

    QList<ManagedProcess *> m_processes;
};
