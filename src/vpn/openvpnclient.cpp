/*
 * Drives one OpenVPN tunnel at a time. startTunnel checks the server and the executable, then
 * either starts a stunnel (protocol 2), whose success report calls startEngine, or calls
 * startEngine at once; startEngine writes the configuration, opens the management listener and
 * asks the service to start the engine. Lines from the listener are reassembled and dispatched to
 * the greeting, credential, push, address, state and byte-count handlers. m_engineRun lets only
 * the end of a run whose start the service reported reach handleEngineEnd, which reports
 * Disconnected and, when allowed, Reconnecting. stopTunnel and the destructor share
 * stopEngineAndReport.
 */
#include "vpn/openvpnclient.h"

#include "app/debugmode.h"
#include "service/vpnprocess.h"
#include "utils/logger.h"
#include "utils/utils.h"
#include "vpn/connectionstatistics.h"
#include "vpn/enginepeer.h"
#include "vpn/openvpnmanagement.h"
#include "vpn/stunnel.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

namespace {

// How long the timer started on EXITING,SIGTERM waits for the finished event before the engine is
// killed and its end is taken anyway.
constexpr int exitWaitMs = 3000;
// Longer than any line OpenVPN writes; a peer that never ends its line is not buffered forever.
constexpr int longestManagementLine = 1024 * 1024;

} // namespace

OpenVpnClient::OpenVpnClient(QObject *parent)
    : OpenVpnClient(Setup(), parent)
{}

// With an empty application folder the stunnel is made with its own default executable; otherwise
// its executable lies under the given folder, with the default start time limit.
OpenVpnClient::OpenVpnClient(const Setup &setup, QObject *parent)
    : VpnClient(parent)
    , m_managementPort(setup.managementPort)
    , m_applicationFolder(setup.applicationFolder)
    , m_process(new VpnProcess(m_processName, this))
    , m_exitWaitTimer(new QTimer(this))
    , m_stunnel(setup.applicationFolder.isEmpty()
                    ? new Stunnel(this)
                    : new Stunnel(setup.applicationFolder + QStringLiteral("/stunnel/bin/")
                                      + Utils::executableName(QStringLiteral("stunnel")),
                                  Stunnel::defaultStartTimeLimitMs, this))
    , m_listener(new TcpServer(this))
{
    setObjectName(QStringLiteral("OpenVpnClient"));

    // The engine asks its management peer for the user's password: serve nobody else.
    m_listener->setPeerCheck(setup.peerCheck ? setup.peerCheck : EnginePeer::isPrivilegedPeer);

    // Single-shot: each EXITING line restarts the one wait, and handleEngineEnd stops it.
    m_exitWaitTimer->setSingleShot(true);
    connect(m_exitWaitTimer, &QTimer::timeout, this,
            &OpenVpnClient::openVpnStateSigTermHandlerTimerEvent);
    connect(m_process, &ServiceProcess::started, this, &OpenVpnClient::onOpenVpnProcessStarted);
    connect(m_process, &ServiceProcess::finished, this, &OpenVpnClient::onOpenVpnProcessFinished);
    // A start that the service refused ends the attempt like an engine that ended at once.
    connect(m_process, &ServiceProcess::error, this, [this](int code) {
        logCritical(QStringLiteral("The service could not start the engine, code %1").arg(code));
        // Only a start this driver sent is ended; an error while no start is on its way leaves the
        // state as it is.
        if (m_engineRun == EngineRun::StartSent)
            handleEngineEnd(code);
    });
    connect(m_listener, &TcpServer::readyRead, this,
            &OpenVpnClient::onReadyReadDataFromManagementInterface);
    connect(m_stunnel, &Stunnel::started, this, &OpenVpnClient::onStunnelStarted);
}

OpenVpnClient::~OpenVpnClient()
{
    // Set first so that an engine end taken from here on reports no state, and with
    // reconnectOnError cleared the stop never leads to Reconnecting.
    m_destroying = true;
    reconnectOnError = false;
    // A start already on its way is ended too: nobody would be left to stop that engine.
    if (m_process->state() != ServiceProcess::Idle) {
        m_stopRequested = true;
        stopEngineAndReport();
    }
}

