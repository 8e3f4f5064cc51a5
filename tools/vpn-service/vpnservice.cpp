#include "vpnservice.h"

#include "argumentpolicy.h"
#include "launchplan.h"
#include "loopbackpeer.h"
#include "processtable.h"
#include "servicecommand.h"
#include "serviceevent.h"
#include "servicelog.h"
#include "trustedpath.h"

#include <QDebug>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

VpnService::VpnService(const QString &applicationFolder, quint16 port, QObject *parent)
    : QObject(parent)
    , m_catalog(applicationFolder)
    , m_port(port)
    , m_server(new QWebSocketServer(QStringLiteral("vpn-service"), QWebSocketServer::NonSecureMode, this))
    , m_processes(new ProcessTable(this))
{
    setObjectName(QStringLiteral("VpnService"));
    // At most four handshaken connections wait to be taken, and a handshake must complete within
    // 10000 ms.
    m_server->setMaxPendingConnections(4);
    m_server->setHandshakeTimeout(10000);
    connect(m_server, &QWebSocketServer::originAuthenticationRequired, this,
            &VpnService::onOriginAuthenticationRequired);
    connect(m_server, &QWebSocketServer::newConnection, this, &VpnService::onNewConnection);
    connect(m_processes, &ProcessTable::processStarted, this, &VpnService::onProcessStarted);
    connect(m_processes, &ProcessTable::processFinished, this, &VpnService::onProcessFinished);
}

VpnService::~VpnService() = default;

bool VpnService::listen()
{
    // Listening on the loopback address only, so other hosts cannot reach the service.
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        qCritical().noquote() << objectName() + QStringLiteral(": Cannot listen on 127.0.0.1:%1: %2")
                                                    .arg(m_port)
                                                    .arg(m_server->errorString());
        return false;
    }
    qInfo().noquote() << objectName()
                             + QStringLiteral(": Listening on 127.0.0.1:%1, application folder '%2'")
                                   .arg(m_port)
                                   .arg(m_catalog.applicationFolder());
    return true;
}

void VpnService::shutdown()
{
    qInfo().noquote() << objectName() + QStringLiteral(": Shutting down");
    m_server->close();
    if (m_client) {
        // Disconnecting first keeps onClientDisconnected from handling this socket again when
        // close emits disconnected.
        m_client->disconnect(this);
        m_client->close(QWebSocketProtocol::CloseCodeGoingAway);
        m_client->deleteLater();
        m_client = nullptr;
    }
    m_processes->terminateAll(ProcessTable::stopGraceMs);
}

void VpnService::onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator)
{
    // Browsers always send an Origin; the client never does.
    if (!authenticator->origin().isEmpty()) {
        qWarning().noquote() << objectName() + QStringLiteral(": Refused handshake with Origin '%1'")
                                                   .arg(ServiceLog::excerpt(authenticator->origin()));
        // A handshake without an Origin leaves the authenticator untouched, so it stays allowed.
        authenticator->setAllowed(false);
    }
}

void VpnService::onNewConnection()
{
    // Loops because several connections may be pending when the signal fires.
    while (m_server->hasPendingConnections()) {
        QWebSocket *socket = m_server->nextPendingConnection();
        const QString peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        const QByteArray host = socket->request().rawHeader("Host");
        // Only this exact text is accepted; with port 8080, a Host of "localhost:8080" is refused
        // just like a foreign name.
        const QByteArray expectedHost = QByteArrayLiteral("127.0.0.1:") + QByteArray::number(m_port);
        uint uid = 0;
        // Order of checks: Host first, then the single-client rule, then the user lookup; uid is
        // only used once userOf has succeeded.
        if (host != expectedHost) {
            refuseConnection(socket, QStringLiteral("client %1 sent Host '%2'")
                                         .arg(peer, ServiceLog::excerpt(QString::fromLatin1(host))));
        } else if (m_client) {
            refuseConnection(socket, QStringLiteral("client %1: another client is connected").arg(peer));
        } else if (!LoopbackPeer::userOf(socket->peerAddress(), socket->peerPort(),
                                         socket->localAddress(), socket->localPort(), &uid)) {
            refuseConnection(socket, QStringLiteral("client %1: its user cannot be determined").arg(peer));
        } else {
            m_client = socket;
            m_clientUid = uid;
            // The size limits are set before the message slots are connected, so an oversized
            // message is never delivered to onTextMessageReceived.
            socket->setMaxAllowedIncomingFrameSize(maximumMessageSize);
            socket->setMaxAllowedIncomingMessageSize(maximumMessageSize);
            connect(socket, &QWebSocket::textMessageReceived, this, &VpnService::onTextMessageReceived);
            connect(socket, &QWebSocket::binaryMessageReceived, this, &VpnService::onBinaryMessageReceived);
            connect(socket, &QWebSocket::disconnected, this, &VpnService::onClientDisconnected);
            qInfo().noquote() << objectName()
                                     + QStringLiteral(": Client connected from %1, user %2").arg(peer).arg(uid);
        }
    }
}

void VpnService::refuseConnection(QWebSocket *socket, const QString &reason)
{
    qWarning().noquote() << objectName() + QStringLiteral(": Refused connection: ") + reason;
    // A refused socket gets only this ClientRefused event with process id 0 and an empty name.
    const QString event = ServiceEvent::started(0, ServiceEvent::ClientRefused, QString());
    socket->sendTextMessage(event);
    qInfo().noquote() << objectName() + QStringLiteral(": Send: [") + event.trimmed() + QLatin1Char(']');
    // The socket is deleted only after the close handshake ends, so the event and the close frame
    // can still go out.
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
}

