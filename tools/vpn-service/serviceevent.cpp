/*
 * Builds the event lines sent to the client through one formatter that passes the name through
 * safeName, so an unacceptable name becomes an empty last field instead of text that could add
 * fields or lines.
 */
#include "serviceevent.h"

#include <QRegularExpression>

namespace {

const QChar terminator = QLatin1Char('\n');

QString event(const char *prefix, qint64 processId, quint32 code, const QString &name)
{
    // Example: started(4321, 0, "openvpn") gives "started: 4321,0,openvpn" followed by a line
    // feed.
    return QStringLiteral("%1 %2,%3,%4")
        .arg(QLatin1String(prefix))
        .arg(processId)
        .arg(code)
        .arg(ServiceEvent::safeName(name))
        + terminator;
}

} // namespace

QString ServiceEvent::started(qint64 processId, quint32 code, const QString &name)
{
    return event("started:", processId, code, name);
}

QString ServiceEvent::finished(qint64 processId, quint32 code, const QString &name)
{
    return event("finished:", processId, code, name);
}

QString ServiceEvent::safeName(const QString &name)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return allowed.match(name).hasMatch() ? name : QString();
}

QString ServiceEvent::nameOfProgramPath(const QString &path)
{
    // lastIndexOf gives -1 when there is no separator, so mid(0) keeps the whole text; both '/'
    // and '\\' folders are removed, e.g. "/opt/app/openvpn.exe" becomes "openvpn.exe" and then
    // "openvpn".
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    name = name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Requiring dot > 0 keeps a name that begins with a dot, such as ".x", whole instead of
    // emptying it.
    if (dot > 0)
        name.truncate(dot);
    return safeName(name);
}
