/*
 * Holds what the tunnel drivers share: the connection data, the state with its change signal, the
 * byte counters, the temporary configuration file and one account kept for the whole process.
 * prepareConfigFile() copies the template named by configTemplatePath() to a temporary file, lets
 * fillConfig() rewrite the text and writes it back, so configFilePath() gives a path only after a
 * copy was made. The free functions protocolName() and networkToolPath() sit alongside.
 */
#include "vpn/vpnclient.h"

#include "service/serviceprocess.h"
#include "utils/logger.h"
#include "utils/utils.h"

#include <QDebug>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

const QString additionalDataPlaceholder = QStringLiteral("<ADDITIONAL_DATA>");

void registerVpnClientMetaTypes()
{
    // The drivers' signals may be queued.
    ConnectionState::registerMetaTypes();
}

Account &processAccount()
{
    // A function-local static, built on first use, so every VpnClient reads and writes the same
    // account.
    static Account account;
    return account;
}

} // namespace

// Runs the registration when the code is loaded, before any client exists.
Q_CONSTRUCTOR_FUNCTION(registerVpnClientMetaTypes)

VpnClient::VpnClient(QObject *parent)
    : QObject(parent)
    , m_networkTool(new ServiceProcess(QStringLiteral("network-tool"), this))
{}

// Out of line: the owned temporary file is only forward-declared in the header.
VpnClient::~VpnClient() = default;

void VpnClient::setConnectionData(const ConnectionData &data)
{
    userName = data.userName;
    password = data.password;
    server = data.server;
    protocol = data.protocol;
    port = data.port;
    reconnectOnError = data.reconnectOnError;
    ipv6Enabled = data.ipv6Enabled;
}

bool VpnClient::supportsKillSwitch()
{
    return true;
}

void VpnClient::fillConfig(QString &config)
{
    // Leaves the template text unchanged in this class.
    Q_UNUSED(config)
}

bool VpnClient::prepareConfigFile()
{
    const QString templatePath = configTemplatePath();
    // An empty template path gives no configuration file and no log entry.
    if (templatePath.isEmpty())
        return false;

    std::unique_ptr<QTemporaryFile> copy = Utils::localTemporaryCopy(templatePath);
    // The new copy takes the place of the previous one, which is deleted with it.
    m_configFile = std::move(copy);

    if (!m_configFile || !m_configFile->open()) {
        logCritical(QStringLiteral("Config does not exist or empty!"));
        return false;
    }

    // The copy is read from the start, filled, then rewritten in place: truncated to zero length
    // and written as Latin-1.
    m_configFile->seek(0);
    QString config = QString::fromUtf8(m_configFile->readAll());
    fillConfig(config);
    const QByteArray bytes = config.toLatin1();
    m_configFile->seek(0);
    m_configFile->resize(0);
    // A half-written file (a full disk) must not reach the engine as a finished one.
    if (m_configFile->write(bytes) != bytes.size() || !m_configFile->flush()) {
        logCritical(QStringLiteral("Cannot write config file '%1': %2")
                        .arg(configFilePath(), m_configFile->errorString()));
        // After this configFilePath() returns the empty text.
        releaseConfigFile();
        return false;
    }
    return true;
}

QString VpnClient::configFilePath()
{
    if (!m_configFile)
        return QString();
    return QFileInfo(m_configFile->fileName()).absoluteFilePath();
}

Account VpnClient::currentAccount()
{
    return processAccount();
}

void VpnClient::setCurrentAccount(const Account &account)
{
    processAccount() = account;
}

void VpnClient::setState(ConnectionState::Id state, const QString &additionalData, bool critical)
{
    // A repeated state is neither logged nor signalled.
    if (state == m_state)
        return;
    Logger::logSection(objectName(), ConnectionState::logName(state));
    m_state = state;
    emit connectionStateChanged(state, additionalData, critical, additionalData);
}

ConnectionState::Id VpnClient::state() const
{
    return m_state;
}

void VpnClient::updateStatistics(const ConnectionStatistics &statistics)
{
    m_statistics = statistics;
    emit byteCountChanged(m_statistics.received, m_statistics.sent);
}

void VpnClient::insertAdditionalData(const QStringList &lines, QString &config)
{
    QString additionalData;
    // Example: {"a", "b"} gives "a\r\nb\r\n"; an empty list just removes the placeholder, and
    // every occurrence of it is replaced.
    for (const QString &line : lines)
        additionalData += line + QStringLiteral("\r\n");
    config.replace(additionalDataPlaceholder, additionalData);
}

void VpnClient::configureIpv6()
{
    // Runs the network tool with "--ipv6 enable" or "--ipv6 disable", following ipv6Enabled.
    m_networkTool->start(
        QStringList{networkToolPath(), QStringLiteral("--ipv6"),
                    ipv6Enabled ? QStringLiteral("enable") : QStringLiteral("disable")});
}

QString VpnClient::tunnelLogPath() const
{
    return tunnelLogPathFor(Logger::instance()->currentLogFilePath());
}

QString VpnClient::tunnelLogPathFor(const QString &applicationLogPath)
{
    // Only the file name carries the "-app" marker; a folder named like it stays as it is,
    // or the engine would be pointed at a folder that does not exist.
    const int nameStart = applicationLogPath.lastIndexOf(QLatin1Char('/')) + 1;
    // Example: "/logs-app/client-app.log" gives "/logs-app/client-vpn.log"; a path without '/' has
    // nameStart 0, so the whole text counts as the file name.
    QString fileName = applicationLogPath.mid(nameStart);
    fileName.replace(QStringLiteral("-app"), QStringLiteral("-vpn"));
    return applicationLogPath.left(nameStart) + fileName;
}

bool VpnClient::isEngineRunning()
{
    // The running process is matched by the executable's file name alone, not by its folder.
    return Utils::isProcessRunning(QFileInfo(executablePath()).fileName());
}

void VpnClient::releaseConfigFile()
{
    m_configFile.reset();
}

void VpnClient::logInfo(const QString &message) const
{
    qInfo().noquote() << objectName() + QStringLiteral(": ") + message;
}

void VpnClient::logWarning(const QString &message) const
{
    qWarning().noquote() << objectName() + QStringLiteral(": ") + message;
}

void VpnClient::logCritical(const QString &message) const
{
    qCritical().noquote() << objectName() + QStringLiteral(": ") + message;
}

QString protocolName(int protocol, bool lowerCase)
{
    QString name;
    // Only 0 to 3 have names; any other number gives the empty text, lowercased or not.
    switch (protocol) {
    case 0:
        name = QStringLiteral("OpenVPN (UDP)");
        break;
    case 1:
        name = QStringLiteral("OpenVPN (TCP)");
        break;
    case 2:
        name = QStringLiteral("Stealth");
        break;
    case 3:
        name = QStringLiteral("WireGuard");
        break;
    default:
        break;
    }
    return lowerCase ? name.toLower() : name;
}

QString networkToolPath()
{
    return Utils::executableName(QStringLiteral("network-tool"), true);
}
