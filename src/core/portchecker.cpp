#include "core/portchecker.h"

#include "core/tcpconnection.h"

#include <QDebug>
#include <QStringList>
#include <QTimer>

PortChecker::PortChecker(const QString &host, const QList<ushort> &ports, int timeLimitSeconds)
    : m_timer(new QTimer(this))
    , m_timeLimitSeconds(timeLimitSeconds)
{
    setObjectName(QStringLiteral("PortChecker"));

    QStringList texts;
    for (const ushort port : ports) {
        auto probe = std::make_unique<TcpConnection>(host, port);
        // Queued: the report reaches this checker from the event loop, never from inside the
        // socket's own signal, so the probes (and this checker) may be deleted in reaction.
        connect(probe.get(), &TcpConnection::portIsAvailable, this, &PortChecker::onPortIsAvailable,
                Qt::QueuedConnection);
        m_probes.push_back(std::move(probe));
        texts.append(QString::number(port));
    }
    m_portsText = texts.join(QStringLiteral(", "));

    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &PortChecker::onTimeout);
}

PortChecker::~PortChecker() = default;

void PortChecker::start(bool stopAfterFirst)
{
    m_stopAfterFirst = stopAfterFirst;
    m_found = false;

    qInfo().noquote() << objectName() + QStringLiteral(": Checking: ") + m_portsText;

    for (const auto &probe : m_probes)
        probe->start();

    m_timer->start(m_timeLimitSeconds * 1000);
}

void PortChecker::onPortIsAvailable(ushort port)
{
    if (m_stopAfterFirst && m_found)
        return;

    qInfo().noquote() << objectName() + QStringLiteral(": Port '%1' is available").arg(port);

    // Settle the state before announcing the port: a receiver may delete this checker.
    m_timer->stop();
    m_found = true;
    if (m_stopAfterFirst)
        m_probes.clear(); // aborts the attempts still running and closes the test connection

    emit portIsAvailable(port);
}

void PortChecker::onTimeout()
{
    if (m_found)
        return;

    qInfo().noquote() << objectName() + QStringLiteral(": Timeout");
    emit timeout();
}
