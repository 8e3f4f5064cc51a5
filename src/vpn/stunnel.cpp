/*
 * Runs stunnel as a child process for one server at a time and turns its output into a started or
 * failed result. start() writes the configuration from the resource template, launches the program
 * with the configuration path as its only argument and arms a timer; success is seen when the
 * merged output shows the marker, and the configuration file is then removed. Every failure goes
 * through reportFailure(), which acts only while m_waiting is set, stops the process and emits
 * started(false). stop() kills the process and waits for it, with m_stopping set so that the
 * resulting finished signal is ignored.
 */
#include "vpn/stunnel.h"

#include "utils/utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>

namespace {

const QByteArray successMarker = QByteArrayLiteral("Configuration successful");

QString templatePath()
{
    return QStringLiteral(":/resources/config/stunnel.conf");
}

// The server goes into a configuration line: only a host name or an IP address may, so a
// server entry can never add a directive of its own (stunnel can run programs).
bool isValidServer(const QString &server)
{
    if (Utils::isIpv4Address(server) || Utils::isIpv6Address(server))
        return true;
    // Labels of letters and digits with inner hyphens, joined by dots, 253 characters at most, an
    // optional final dot: "vpn-1.example.com" matches, "a b" and "-host" do not.
    static const QRegularExpression hostName(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*\\.?$"));
    return hostName.match(server).hasMatch();
}

} // namespace

Stunnel::Stunnel(QObject *parent)
    : Stunnel(QString(), defaultStartTimeLimitMs, parent)
{}

Stunnel::Stunnel(const QString &program, int startTimeLimitMs, QObject *parent)
    : QObject(parent)
    , m_process(new QProcess(this))
    , m_startTimer(new QTimer(this))
    , m_program(program)
    , m_startTimeLimitMs(startTimeLimitMs)
{
    setObjectName(QStringLiteral("Stunnel"));

    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyRead, this, &Stunnel::onReadyRead);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &Stunnel::onFinished);
    // Queued: a launch failure may be signalled from inside QProcess::start().
    connect(m_process, &QProcess::errorOccurred, this, &Stunnel::onErrorOccurred,
            Qt::QueuedConnection);

    m_startTimer->setSingleShot(true);
    connect(m_startTimer, &QTimer::timeout, this, &Stunnel::onStartTimeout);
}

Stunnel::~Stunnel()
{
    stop();
}

QString Stunnel::defaultProgram()
{
    return Utils::executableName(QStringLiteral("stunnel/bin/stunnel"), true);
}

QString Stunnel::configurationPath()
{
    const QString folder = Utils::sharedDataFolder();
    if (folder.isEmpty())
        return {};
    return QDir::toNativeSeparators(folder + QStringLiteral("/stunnel.conf"));
}

bool Stunnel::start(const QString &server)
{
    // Ending any earlier run first also removes its configuration file and stops its timer.
    stop();

    // The number lets the queued failure report below see that a newer start has taken its place,
    // so it stays silent.
    const quint64 attempt = ++m_attempt;
    m_waiting = true;
    m_succeeded = false;
    m_carry.clear();

    if (!writeConfiguration(server)) {
        // Reported from the event loop, as every other outcome of a start.
        QTimer::singleShot(0, this, [this, attempt] {
            if (attempt == m_attempt)
                reportFailure(QStringLiteral("No stunnel configuration, not started"));
        });
        return false;
    }

    const QString program = m_program.isEmpty() ? defaultProgram() : m_program;
    m_process->start(program, {m_configPath}, QIODevice::ReadWrite);
    logInfo(QStringLiteral("Process started with args: '%1', '%2'").arg(program, m_configPath));
    // A launch failure arrives later through the queued onErrorOccurred(), whose reportFailure()
    // call also stops this timer.
    m_startTimer->start(m_startTimeLimitMs);
    return true;
}

void Stunnel::stop()
{
    m_waiting = false;
    m_startTimer->stop();

    // m_stopping hides the finished signal that waitForFinished() delivers for the kill, so stop()
    // itself never leads to finished() or started(false).
    if (m_process->state() != QProcess::NotRunning) {
        logInfo(QStringLiteral("Stop process"));
        m_stopping = true;
        m_process->kill();
        // Bounded: QProcess::close() alone would wait without a limit.
        if (m_process->waitForFinished(stopWaitMs))
            m_process->close();
        else
            logWarning(QStringLiteral("Process did not end within %1 ms").arg(stopWaitMs));
        m_stopping = false;
    }
    removeConfiguration();
}