bool OpenVpnClient::startTunnel()
{
    // An exit wait left from an earlier run would otherwise fire during this one and kill the new
    // engine.
    m_exitWaitTimer->stop();
    m_additionalText.clear();
    // Ends any earlier engine and stunnel first; this sets m_stopRequested, which startEngine
    // clears again once the new run begins.
    stopTunnel();

    if (server.isEmpty()) {
        m_additionalText = tr("OpenVPN server is empty!");
        logCritical(m_additionalText);
        setState(ConnectionState::Error, m_additionalText, false);
        return false;
    }
    // The server goes into a configuration line; anything but an address could add lines.
    if (!OpenVpnManagement::isValidServerAddress(server)) {
        m_additionalText = tr("OpenVPN server '%1' is not a valid address").arg(server);
        logCritical(m_additionalText);
        setState(ConnectionState::Error, m_additionalText, false);
        return false;
    }
    const QString executable = executablePath();
    if (!QFile::exists(executable)) {
        m_additionalText = tr("OpenVPN executable '%1' does not exists").arg(executable);
        logCritical(m_additionalText);
        setState(ConnectionState::Error, m_additionalText, false);
        return false;
    }

    // Protocol 2 returns true at once; success or failure arrives later through onStunnelStarted.
    if (protocol == 2) {
        // The engine starts once the stunnel reported success.
        m_stunnelPending = true;
        m_stunnel->start(server);
        return true;
    }
    startEngine();
    return true;
}

bool OpenVpnClient::stopTunnel()
{
    // Marks the coming end as asked for, so handleEngineEnd does not reconnect; clearing
    // m_stunnelPending makes a later stunnel report start no engine.
    m_stopRequested = true;
    m_stunnelPending = false;
    stopEngineAndReport();
    return true;
}

QString OpenVpnClient::processName()
{
    return m_processName;
}

QString OpenVpnClient::configTemplatePath()
{
    // Protocols 0 and 1 share one template whose placeholders fillConfig fills; any other value
    // gives an empty path.
    switch (protocol) {
    case 0:
    case 1:
        return QStringLiteral(":/resources/config/general.ovpn");
    case 2:
        return QStringLiteral(":/resources/config/stunnel.ovpn");
    default:
        logCritical(QStringLiteral("Unknown protocol"));
        return QString();
    }
}

void OpenVpnClient::fillConfig(QString &config)
{
    // Changes nothing for protocol 2; the additional lines depend on protocol, IPv6 and debug
    // mode.
    OpenVpnManagement::fillServerPlaceholders(config, server, protocol, port);
    insertAdditionalData(
        OpenVpnManagement::additionalConfigLines(protocol, ipv6Enabled, debugMode()), config);
}

QString OpenVpnClient::executablePath()
{
    // The folder, then /openvpn/bin/, then the name Utils::executableName gives for openvpn: the
    // same path isPrivilegedPeer expects on Windows.
    return applicationFolder()
           + QStringLiteral("/%1/bin/%2").arg(processName(), Utils::executableName(processName()));
}

void OpenVpnClient::openVpnStateSigTermHandlerTimerEvent()
{
    logInfo(QStringLiteral("Timeout while waiting for notification from openvpn process.."));
    // The engine announced its exit but no finished event came within exitWaitMs: a process still
    // running is killed, and the end is taken with code 0, so it is not reported as a crash.
    const bool running = isEngineRunning();
    logInfo(
        QStringLiteral("Checking if openvpn process is running: %1").arg(Utils::boolText(running)));
    if (running)
        killEngine();
    handleEngineEnd(0);
}

void OpenVpnClient::onOpenVpnProcessStarted()
{
    // A started event while no start of this driver is on its way is ignored.
    if (m_engineRun == EngineRun::StartSent)
        m_engineRun = EngineRun::Running;
}

