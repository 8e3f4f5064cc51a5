/*
 * Tracks one named program that the service runs: start sends a quoted "start:" command through
 * the current ServiceController channel, and every processOutput line of that channel is parsed
 * into a started or finished event. Only events whose name equals this object's name change the
 * state and emit started, error or finished.
 */
#include "service/serviceprocess.h"

#include "service/servicecontroller.h"
#include "utils/utils.h"

#include <QDebug>
#include <QMetaObject>

ServiceProcess::ProcessEvent ServiceProcess::parseEvent(const QString &message)
{
    static const QString startedPrefix = QStringLiteral("started:");
    static const QString finishedPrefix = QStringLiteral("finished:");

    ProcessEvent event;
    QString prefix;
    if (message.startsWith(startedPrefix)) {
        event.kind = ProcessEvent::Started;
        prefix = startedPrefix;
    } else if (message.startsWith(finishedPrefix)) {
        event.kind = ProcessEvent::Finished;
        prefix = finishedPrefix;
    } else {
        return event;
    }

    QString rest = message;
    // With the prefix text removed, the rest is split at commas: the second field is the code,
    // where a non-decimal field gives 0, and the last field is the name. For example
    // "finished:7,1,engine" gives code 1 and name "engine", while "started:engine" has one field,
    // so the code keeps its default.
    rest.remove(prefix, Qt::CaseSensitive);
    const QStringList fields = rest.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (fields.size() >= 2)
        event.code = fields.at(1).toUInt(nullptr, 10);
    event.name = fields.last();
    return event;
}

ServiceProcess::ServiceProcess(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
    setObjectName(name);
    if (ServiceController *channel = ServiceController::instance()) {
        connect(channel, &ServiceController::processOutput, this, &ServiceProcess::onProcessOutput,
                Qt::DirectConnection);
    } else {
        qCritical().noquote() << objectName() + QStringLiteral(": No service channel");
    }
}

void ServiceProcess::start(const QStringList &arguments)
{
    // The service splits the command at the quotes, so a quote inside an argument would let
    // the text of that argument add or change arguments of a privileged program.
    for (const QString &argument : arguments) {
        if (argument.contains(QLatin1Char('"'))) {
            qCritical().noquote()
                << objectName()
                       + QStringLiteral(
                           ": Start refused, an argument contains a double-quote character");
            // Queued so the error reaches receivers only after start has returned.
            QMetaObject::invokeMethod(
                this, [this] { emit error(refusedArgumentsError); }, Qt::QueuedConnection);
            return;
        }
    }

    QStringList quoted;
    quoted.reserve(arguments.size());
    for (const QString &argument : arguments)
        quoted.append(Utils::quoteArgument(argument));
    start(QStringLiteral("start: %1").arg(quoted.join(QLatin1Char(' '))));
}

int ServiceProcess::state() const
{
    return m_state;
}

void ServiceProcess::start(const QString &command)
{
    // Starting lasts until the service reports an event for this name; with no channel the command
    // is dropped and the state stays Starting.
    m_state = Starting;
    if (ServiceController *channel = ServiceController::instance())
        channel->sendCommand(command);
}

void ServiceProcess::stop(const QString &command)
{
    if (ServiceController *channel = ServiceController::instance())
        channel->sendCommand(command);
}

void ServiceProcess::onProcessOutput(QString output)
{
    const ProcessEvent event = parseEvent(output);
    if (event.kind == ProcessEvent::None || event.name != m_name)
        return;

    // The current state is not consulted: an event for this name always counts.
    if (event.kind == ProcessEvent::Finished) {
        m_state = Idle;
        emit finished(static_cast<int>(event.code));
    } else if (event.code != 0) {
        m_state = Idle;
        emit error(static_cast<int>(event.code));
    } else {
        m_state = Running;
        emit started();
    }
}