void Stunnel::onReadyRead()
{
    // The marker is searched across chunk borders: the tail of the last chunk is kept.
    const QByteArray text = m_carry + m_process->readAll();
    // Example with the 24-character marker: keep is 23; if a chunk ends in "Configuration succ",
    // those bytes stay in m_carry and the next chunk "essful" completes the match.
    const int at = text.lastIndexOf(successMarker);
    const int keep = successMarker.size() - 1;
    if (at < 0) {
        m_carry = text.right(keep);
        return;
    }
    // Only the text after the match is carried on, so the same marker is not found a second time.
    m_carry = text.mid(at + successMarker.size()).right(keep);

    logInfo(QString::fromLatin1(successMarker));
    // stunnel has read the configuration by now, so the file is not left on disk.
    removeConfiguration();
    m_waiting = false;
    m_succeeded = true;
    m_startTimer->stop();
    emit started(true);
}

void Stunnel::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    logInfo(QStringLiteral("Process finished with exit code '%1' and status '%2'")
                .arg(exitCode)
                .arg(static_cast<int>(exitStatus)));
    if (m_stopping)
        return;
    // Before success an exit is a failed start; after it, an end on its own, reported once through
    // finished().
    if (m_waiting) {
        reportFailure(QStringLiteral("stunnel ended before its configuration succeeded"));
        return;
    }
    if (m_succeeded) {
        m_succeeded = false;
        emit finished();
    }
}

void Stunnel::onErrorOccurred(QProcess::ProcessError error)
{
    // Only a launch failure ends a start without a finished signal; for every other error
    // the finished signal follows, or the process still runs.
    if (error != QProcess::FailedToStart || m_process->state() != QProcess::NotRunning)
        return;
    reportFailure(QStringLiteral("Can't start stunnel: %1").arg(m_process->errorString()));
}

void Stunnel::onStartTimeout()
{
    reportFailure(QStringLiteral("No '%1' within %2 ms")
                      .arg(QString::fromLatin1(successMarker))
                      .arg(m_startTimeLimitMs));
}

void Stunnel::reportFailure(const QString &reason)
{
    // Only the first outcome of a start is reported; later timeouts, exits or queued reports find
    // m_waiting cleared.
    if (!m_waiting)
        return;
    logWarning(reason);
    stop(); // clears m_waiting
    emit started(false);
}

bool Stunnel::writeConfiguration(const QString &server)
{
    QFile templateFile(templatePath());
    if (!templateFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        logWarning(QStringLiteral("Can't open stunnel resource file!"));
        return false;
    }
    QString text = QString::fromUtf8(templateFile.readAll());

    // An invalid server stops here, before any file is written, so none is left to remove.
    if (!isValidServer(server)) {
        logWarning(QStringLiteral("Server is neither a host name nor an IP address"));
        return false;
    }
    text.replace(QStringLiteral("<HOSTNAME>"), server);
    // The advanced-options placeholder is always emptied.
    text.replace(QStringLiteral("<ADVANCED_OPTIONS>"), QString());

    m_configPath = configurationPath();
    if (m_configPath.isEmpty())
        return false;
    Utils::ensureFolder(QFileInfo(m_configPath).absolutePath());
    // An earlier file at the same path is removed before the new one is written.
    QFile::remove(m_configPath);
    QFile file(m_configPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        logWarning(QStringLiteral("Can't open stunnel file for writing!"));
        return false;
    }
    QTextStream stream(&file);
    stream << text;
    stream.flush();
    file.close();
    // An empty file counts as a failure to write.
    return QFileInfo(m_configPath).size() > 0;
}

void Stunnel::removeConfiguration()
{
    // The path is cleared every time, so a second call, e.g. stop() after success already removed
    // the file, does nothing.
    if (!m_configPath.isEmpty() && QFile::exists(m_configPath))
        QFile::remove(m_configPath);
    m_configPath.clear();
}

void Stunnel::logInfo(const QString &message) const
{
    qInfo().noquote() << objectName() + QStringLiteral(": ") + message;
}

void Stunnel::logWarning(const QString &message) const
{
    qWarning().noquote() << objectName() + QStringLiteral(": ") + message;
}
