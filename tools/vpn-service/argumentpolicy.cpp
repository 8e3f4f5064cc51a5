/*
 * Decides whether the service may launch a named tool with the given arguments, and fills a
 * LaunchPlan with what to run. check resets the plan to the caller's name and arguments, then
 * dispatches on the name. killswitch, dns and network-tool are judged only on argument shapes
 * through static helpers. openvpn and wireguard-service also read the client's configuration file
 * through UserFile with the client uid, then pass it to the matching configuration check. For
 * openvpn the checked content goes to a temporary copy, which takes the place of the path in the
 * plan's arguments. Every refusal returns false with a ServiceEvent code and a reason.
 */
#include "argumentpolicy.h"

#include "launchplan.h"
#include "openvpnconfigcheck.h"
#include "serviceevent.h"
#include "userfile.h"
#include "wireguardconfigcheck.h"

#include <QAbstractSocket>
#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>

namespace {

// Reads the client's configuration file at path and has check judge it. On refusal returns
// false and sets the started-event code and the reason.
bool readCheckedConfiguration(const QString &path, uint clientUid, qint64 maximumSize,
                              QString (*check)(const QByteArray &), QByteArray *content,
                              quint32 *code, QString *reason)
{
    *code = ServiceEvent::FileRefused;
    // code is preset to FileRefused, so failing to open or read reports a file problem. On an open
    // failure, the reason comes from openForReading, which gets the pointer.
    const auto file = UserFile::openForReading(path, clientUid, reason);
    if (!file)
        return false;
    // A file over maximumSize and a read error give the same reason text.
    if (!UserFile::readAll(*file, maximumSize, content)) {
        *reason = QStringLiteral("'%1' is too large or unreadable").arg(path);
        return false;
    }
    // An empty text means accepted. Any problem switches code to ConfigurationRefused and is
    // prefixed with the path.
    const QString problem = check(*content);
    if (!problem.isEmpty()) {
        *code = ServiceEvent::ConfigurationRefused;
        *reason = QStringLiteral("'%1': %2").arg(path, problem);
        return false;
    }
    return true;
}

} // namespace

ArgumentPolicy::ArgumentPolicy(uint clientUid)
    : m_clientUid(clientUid)
{
}

bool ArgumentPolicy::check(const QString &name, const QStringList &arguments, LaunchPlan *plan,
                           quint32 *code, QString *reason) const
{
    // The plan is filled first, so even a refused call leaves the name and arguments set and
    // endsWithSession false. openvpn later replaces the arguments.
    plan->name = name;
    plan->arguments = arguments;
    plan->endsWithSession = false;
    if (name == QLatin1String("openvpn"))
        return checkOpenVpn(arguments, plan, code, reason);
    if (name == QLatin1String("wireguard-service"))
        return checkWireGuard(arguments, plan, code, reason);

    // An unknown name matches no branch, stays unaccepted and is refused with ArgumentsRefused.
    bool accepted = false;
    if (name == QLatin1String("killswitch"))
        accepted = checkKillSwitch(arguments);
    else if (name == QLatin1String("dns"))
        accepted = checkDns(arguments);
    else if (name == QLatin1String("network-tool"))
        accepted = checkNetworkTool(arguments);
    if (!accepted) {
        *code = ServiceEvent::ArgumentsRefused;
        *reason = QStringLiteral("arguments not allowed for %1").arg(name);
    }
    return accepted;
}

bool ArgumentPolicy::checkOpenVpn(const QStringList &arguments, LaunchPlan *plan, quint32 *code,
                                  QString *reason) const
{
    *code = ServiceEvent::ArgumentsRefused;
    QString configPath;
    QString logPath;
    // seen records only option words, never their values, so a repeated --config or any other
    // option is refused. passed collects the management options that are forwarded unchanged.
    QStringList seen;
    QStringList passed;
    for (int index = 0; index < arguments.size(); ++index) {
        const QString &option = arguments.at(index);
        if (seen.contains(option)) {
            *reason = QStringLiteral("option %1 given twice").arg(option);
            return false;
        }
        seen.append(option);
        const int remaining = arguments.size() - index - 1;
        if (option == QLatin1String("--config") && remaining >= 1) {
            configPath = arguments.at(++index);
        } else if (option == QLatin1String("--log-append") && remaining >= 1) {
            logPath = arguments.at(++index);
        } else if (option == QLatin1String("--management") && remaining >= 2) {
            const QString &address = arguments.at(index + 1);
            const QString &port = arguments.at(index + 2);
            if (address != QLatin1String("127.0.0.1") || !isPort(port)) {
                *reason = QStringLiteral("--management is allowed only on 127.0.0.1 and a port");
                return false;
            }
            passed << option << address << port;
            index += 2;
        } else if (option == QLatin1String("--management-query-passwords")
                   || option == QLatin1String("--management-client")) {
            passed << option;
        } else {
            *reason = QStringLiteral("option '%1' is not allowed for openvpn").arg(option);
            return false;
        }
    }
    // An empty --config value is refused here too.
    if (configPath.isEmpty()) {
        *reason = QStringLiteral("openvpn needs --config");
        return false;
    }

    QByteArray content;
    if (!readCheckedConfiguration(configPath, m_clientUid, OpenVpnConfigCheck::maximumSize,
                                  OpenVpnConfigCheck::check, &content, code, reason))
        return false;

    // OpenVPN runs the checked copy, so a change of the client's file after the check has no effect.
    auto copy = std::make_shared<QTemporaryFile>(QDir::tempPath()
                                                 + QStringLiteral("/vpn-service-XXXXXX.ovpn"));
    // The size comparison catches a short write. flush puts the bytes in the file before openvpn
    // opens it by name.
    if (!copy->open() || copy->write(content) != content.size() || !copy->flush()) {
        *reason = QStringLiteral("cannot write the checked copy of '%1'").arg(configPath);
        return false;
    }
    // The plan shares ownership of the copy. QTemporaryFile deletes its file when destroyed, so
    // the copy exists as long as some holder keeps it.
    plan->configuration = copy;

    if (!logPath.isEmpty()) {
        // Written by the service on OpenVPN's behalf: OpenVPN would follow a link planted there.
        auto log = UserFile::openForAppending(logPath, m_clientUid, reason);
        // On failure the reason comes from openForAppending.
        if (!log)
            return false;
        // The log path itself is never passed to openvpn. The service holds the opened file in
        // plan->output.
        plan->output = std::move(log);
    }

    plan->arguments = QStringList{QStringLiteral("--config"), copy->fileName()} + passed;
    plan->endsWithSession = true;
    return true;
}

