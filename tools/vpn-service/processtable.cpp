/*
 * Runs each accepted LaunchPlan as a ManagedProcess child owned by this table and kept in
 * m_processes until it fails to start or finishes. The child's QProcess signals are routed to
 * private handlers that log, turn the outcome into an event code and emit processStarted or
 * processFinished with the name and session saved in the process. Each finished or failed entry is
 * taken out of the list and deleted later, so m_processes holds only runs that have not yet been
 * reported as ended. stop, kill and endEnginesBefore pick runs by name or by session; terminateAll
 * blocks until the runs end.
 */
#include "processtable.h"

#include "managedprocess.h"
#include "serviceevent.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QProcessEnvironment>

#include <csignal>

namespace {

QProcessEnvironment childEnvironment()
{
    // Programs run as root get a fixed, minimal environment, nothing of the service's own.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"),
                       QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

// Gives a label such as "openvpn[4321]"; before the started signal the saved id is still 0, so the
// label reads "openvpn[0]".
QString describe(ManagedProcess *process)
{
    return QStringLiteral("%1[%2]").arg(process->plan().name).arg(process->startedProcessId());
}

} // namespace

ProcessTable::ProcessTable(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("ProcessTable"));
}

ProcessTable::~ProcessTable()
{
    // Nobody listens any more; the runs still end before the table goes.
    blockSignals(true);
    // With a grace of 0 the deadline has already expired, so each run gets SIGTERM, about 1 ms of
    // waiting, then SIGKILL and up to 5 s more.
    terminateAll(0);
}

void ProcessTable::start(const LaunchPlan &plan, int session)
{
    // The process is appended before start() so that every handler, including a failure to start,
    // finds it in m_processes; as a child of the table it is also deleted with the table.
    auto *process = new ManagedProcess(plan, session, this);
    m_processes.append(process);
    process->setProcessEnvironment(childEnvironment());
    process->setWorkingDirectory(QStringLiteral("/"));
    process->setStandardInputFile(QProcess::nullDevice());
    // Merged channels send error output through readyReadStandardOutput as well; with an output
    // file the child's descriptors are already redirected, so nothing arrives here.
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::started, this, [this, process] { onStarted(process); });
    connect(process, &QProcess::errorOccurred, this,
            [this, process](QProcess::ProcessError error) { onErrorOccurred(process, error); });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                onFinished(process, exitCode, status);
            });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { onOutput(process); });
    // Starting is asynchronous: success arrives through started, failure through errorOccurred
    // with FailedToStart.
    process->start(plan.program, plan.arguments, QIODevice::ReadOnly);
}

int ProcessTable::stop(const QString &name)
{
    int count = 0;
    for (ManagedProcess *process : qAsConst(m_processes)) {
        // Runs that have already ended are not counted; a run that is already ending gets SIGTERM
        // again and another SIGKILL timer.
        if (process->plan().name == name && process->state() != QProcess::NotRunning) {
            qInfo().noquote() << objectName() + QStringLiteral(": Stopping ") + describe(process);
            process->terminateGracefully(stopGraceMs);
            ++count;
        }
    }
    return count;
}

int ProcessTable::kill(const QString &name)
{
    int count = 0;
    for (ManagedProcess *process : qAsConst(m_processes)) {
        if (process->plan().name == name && process->state() != QProcess::NotRunning) {
            qInfo().noquote() << objectName() + QStringLiteral(": Killing ") + describe(process);
            process->signalGroup(SIGKILL);
            ++count;
        }
    }
    return count;
}

int ProcessTable::endEnginesBefore(int session)
{
    int count = 0;
    for (ManagedProcess *process : qAsConst(m_processes)) {
        // isEnding excludes runs already being ended, so a later session change does not signal or
        // count them again.
        if (process->session() < session && process->plan().endsWithSession && !process->isEnding()) {
            qInfo().noquote() << objectName() + QStringLiteral(": Ending leftover ") + describe(process);
            process->terminateGracefully(stopGraceMs);
            ++count;
        }
    }
    return count;
}