void OpenVpnClient::onOpenVpnProcessFinished(int exitCode)
{
    // The service names its events by program only. An end before this driver's engine was
    // reported started is the end of an earlier engine (of a driver that was replaced): taking
    // it would end this attempt and delete the configuration the service is about to read.
    if (m_engineRun != EngineRun::Running && state() != ConnectionState::Disconnected) {
        logInfo(QStringLiteral("Process finished with code: %1; not the engine of this attempt")
                    .arg(exitCode));
        return;
    }
    handleEngineEnd(exitCode);
}

void OpenVpnClient::handleEngineEnd(int exitCode)
{
    // Reset before the early returns below, so the run is over even when no state is reported.
    m_engineRun = EngineRun::None;
    releaseConfigFile();
    m_exitWaitTimer->stop();
    m_partialLine.clear();

    if (state() == ConnectionState::Disconnected) {
        logInfo(QStringLiteral("Already in disconnected state"));
        return;
    }
    if (m_destroying)
        return;

    logInfo(QStringLiteral("Process finished with code: %1").arg(exitCode));
    // Any non-zero code replaces the text with CrashExit; code 0 keeps whatever text an earlier
    // error left, such as wrong credentials.
    if (exitCode != 0)
        m_additionalText = QStringLiteral("CrashExit");
    setState(ConnectionState::Disconnected, m_additionalText, false);

    // startTunnel, stopTunnel and the destructor set m_stopRequested, so only an end the driver
    // did not ask for leads to Reconnecting.
    if (!m_stopRequested && reconnectOnError) {
        logInfo(QStringLiteral("Reconnecting..."));
        setState(ConnectionState::Reconnecting, QString(), true);
    }
}

void OpenVpnClient::onReadyReadDataFromManagementInterface()
{
    for (;;) {
        // The loop treats an empty chunk as the end of what is buffered, and a chunk without a
        // line feed as the start of a line still arriving.
        const QString chunk = m_listener->readLine();
        if (chunk.isEmpty())
            break;
        // A line may arrive in pieces: it is handled once its line feed is there.
        if (!chunk.endsWith(QLatin1Char('\n'))) {
            m_partialLine += chunk;
            // Past longestManagementLine characters the gathered piece is dropped, so the rest of
            // that line, once its line feed arrives, is handled as a line of its own.
            if (m_partialLine.size() > longestManagementLine) {
                logWarning(QStringLiteral("Management line too long, dropped"));
                m_partialLine.clear();
            }
            break;
        }
        // simplified() removes the line feed and any carriage return and collapses runs of white
        // space; a line left empty is skipped.
        const QString line = (m_partialLine + chunk).simplified();
        m_partialLine.clear();
        if (!line.isEmpty())
            handleManagementLine(line);
    }
}

void OpenVpnClient::onStunnelStarted(bool success)
{
    // Only the first report of the start that is still wanted counts: a stop came first, or
    // the engine runs already.
    const bool pending = m_stunnelPending;
    m_stunnelPending = false;
    if (success) {
        if (pending)
            startEngine();
        return;
    }
    logCritical(QStringLiteral("Critical error, can't start Stealth mode properly"));
    if (!pending)
        return;
    // Bad host, TLS failure, time limit: no engine can start, and without a report the attempt
    // would wait forever.
    m_additionalText = tr("Critical error, can't start Stealth mode properly");
    setState(ConnectionState::Error, m_additionalText, false);
}

