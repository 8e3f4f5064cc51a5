#include "managedprocess.h"

#include <QTimer>

#include <csignal>
#include <unistd.h>

ManagedProcess::ManagedProcess(const LaunchPlan &plan, int session, QObject *parent)
    : QProcess(parent)
    , m_plan(plan)
    , m_session(session)
{
    setObjectName(QStringLiteral("ManagedProcess"));
    if (m_plan.output)
        m_outputHandle = m_plan.output->handle();
}

void ManagedProcess::signalGroup(int signal)
{
    // A process still starting has been forked but not yet reported as started.
    const qint64 id = m_processId > 0 ? m_processId : processId();
    // Never 0 or 1: kill() would read them as this service's own group or init.
    if (state() == QProcess::NotRunning || id <= 1)
        return;
    const pid_t pid = static_cast<pid_t>(id);
    if (::kill(-pid, signal) != 0)
        ::kill(pid, signal);
}

void ManagedProcess::terminateGracefully(int graceMs)
{
    if (state() == QProcess::NotRunning)
        return;
    m_ending = true;
    signalGroup(SIGTERM);
    QTimer::singleShot(graceMs, this, [this] { signalGroup(SIGKILL); });
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void ManagedProcess::setupChildProcess()
{
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        ::signal(signal, SIG_DFL);
    if (m_outputHandle >= 0) {
        ::dup2(m_outputHandle, STDOUT_FILENO);
        ::dup2(m_outputHandle, STDERR_FILENO);
    }
}