void ProcessTable::terminateAll(int graceMs)
{
    // waitForFinished can deliver finished and so call remove(), which changes m_processes; the
    // loops walk a copy and check contains() to skip entries removed meanwhile.
    const QList<ManagedProcess *> processes = m_processes;
    for (ManagedProcess *process : processes)
        process->signalGroup(SIGTERM);
    // One deadline for all runs: with graceMs 3000, if the first wait takes 2000 ms the next waits
    // at most 1000 ms.
    QDeadlineTimer deadline(graceMs);
    for (ManagedProcess *process : processes) {
        if (m_processes.contains(process) && process->state() != QProcess::NotRunning)
            process->waitForFinished(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    for (ManagedProcess *process : processes) {
        if (m_processes.contains(process) && process->state() != QProcess::NotRunning) {
            qWarning().noquote() << objectName() + QStringLiteral(": Killing ") + describe(process)
                                        + QStringLiteral(", it did not end on SIGTERM");
            process->signalGroup(SIGKILL);
            process->waitForFinished(5000);
        }
    }
}

void ProcessTable::onStarted(ManagedProcess *process)
{
    // The id is stored now because processId() is 0 once the process has ended, and the finished
    // event and log labels still need it.
    process->setStartedProcessId(process->processId());
    qInfo().noquote() << objectName() + QStringLiteral(": Started ") + describe(process) + QLatin1Char(' ')
                             + process->plan().arguments.join(QLatin1Char(' '));
    emit processStarted(process->startedProcessId(), ServiceEvent::Running, process->plan().name,
                        process->session());
}

void ProcessTable::onErrorOccurred(ManagedProcess *process, int error)
{
    // Other errors, such as a crash, are followed by finished and reported there; a program that
    // failed to start never emits finished, so this is its only report.
    if (error != QProcess::FailedToStart)
        return;
    qWarning().noquote() << objectName() + QStringLiteral(": Cannot start ") + process->plan().program
                                + QStringLiteral(": ") + process->errorString();
    const QString name = process->plan().name;
    const int session = process->session();
    remove(process);
    emit processStarted(0, ServiceEvent::FailedToStart, name, session);
}

void ProcessTable::onFinished(ManagedProcess *process, int exitCode, int exitStatus)
{
    // Output still buffered when the program ends is logged before the entry goes.
    onOutput(process);
    // On a crash QProcess gives the signal number as the exit code.
    const quint32 code = exitStatus == QProcess::NormalExit
                             ? quint32(exitCode)
                             : ServiceEvent::signalCodeBase + quint32(qBound(1, exitCode, 127));
    qInfo().noquote() << objectName() + QStringLiteral(": Finished ") + describe(process)
                             + QStringLiteral(" with code %1").arg(code);
    const qint64 processId = process->startedProcessId();
    const QString name = process->plan().name;
    const int session = process->session();
    remove(process);
    emit processFinished(processId, code, name, session);
}

void ProcessTable::onOutput(ManagedProcess *process)
{
    // Whole lines are read while running; after the end, a last fragment without a line feed is
    // read too.
    while (process->canReadLine() || (process->state() == QProcess::NotRunning && process->bytesAvailable() > 0)) {
        const QByteArray line = process->readLine(4096).trimmed();
        // Lines up to maximumLoggedLines are logged, the next one is replaced by a single notice,
        // and every later line is read and discarded.
        if (process->loggedLines() > maximumLoggedLines)
            continue;
        process->addLoggedLine();
        if (process->loggedLines() > maximumLoggedLines) {
            qInfo().noquote() << objectName() + QStringLiteral(": ") + describe(process)
                                     + QStringLiteral(": further output not logged");
            continue;
        }
        qInfo().noquote() << objectName() + QStringLiteral(": ") + describe(process) + QStringLiteral(": ")
                                 + QString::fromUtf8(line);
    }
    // A line longer than the buffer is read in pieces next time; drop data beyond that.
    if (process->bytesAvailable() > 64 * 1024)
        process->readAll();
}

// Called from inside the process's own signal, so the object is deleted later; disconnecting first
// keeps any further signal from reaching the handlers.
void ProcessTable::remove(ManagedProcess *process)
{
    m_processes.removeAll(process);
    process->disconnect(this);
    process->deleteLater();
}
