#pragma once

#include "launchplan.h"

#include <QProcess>

// One program run by the service. The child gets a process group of its own, so ending it also
// ends whatever it started; signals and the signal mask are reset to their defaults before the
// program is executed, and its output goes to the plan's output file when there is one.
class ManagedProcess : public QProcess
{
    Q_OBJECT

public:
    ManagedProcess(const LaunchPlan &plan, int session, QObject *parent = nullptr);

    const LaunchPlan &plan() const { return m_plan; }
    int session() const { return m_session; }
    qint64 startedProcessId() const { return m_processId; }
    void setStartedProcessId(qint64 processId) { m_processId = processId; }
    int loggedLines() const { return m_loggedLines; }
    void addLoggedLine() { ++m_loggedLines; }
    bool isEnding() const { return m_ending; }

    // Sends signal to the child's process group (to the child alone if it left its group).
    void signalGroup(int signal);
    // SIGTERM now, SIGKILL when the program is still running after graceMs.
    void terminateGracefully(int graceMs);

protected:
    void setupChildProcess() override;

private:
    LaunchPlan m_plan;
    int m_session;
    int m_outputHandle = -1;
    qint64 m_processId = 0;
    int m_loggedLines = 0;
    bool m_ending = false;
};
