#include "service/servicecontroller.h"

#include "utils/utils.h"

#include <QDebug>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace {

// Set by every constructor, even with start false; a destructor clears it only when it still
// points at that same object.
ServiceController *s_instance = nullptr;

const QString initCommand = QStringLiteral("init: connection");

} // namespace

ServiceController::ServiceController(bool start, QObject *parent, int servicePort)
    : QObject(parent)
    , m_servicePort(servicePort)
{
    setObjectName(QStringLiteral("ServiceController"));
    s_instance = this;
    // Without start there is no socket and no timer, so sendCommand and transmit return early and
    // the status signals never fire.
    if (!start)
        return;

    m_reconnectTimer = new QTimer(this);
    connect(m_reconnectTimer, &QTimer::timeout, this, &ServiceController::checkConnectionTimer);
    initialize();
    m_reconnectTimer->start(m_reconnectInterval);
}

ServiceController::~ServiceController()
{
    if (s_instance == this)
        s_instance = nullptr;
}

ServiceController *ServiceController::instance()
{
    return s_instance;
}

void ServiceController::sendCommand(const QString &command)
{
    // No socket exists only when the channel was built without start; the command is dropped, not
    // queued.
    if (!m_socket)
        return;
    if (command.isEmpty()) {
        logInfo(QStringLiteral("Invalid command"));
        return;
    }
    if (m_connected && m_socket->isValid()) {
        transmit(command);
        return;
    }
    // Queued whenever the link is not marked connected or the socket is not valid; onConnected
    // sends it later.
    m_pendingCommands.append(command);
    logWarning(QStringLiteral("Socket status: '%1', last error: '%2', data will be buffered: %3")
                   .arg(Utils::boolText(m_socket->isValid()), m_socket->errorString(), command));
}

void ServiceController::sendInitConnection()
{
    transmit(initCommand);
}

void ServiceController::forceQuit()
{
    logInfo(QStringLiteral("Force quit"));
    if (m_socket)
        m_socket->disconnect();
    if (m_reconnectTimer)
        m_reconnectTimer->stop();
    if (m_initialStatusTimer)
        m_initialStatusTimer->stop();
    abortConnection();
}

void ServiceController::abortConnection()
{
    if (!m_connected)
        return;
    // Clearing the flag makes sendCommand queue from now on; the socket is aborted only when it is
    // already not valid.
    m_connected = false;
    if (m_socket && !m_socket->isValid())
        m_socket->abort();
}

void ServiceController::checkConnectionTimer()
{
    // Returns when connected or when forceQuit has stopped the timer; otherwise abort resets the
    // socket before it is opened again.
    if (!m_reconnectTimer || !m_reconnectTimer->isActive() || m_connected)
        return;
    logWarning(QStringLiteral("Reopen connection"));
    m_socket->abort();
    m_socket->open(QUrl(serviceUrl()));
}

void ServiceController::initialize()
{
    m_connected = false;

    // No origin: the service refuses handshakes that carry one, as browsers always do.
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    // Direct connections run the slots inside the socket's signal; onConnected is attached before
    // the public connected signal, so the queue is flushed before receivers of connected run.
    connect(m_socket, &QWebSocket::connected, this, &ServiceController::onConnected,
            Qt::DirectConnection);
    connect(m_socket, &QWebSocket::connected, this, &ServiceController::connected,
            Qt::DirectConnection);
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &ServiceController::onWebSocketError, Qt::DirectConnection);
    connect(m_socket, &QWebSocket::disconnected, this, &ServiceController::onConnectionLost,
            Qt::DirectConnection);

    m_initialStatusTimer = new QTimer(this);
    m_initialStatusTimer->setSingleShot(true);
    connect(m_initialStatusTimer, &QTimer::timeout, this,
            &ServiceController::sendInitialConnectionStatus);
    // If neither a connection nor an error comes within 3000 ms, this timer still reports the
    // initial status once.
    m_initialStatusTimer->start(m_reconnectInterval);

    m_socket->open(QUrl(serviceUrl()));
}

void ServiceController::onConnected()
{
    logInfo(QStringLiteral("Connected to vpn-service"));
    m_connected = true;

    // The socket lives for the whole run, so one attachment serves every reconnection.
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            &ServiceController::onTextMessageReceived,
            static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));

    // m_initSent limits the init message to the first connection of the run; reconnections skip
    // it.
    if (!m_initSent) {
        transmit(initCommand);
        m_initSent = true;
    }

    while (!m_pendingCommands.isEmpty()) {
        // Each command is removed only after it was transmitted, so commands A then B queued while
        // down go out as A, B.
        const QString command = m_pendingCommands.first();
        logInfo(QStringLiteral("Save data in buffer: ") + command);
        transmit(command);
        m_pendingCommands.removeFirst();
    }

    sendInitialConnectionStatus();
}

void ServiceController::onTextMessageReceived(QString message)
{
    // Every message of the service ends with one terminating character.
    message.chop(1);
    // Logged before the empty check; a message holding only the terminating character becomes
    // empty and is not relayed.
    logInfo(QStringLiteral("Received data: [") + message.simplified() + QStringLiteral("]"));
    if (!message.isEmpty())
        emit processOutput(message);
}

void ServiceController::onWebSocketError(QAbstractSocket::SocketError error)
{
    Q_UNUSED(error)
    logInfo(QStringLiteral("Socket error: '%1'").arg(m_socket->errorString()));
    // A failed first attempt counts as an answer too, so the initial status need not wait the full
    // 3000 ms.
    sendInitialConnectionStatus();
}

void ServiceController::sendInitialConnectionStatus()
{
    // Whichever comes first of the connection, the first socket error and the one-shot timer
    // reports; a stopped reconnect timer means the channel was given up and reports nothing.
    if (!m_reconnectTimer || !m_reconnectTimer->isActive() || m_initialStatusReported)
        return;
    m_initialStatusReported = true;
    emit initialConnectionStatusChanged();
}

void ServiceController::onConnectionLost()
{
    // A failed opening attempt also ends here; only an established link counts as lost.
    if (!m_connected)
        return;
    logCritical(QStringLiteral("Connection lost"));
    // Cleared so the reconnect timer reopens the link at its next tick and sendCommand queues in
    // the meantime.
    m_connected = false;
    if (!m_socket->isValid())
        m_socket->abort();
    emit disconnected();
}

qint64 ServiceController::transmit(const QString &command)
{
    if (!m_socket)
        return 0;
    // Start commands carry full paths; the log keeps only the file names.
    const QString shown
        = command.startsWith(QLatin1String("start")) ? Utils::commandForLog(command) : command;
    logInfo(QStringLiteral("Send data: [") + shown + QStringLiteral("]"));
    // The byte count reported by sendTextMessage; zero when there is no socket.
    return m_socket->sendTextMessage(command);
}

QString ServiceController::serviceUrl() const
{
    return QStringLiteral("ws://%1:%2").arg(QStringLiteral("127.0.0.1")).arg(m_servicePort);
}

void ServiceController::logInfo(const QString &message) const
{
    qInfo().noquote() << objectName() + QStringLiteral(": ") + message;
}

void ServiceController::logWarning(const QString &message) const
{
    qWarning().noquote() << objectName() + QStringLiteral(": ") + message;
}

void ServiceController::logCritical(const QString &message) const
{
    qCritical().noquote() << objectName() + QStringLiteral(": ") + message;
}
