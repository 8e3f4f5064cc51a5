/*
 * Scans a WireGuard configuration line by line and returns the first reason to refuse it, or an
 * empty string when it passes.
 */
#include "wireguardconfigcheck.h"

#include <QList>

QString WireGuardConfigCheck::check(const QByteArray &config)
{
    if (config.size() > maximumSize)
        return QStringLiteral("configuration larger than %1 bytes").arg(maximumSize);
    if (config.contains('\0'))
        return QStringLiteral("configuration contains a NUL byte");
    const QList<QByteArray> refused = {"preup", "postup", "predown", "postdown", "saveconfig"};
    const QList<QByteArray> lines = config.split('\n');
    for (int index = 0; index < lines.size(); ++index) {
        QByteArray line = lines.at(index);
        // Text after '#' is cut first, so '# PostUp = x' is not refused.
        const int comment = line.indexOf('#');
        if (comment >= 0)
            line.truncate(comment);
        const int equals = line.indexOf('=');
        if (equals < 0)
            continue;
        // Keys are trimmed and lowercased, so ' PostUp =' becomes 'postup'; lines without '=',
        // such as section headers, were skipped above.
        const QByteArray key = line.left(equals).trimmed().toLower();
        if (refused.contains(key))
            return QStringLiteral("line %1: key '%2' is not allowed")
                .arg(index + 1)
                .arg(QString::fromLatin1(key));
    }
    return QString();
}