bool ArgumentPolicy::checkWireGuard(const QStringList &arguments, LaunchPlan *plan, quint32 *code,
                                    QString *reason) const
{
    const bool add = arguments.size() == 4 && arguments.at(0) == QLatin1String("--add")
                     && arguments.at(2) == QLatin1String("--port") && isPort(arguments.at(3));
    const bool remove = arguments.size() == 2 && arguments.at(0) == QLatin1String("--remove");
    if (!add && !remove) {
        *code = ServiceEvent::ArgumentsRefused;
        *reason = QStringLiteral("arguments not allowed for wireguard-service");
        return false;
    }
    QByteArray content;
    if (!readCheckedConfiguration(arguments.at(1), m_clientUid, WireGuardConfigCheck::maximumSize,
                                  WireGuardConfigCheck::check, &content, code, reason))
        return false;
    // The client's arguments stay as set in check. Only add marks the launch as ending with the
    // session.
    plan->endsWithSession = add;
    return true;
}

bool ArgumentPolicy::checkKillSwitch(const QStringList &arguments)
{
    // disable passes only as exactly "disable all".
    if (arguments == QStringList{QStringLiteral("disable"), QStringLiteral("all")})
        return true;
    if (arguments.size() < 3 || arguments.size() > 4 || arguments.at(0) != QLatin1String("enable")
        || arguments.at(1) != QLatin1String("all") || !isIpAddress(arguments.at(2)))
        return false;
    // Three words pass. A fourth word passes only if it is empty or "local".
    return arguments.size() == 3 || arguments.at(3).isEmpty()
           || arguments.at(3) == QLatin1String("local");
}

bool ArgumentPolicy::checkDns(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return false;
    const QString &mode = arguments.first();
    // reset passes only with no further word.
    if (mode == QLatin1String("reset"))
        return arguments.size() == 1;
    if (mode != QLatin1String("vpn") && mode != QLatin1String("user"))
        return false;
    // vpn and user accept zero or more entries, and every entry must be well formed.
    for (int index = 1; index < arguments.size(); ++index) {
        if (!isDnsEntry(arguments.at(index)))
            return false;
    }
    return true;
}

bool ArgumentPolicy::checkNetworkTool(const QStringList &arguments)
{
    return arguments.size() == 2 && arguments.at(0) == QLatin1String("--ipv6")
           && (arguments.at(1) == QLatin1String("enable") || arguments.at(1) == QLatin1String("disable"));
}

bool ArgumentPolicy::isIpv4Address(const QString &text)
{
    // Each octet is 0..255 with no leading zero, so "01" and "256" fail.
    static const QRegularExpression dotted(QStringLiteral(
        "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$"));
    return dotted.match(text).hasMatch();
}

bool ArgumentPolicy::isIpAddress(const QString &text)
{
    if (isIpv4Address(text))
        return true;
    static const QRegularExpression ipv6Characters(QStringLiteral("^[0-9A-Fa-f:.]{2,45}$"));
    QHostAddress address;
    return ipv6Characters.match(text).hasMatch() && text.contains(QLatin1Char(':'))
           && address.setAddress(text)
           && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool ArgumentPolicy::isInterfaceName(const QString &text)
{
    // Linux interface names: at most 15 characters; no '/', ':', white space; not "." or "..".
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,14}$"));
    // The pattern allows 1 to 15 characters and starts with a letter, digit or underscore.
    // "abcdefghijklmnop" has 16 and fails, and "../etc" fails on the slash.
    return name.match(text).hasMatch() && text != QLatin1String(".") && text != QLatin1String("..");
}

bool ArgumentPolicy::isPort(const QString &text)
{
    // At most 5 digits with no leading zero, then at most 65535, so 0, 65536 and 99999 fail.
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,4}$"));
    return digits.match(text).hasMatch() && text.toInt() <= 65535;
}

bool ArgumentPolicy::isDnsEntry(const QString &text)
{
    // interface@address,address,... where any address may be empty
    const int at = text.indexOf(QLatin1Char('@'));
    // The text is split at the first '@'. A missing '@' or a bad interface name refuses the entry.
    if (at < 0 || !isInterfaceName(text.left(at)))
        return false;
    // split keeps empty parts, so "eth1@," yields two empty servers, both allowed. Any further '@'
    // ends up in a server and fails the address check.
    const QStringList addresses = text.mid(at + 1).split(QLatin1Char(','));
    for (const QString &address : addresses) {
        if (!address.isEmpty() && !isIpAddress(address))
            return false;
    }
    return true;
}