void OpenVpnClient::startEngine()
{
    // Nothing is started, and no state is set here, when the configuration file cannot be made.
    if (!prepareConfigFile())
        return;
    configureIpv6();
    // The new run begins with no stop asked for, no assigned address and no leftover piece of a
    // line, so handleAssignIp takes the first ASSIGN_IP of this run.
    m_stopRequested = false;
    m_assignedAddress.clear();
    m_partialLine.clear();

    const QString logPath = tunnelLogPath();
    const QStringList arguments{executablePath(),
                                QStringLiteral("--config"),
                                configFilePath(),
                                QStringLiteral("--management"),
                                m_managementAddress,
                                QString::number(m_managementPort),
                                QStringLiteral("--management-query-passwords"),
                                QStringLiteral("--management-client"),
                                QStringLiteral("--log-append"),
                                logPath};

    // An existing log gets a separator line before this run's lines are appended; a missing one is
    // created empty first.
    if (!logPath.isEmpty()) {
        if (QFile::exists(logPath))
            appendSeparatorLine(logPath);
        else
            Utils::createEmptyFile(logPath);
    }

    // The engine would hand its control channel to whoever holds the port and wait for it
    // forever: no engine without our own listener.
    if (!m_listener->startListening(m_managementAddress, m_managementPort)) {
        // The configuration just written is released again, since no engine will read it.
        releaseConfigFile();
        m_additionalText = tr("OpenVPN management port %1 is not available").arg(m_managementPort);
        logCritical(m_additionalText);
        setState(ConnectionState::Error, m_additionalText, false);
        return;
    }
    setState(ConnectionState::Connecting, QString(), false);
    // Set before the start request: onOpenVpnProcessStarted and the error handler act only on a
    // run in this state.
    m_engineRun = EngineRun::StartSent;
    m_process->start(arguments);
}

void OpenVpnClient::stopEngineAndReport()
{
    // The process query is the slow part: asked only when an engine may be running.
    const int processState = m_process->state();
    // Both the service's state and isEngineRunning must say the engine is up. SIGTERM over the
    // management connection lets the engine end by itself; with no connection, or when nothing was
    // written, it is killed.
    if ((processState == ServiceProcess::Starting || processState == ServiceProcess::Running)
        && isEngineRunning()) {
        qint64 written = 0;
        if (m_listener->isConnected()) {
            written = writeCommand(QByteArrayLiteral("signal SIGTERM\r\n"));
            logInfo(QStringLiteral("Send TERM signal, status: ") + Utils::boolText(written > 0));
        }
        if (written <= 0)
            killEngine();
    }
    // The stunnel is stopped only while protocol is 2.
    if (protocol == 2)
        m_stunnel->stop();

    const ConnectionState::Id current = state();
    // Disconnecting is reported once; a driver already ending, ended or reconnecting keeps its
    // state.
    if (current != ConnectionState::Disconnecting && current != ConnectionState::Disconnected
        && current != ConnectionState::Reconnecting)
        setState(ConnectionState::Disconnecting, QString(), false);
}

void OpenVpnClient::killEngine()
{
    m_process->killAll();
}

void OpenVpnClient::handleManagementLine(const QString &line)
{
    if (debugMode())
        logInfo(QStringLiteral("[Extended log: %1]").arg(line));
    // Byte counts come every second once turned on, so they are left out of the management log.
    if (!line.contains(QLatin1String(">BYTECOUNT")))
        logManagement(line);

    // done marks a line fully handled; every other line is still checked for a byte count.
    bool done = false;
    // The greeting turns on the engine's state and log notifications, which bring the >STATE lines
    // handled below.
    if (OpenVpnManagement::isGreeting(line)) {
        writeCommand(QByteArrayLiteral("state on\n"));
        logManagement(QStringLiteral("Send 'state on'"));
        writeCommand(QByteArrayLiteral("log on\n"));
        logManagement(QStringLiteral("Send 'log on'"));
    } else if (line.startsWith(QLatin1String(">PASSWORD:Need 'Auth' username/password"))) {
        sendCredentials();
    } else if (line.startsWith(QLatin1String("SUCCESS: 'Auth' username entered"))) {
        writeCommand(OpenVpnManagement::passwordCommand(password));
        logManagement(QStringLiteral("Sent password: ***"));
    } else if (line.startsWith(QLatin1String(">PASSWORD:Verification Failed"))) {
        reportWrongCredentials();
    } else if (line.contains(QLatin1String("PUSH_REPLY"))) {
        done = handlePushReply(line);
    } else if (handleAssignIp(line)) {
        done = true;
    } else if (line.startsWith(QLatin1String(">STATE"))) {
        done = handleStateLine(line);
    }

    if (!done)
        handleByteCount(line);
}

