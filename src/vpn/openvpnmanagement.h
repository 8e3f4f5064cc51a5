#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The text side of OpenVPN's management interface as the OpenVPN driver speaks it: the
// commands it writes and the parsers of the lines it reads. Pure functions, no I/O.
namespace OpenVpnManagement {

// The engine's greeting, ">INFO:OpenVPN Management Interface Version N ...". OpenVPN 2.4 and
// 2.5 announce version 3, 2.6 announces 5; the driver speaks only commands that every one of
// them knows, so any version number is accepted.
bool isGreeting(const QString &line);

// Backslashes doubled, then every double quote preceded by a backslash: the form OpenVPN's
// command parser reads back between double quotes.
QString escapeQuoted(const QString &text);

// False for a credential that a management command line cannot carry (a line break or NUL
// would end the command early and turn the rest into commands of its own).
bool isSendable(const QString &credential);

// "username 'Auth' NAME\n". A name that OpenVPN would split or cut (white space, quotes,
// backslashes, a leading comment character, empty) goes between double quotes, escaped.
QByteArray usernameCommand(const QString &userName);
// "password 'Auth' \"ESCAPED\"\n".
QByteArray passwordCommand(const QString &password);

struct PushedDns
{
    QString ipv4; // last valid IPv4 address among the "dhcp-option DNS" options; empty if none
    QString ipv6; // likewise for IPv6
};
// The DNS servers of a line holding a PUSH_REPLY (the engine logs the server's reply). The
// line must contain "PUSH_REPLY".
PushedDns pushedDnsServers(const QString &line);

// Whether the assigned-address rule looks at the line: an ASSIGN_IP state line of the engine
// itself, not the copy of it inside a log line of the management interface.
bool isAssignIpLine(const QString &line);

struct AssignedAddress
{
    QString address; // the tunnel address; empty when the line gives no valid one
    bool wellFormed; // false when ",,,," is missing or the text is no address: worth a warning
};
// The tunnel address of an ASSIGN_IP state line: the text after the first ",," and before the
// next ",,,," (all the rest when there is none), taken when it is a valid host address.
AssignedAddress assignedAddress(const QString &line);

struct ByteCount
{
    quint64 received = 0;
    quint64 sent = 0;
    bool valid = false; // false for a line without two comma-separated pieces
};
// The counters after the last ">BYTECOUNT:" of the line; a piece that is no number reads 0.
ByteCount byteCount(const QString &line);

// The lines that take the place of "<ADDITIONAL_DATA>" in a template, in order.
QStringList additionalConfigLines(int protocol, bool ipv6Enabled, bool debug);

// Whether a server text may stand in a configuration line: an IP address or a host name
// (letters, digits, '-', '_' and dots). Anything else could add lines of its own.
bool isValidServerAddress(const QString &server);

// Replaces the server, port and protocol placeholders of the general template (protocols 0
// and 1; any other protocol leaves the text unchanged).
void fillServerPlaceholders(QString &config, const QString &server, int protocol, quint16 port);

} // namespace OpenVpnManagement
