// libFuzzer target for the line handling of OpenVPN's management interface: the parsers of the
// engine's PUSH_REPLY, ASSIGN_IP and BYTECOUNT lines, and the escaping of credentials into
// commands.
//
// The input is one line as UTF-8. Credential commands are read back the way OpenVPN's command
// parser reads them; a sendable credential must come back as exactly one parameter, unchanged.
#include "utils/utils.h"
#include "fuzzsupport.h"
#include "vpn/openvpnmanagement.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace {

// OpenVPN's parse_line: white space separates parameters, '#' or ';' at the start of a
// parameter ends the line, "..." may hold white space and backslash escapes, '...' is literal,
// and outside single quotes a backslash makes the next character literal.
QList<QByteArray> openVpnParameters(const QByteArray &line)
{
    enum State { Initial, Unquoted, Quoted, SingleQuoted, Done };
    QList<QByteArray> parameters;
    QByteArray parameter;
    State state = Initial;
    bool backslash = false;
    const auto isBlank = [](char c) { return c == '\0' || std::isspace(uchar(c)); };
    for (int i = 0; i <= line.size(); ++i) {
        const char c = i < line.size() ? line.at(i) : '\0';
        if (!backslash && c == '\\' && state != SingleQuoted) {
            backslash = true;
        } else {
            if (state == Initial) {
                if (!isBlank(c)) {
                    if (c == ';' || c == '#')
                        break;
                    if (!backslash && c == '"') {
                        state = Quoted;
                    } else if (!backslash && c == '\'') {
                        state = SingleQuoted;
                    } else {
                        parameter.append(c);
                        state = Unquoted;
                    }
                }
            } else if (state == Unquoted) {
                if (!backslash && isBlank(c))
                    state = Done;
                else
                    parameter.append(c);
            } else if (state == Quoted) {
                if (!backslash && c == '"')
                    state = Done;
                else
                    parameter.append(c);
            } else if (state == SingleQuoted) {
                if (c == '\'')
                    state = Done;
                else
                    parameter.append(c);
            }
            if (state == Done) {
                parameters.append(parameter);
                parameter.clear();
                state = Initial;
            }
            backslash = false;
        }
        if (c == '\0')
            break;
    }
    if (state != Initial)
        parameters.append(QByteArray("<unterminated>"));
    return parameters;
}

void checkCommand(const QByteArray &command, const QByteArray &name, const QString &value)
{
    fuzzCheck(command.endsWith('\n'));
    const QList<QByteArray> parameters = openVpnParameters(command.chopped(1));
    fuzzCheck(parameters.size() == 3);
    fuzzCheck(parameters.at(0) == name);
    fuzzCheck(parameters.at(1) == "Auth");
    fuzzCheck(parameters.at(2) == value.toUtf8());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));

    OpenVpnManagement::isGreeting(line);

    const OpenVpnManagement::PushedDns dns = OpenVpnManagement::pushedDnsServers(line);
    fuzzCheck(dns.ipv4.isEmpty() || Utils::isIpv4Address(dns.ipv4));
    fuzzCheck(dns.ipv6.isEmpty() || Utils::isIpv6Address(dns.ipv6));

    OpenVpnManagement::isAssignIpLine(line);
    const OpenVpnManagement::AssignedAddress assigned = OpenVpnManagement::assignedAddress(line);
    fuzzCheck(assigned.address.isEmpty() || !QHostAddress(assigned.address).isNull());

    const OpenVpnManagement::ByteCount counts = OpenVpnManagement::byteCount(line);
    fuzzCheck(counts.valid || (counts.received == 0 && counts.sent == 0));

    OpenVpnManagement::isValidServerAddress(line);

    if (OpenVpnManagement::isSendable(line)) {
        checkCommand(OpenVpnManagement::usernameCommand(line), "username", line);
        checkCommand(OpenVpnManagement::passwordCommand(line), "password", line);
    } else {
        fuzzCheck(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))
              || line.contains(QChar(0)));
    }
    return 0;
}