bool OpenVpnClient::handlePushReply(const QString &line)
{
    OpenVpnManagement::PushedDns dns = OpenVpnManagement::pushedDnsServers(line);
    if (!dns.ipv4.isEmpty() && !dns.ipv6.isEmpty()) {
        if (!ipv6Enabled)
            dns.ipv6.clear();
        emit dnsServerAddressesPushed(dns.ipv4, dns.ipv6);
    }
    // Always true, so a PUSH_REPLY line is never checked for a byte count.
    return true;
}

bool OpenVpnClient::handleAssignIp(const QString &line)
{
    // Only the first usable address of a run is taken; once it is set, later lines fall through to
    // the >STATE handling.
    if (!m_assignedAddress.isEmpty() || !OpenVpnManagement::isAssignIpLine(line))
        return false;
    const OpenVpnManagement::AssignedAddress assigned = OpenVpnManagement::assignedAddress(line);
    // A malformed line may still give an address: without a closing ",,,," the rest of the line is
    // the address, and it is used when it parses.
    if (!assigned.wellFormed)
        logWarning(QStringLiteral("Cannot parse ASSIGN_IP line"));
    if (assigned.address.isEmpty())
        return false;
    m_assignedAddress = assigned.address;
    emit assignedInternalIp(m_assignedAddress);
    return true;
}

bool OpenVpnClient::handleStateLine(const QString &line)
{
    if (line.contains(m_connectedMarker)) {
        // Byte counts are asked for only once the tunnel is up, every second from then on.
        writeCommand(QByteArrayLiteral("bytecount 1\n"));
        logManagement(QStringLiteral("Send 'bytecount'"));
        setState(ConnectionState::Connected, QString(), false);
        return true;
    }
    if (line.contains(m_exitingMarker)) {
        logInfo(QStringLiteral("OpenVPN process is exiting, waiting for notification.."));
        // If no finished event follows within exitWaitMs, openVpnStateSigTermHandlerTimerEvent
        // ends the run.
        m_exitWaitTimer->start(exitWaitMs);
        return true;
    }
    return false;
}

void OpenVpnClient::handleByteCount(const QString &line)
{
    if (!line.contains(QLatin1String(">BYTECOUNT:")))
        return;
    const OpenVpnManagement::ByteCount count = OpenVpnManagement::byteCount(line);
    // A line whose counts lack a second field is logged and dropped, leaving the statistics as
    // they were.
    if (!count.valid) {
        logWarning(QStringLiteral("Cannot parse BYTECOUNT line: ") + line);
        return;
    }
    updateStatistics(ConnectionStatistics(count.received, count.sent));
}

void OpenVpnClient::sendCredentials()
{
    // A line break would end the command early and make the rest a command of its own.
    if (!OpenVpnManagement::isSendable(userName) || !OpenVpnManagement::isSendable(password)) {
        logCritical(QStringLiteral("User name or password holds a line break; not sent"));
        // A credential that cannot be sent is reported like a wrong one: a critical Error and no
        // reconnection.
        reportWrongCredentials();
        return;
    }
    writeCommand(OpenVpnManagement::usernameCommand(userName));
    logManagement(QStringLiteral("Sent username: ") + userName);
}

void OpenVpnClient::reportWrongCredentials()
{
    m_additionalText = tr("Error: Wrong Username/Password");
    logCritical(m_additionalText);
    // Cleared so that the end of this engine run leads to no Reconnecting.
    reconnectOnError = false;
    setState(ConnectionState::Error, m_additionalText, true);
}

qint64 OpenVpnClient::writeCommand(const QByteArray &command)
{
    return m_listener->write(command.constData());
}

void OpenVpnClient::logManagement(const QString &message) const
{
    logInfo(m_managementLogPrefix + message);
}

QString OpenVpnClient::applicationFolder() const
{
    // An empty folder from Setup means the running program's folder.
    return m_applicationFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                         : m_applicationFolder;
}
