/*
 * Reads and writes the text of OpenVPN's management protocol and configuration for the client
 * driver. It recognizes the greeting and ASSIGN_IP lines, takes DNS servers, the assigned address
 * and byte counts out of notification lines, and builds username and password commands with
 * quoting. It also makes the extra configuration lines and fills the server placeholders of a
 * template. The functions keep no state apart from their static patterns and strings.
 */
#include "vpn/openvpnmanagement.h"

#include "utils/utils.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace OpenVpnManagement {

bool isGreeting(const QString &line)
{
    static const QRegularExpression greeting(
        QStringLiteral(">INFO:OpenVPN Management Interface Version [0-9]+"));
    return greeting.match(line).hasMatch();
}

QString escapeQuoted(const QString &text)
{
    QString escaped = text;
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again: a"b becomes a\"b, and a\b becomes a\\b.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return escaped;
}

bool isSendable(const QString &credential)
{
    // A line feed, carriage return or NUL would end or cut a management command.
    return !credential.contains(QLatin1Char('\n')) && !credential.contains(QLatin1Char('\r'))
           && !credential.contains(QChar(0));
}

QByteArray usernameCommand(const QString &userName)
{
    // OpenVPN splits its command line at white space, reads quotes and backslashes, and drops
    // everything from a token that starts with '#' or ';'.
    static const QRegularExpression special(QStringLiteral("[\\s\"'\\\\]|^[#;]"));
    // An empty name is quoted too, so the command still has its third token: username 'Auth' "".
    const bool quote = userName.isEmpty() || special.match(userName).hasMatch();
    const QString name
        = quote ? QLatin1Char('"') + escapeQuoted(userName) + QLatin1Char('"') : userName;
    return QStringLiteral("username 'Auth' %1\n").arg(name).toUtf8();
}

QByteArray passwordCommand(const QString &password)
{
    // The password is always quoted, whatever it contains.
    return QStringLiteral("password 'Auth' \"%1\"\n").arg(escapeQuoted(password)).toUtf8();
}

PushedDns pushedDnsServers(const QString &line)
{
    static const QString marker = QStringLiteral("PUSH_REPLY");
    static const QString dnsOption = QStringLiteral("dhcp-option DNS");

    PushedDns result;
    const int start = line.indexOf(marker);
    if (start < 0)
        return result;
    // Everything after the marker, without a closing quote, is split at commas; of several DNS
    // options of one address family, the last one wins.
    QString options = line.mid(start + marker.size()).simplified();
    if (options.endsWith(QLatin1Char('\'')))
        options.chop(1);

    const QStringList pieces = options.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        if (!piece.startsWith(dnsOption))
            continue;
        const QString address = piece.mid(dnsOption.size()).simplified();
        if (Utils::isIpv4Address(address))
            result.ipv4 = address;
        else if (Utils::isIpv6Address(address))
            result.ipv6 = address;
    }
    return result;
}

bool isAssignIpLine(const QString &line)
{
    // MANAGEMENT lines never count, even when they mention ASSIGN_IP and >STATE.
    return line.contains(QLatin1String("ASSIGN_IP")) && line.contains(QLatin1String(">STATE"))
           && !line.contains(QLatin1String("MANAGEMENT"));
}

AssignedAddress assignedAddress(const QString &line)
{
    AssignedAddress result{QString(), true};
    const int start = line.indexOf(QLatin1String(",,"));
    if (start < 0) {
        result.wellFormed = false;
        return result;
    }
    const QString rest = line.mid(start + 2);
    const int end = rest.indexOf(QLatin1String(",,,,"));
    if (end < 0)
        result.wellFormed = false;
    const QString address = end < 0 ? rest : rest.left(end);

    const QHostAddress host(address);
    if (host.isNull()) {
        result.wellFormed = false;
        return result;
    }
    result.address = address;
    return result;
}

ByteCount byteCount(const QString &line)
{
    static const QString marker = QStringLiteral(">BYTECOUNT:");
    ByteCount result;
    // The last marker counts, so a line carrying two counts gives the later one; an unreadable
    // number reads as 0 while valid still becomes true.
    const int start = line.lastIndexOf(marker);
    if (start < 0)
        return result;
    const QStringList pieces = line.mid(start + marker.size()).split(QLatin1Char(','));
    if (pieces.size() < 2)
        return result;
    result.received = pieces.at(0).trimmed().toULongLong();
    result.sent = pieces.at(1).trimmed().toULongLong();
    result.valid = true;
    return result;
}

QStringList additionalConfigLines(int protocol, bool ipv6Enabled, bool debug)
{
    // verb is 6 in debug mode and 3 otherwise; protocol 0 (UDP) also gets the replay settings.
    QStringList lines{QStringLiteral("verb %1").arg(debug ? 6 : 3), QStringLiteral("register-dns"),
                      QStringLiteral("dhcp-renew"), QStringLiteral("block-outside-dns")};
    if (protocol == 0)
        lines << QStringLiteral("mute-replay-warnings") << QStringLiteral("replay-window 256");
    if (!ipv6Enabled) {
        // With IPv6 off, the IPv6 settings the server pushes are ignored.
        lines << QStringLiteral("pull-filter ignore ifconfig-ipv6")
              << QStringLiteral("pull-filter ignore route-ipv6")
              << QStringLiteral("pull-filter ignore 'redirect-gateway ipv6'");
    }
    return lines;
}

bool isValidServerAddress(const QString &server)
{
    static const QRegularExpression hostName(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_][A-Za-z0-9_.-]{0,252}")));
    return !QHostAddress(server).isNull() || hostName.match(server).hasMatch();
}

void fillServerPlaceholders(QString &config, const QString &server, int protocol, quint16 port)
{
    // Any protocol but 0 or 1 leaves the configuration unchanged.
    if (protocol != 0 && protocol != 1)
        return;
    config.replace(QLatin1String("<SERVER>"), server);
    config.replace(QLatin1String("<PROTOCOL>"),
                   protocol == 0 ? QStringLiteral("udp") : QStringLiteral("tcp"));
    config.replace(QLatin1String("<PORT>"), QString::number(port));
}

} // namespace OpenVpnManagement