void VpnService::onClientDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    // Ignores any socket that is not the current client.
    if (!socket || socket != m_client)
        return;
    qInfo().noquote() << objectName() + QStringLiteral(": Client disconnected");
    m_client = nullptr;
    socket->disconnect(this);
    socket->deleteLater();
}

void VpnService::onBinaryMessageReceived(const QByteArray &message)
{
    qInfo().noquote() << objectName() + QStringLiteral(": Received binary message of %1 bytes").arg(message.size());
    // Binary messages never carry a program, so the refusal names none.
    refuse(ServiceEvent::MalformedCommand, QString(), QStringLiteral("binary messages are not commands"));
}

void VpnService::onTextMessageReceived(const QString &message)
{
    qInfo().noquote() << objectName() + QStringLiteral(": Received: [") + ServiceLog::excerpt(message)
                             + QLatin1Char(']');
    const ServiceCommand command = ServiceCommand::parse(message);
    switch (command.kind()) {
    case ServiceCommand::Kind::Invalid:
        // For a text whose first argument could not be read the path is empty, and so is the name
        // in the event.
        refuse(ServiceEvent::MalformedCommand, ServiceEvent::nameOfProgramPath(command.programPath()),
               QStringLiteral("malformed command: ") + command.error());
        break;
    case ServiceCommand::Kind::Init: {
        // Raising the session makes every later event of an older run unsent; the count of ended
        // runs is only logged.
        ++m_session;
        const int ended = m_processes->endEnginesBefore(m_session);
        qInfo().noquote() << objectName()
                                 + QStringLiteral(": New client session %1, ending %2 leftover run(s)")
                                       .arg(m_session)
                                       .arg(ended);
        break;
    }
    case ServiceCommand::Kind::Start:
        startProgram(command);
        break;
    case ServiceCommand::Kind::Stop:
    case ServiceCommand::Kind::Kill:
        endProcesses(command);
        break;
    }
}

void VpnService::startProgram(const ServiceCommand &command)
{
    const QString &path = command.programPath();
    // Only an exact match names a program; the catalog's own path, not the client's text, then
    // becomes the program to run.
    const QString name = m_catalog.nameOfPath(path);
    if (name.isEmpty()) {
        refuse(ServiceEvent::ProgramNotAllowed, ServiceEvent::nameOfProgramPath(path),
               QStringLiteral("'%1' is not a program of the application folder").arg(ServiceLog::excerpt(path)));
        return;
    }
    LaunchPlan plan;
    plan.program = m_catalog.pathOf(name);
    // Checked at every start, so a program file or folder changed after the service started is
    // still caught.
    const QString untrusted = TrustedPath::checkProgram(plan.program);
    if (!untrusted.isEmpty()) {
        refuse(ServiceEvent::ProgramNotTrusted, name, QStringLiteral("'%1': %2").arg(plan.program, untrusted));
        return;
    }
    // The order of checks decides the code sent: an unknown path gets ProgramNotAllowed even when
    // the limit is reached.
    if (m_processes->runningCount() >= ProcessTable::maximumRunning) {
        refuse(ServiceEvent::TooManyProcesses, name,
               QStringLiteral("%1 programs are running already").arg(ProcessTable::maximumRunning));
        return;
    }
    quint32 code = 0;
    QString reason;
    // mid(1) drops the program path, so the policy sees only the program's arguments; on refusal
    // it sets code and reason, on success it fills plan.
    if (!ArgumentPolicy(m_clientUid).check(name, command.arguments().mid(1), &plan, &code, &reason)) {
        refuse(code, name, reason);
        return;
    }
    // The running or failed event arrives later through onProcessStarted, tagged with the session
    // passed here.
    m_processes->start(plan, m_session);
}

void VpnService::endProcesses(const ServiceCommand &command)
{
    const QString &name = command.processName();
    // Checked before ProcessTable is asked; safeName keeps an unacceptable name out of the event.
    if (!ProgramCatalog::isKnownName(name)) {
        refuse(ServiceEvent::UnknownProcessName, ServiceEvent::safeName(name),
               QStringLiteral("'%1' is not a program of the service").arg(ServiceLog::excerpt(name)));
        return;
    }
    const bool kill = command.kind() == ServiceCommand::Kind::Kill;
    const int count = kill ? m_processes->kill(name) : m_processes->stop(name);
    // When nothing matched, only the log records it; the client gets no event.
    if (count == 0)
        qInfo().noquote() << objectName() + QStringLiteral(": No running %1 to %2").arg(name, kill ? QStringLiteral("kill") : QStringLiteral("stop"));
}

void VpnService::refuse(quint32 code, const QString &name, const QString &reason)
{
    qWarning().noquote() << objectName() + QStringLiteral(": Refused (code %1): ").arg(code) + reason;
    // Tagged with the current session, so a refusal always reaches a connected client.
    send(ServiceEvent::started(0, code, name), m_session);
}

void VpnService::onProcessStarted(qint64 processId, quint32 code, const QString &name, int session)
{
    send(ServiceEvent::started(processId, code, name), session);
}

void VpnService::onProcessFinished(qint64 processId, quint32 code, const QString &name, int session)
{
    send(ServiceEvent::finished(processId, code, name), session);
}

void VpnService::send(const QString &event, int session)
{
    const QString shown = event.trimmed();
    // Example: a run started in session 2 that finishes after an init raised the session to 3 is
    // only logged as "earlier session".
    if (!m_client || session != m_session) {
        qInfo().noquote() << objectName() + QStringLiteral(": Not sent (%1): [")
                                                .arg(m_client ? QStringLiteral("earlier session")
                                                              : QStringLiteral("no client"))
                                 + shown + QLatin1Char(']');
        return;
    }
    qInfo().noquote() << objectName() + QStringLiteral(": Send: [") + shown + QLatin1Char(']');
    m_client->sendTextMessage(event);
}
