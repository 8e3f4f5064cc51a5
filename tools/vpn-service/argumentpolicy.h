#pragma once

#include <QString>
#include <QStringList>

struct LaunchPlan;

// The arguments each known program may be given, checked as data, and the files they name
// checked against the client's user. An accepted command becomes a LaunchPlan.
//   openvpn            --config FILE, --management 127.0.0.1 PORT, --management-query-passwords,
//                      --management-client, --log-append FILE (each at most once, --config needed)
//   wireguard-service  --add FILE --port PORT | --remove FILE
//   killswitch         enable all ADDRESS [local|""] | disable all
//   dns                vpn ENTRY... | user ENTRY... | reset    (ENTRY: interface@address,...)
//   network-tool       --ipv6 enable|disable
class ArgumentPolicy
{
public:
    explicit ArgumentPolicy(uint clientUid);

    // arguments are those after the program path. On refusal returns false and sets the
    // started-event code and the reason.
    bool check(const QString &name, const QStringList &arguments, LaunchPlan *plan, quint32 *code,
               QString *reason) const;

    static bool isIpv4Address(const QString &text);
    static bool isIpAddress(const QString &text);
    static bool isInterfaceName(const QString &text);
    static bool isPort(const QString &text);
    static bool isDnsEntry(const QString &text);

private:
    bool checkOpenVpn(const QStringList &arguments, LaunchPlan *plan, quint32 *code, QString *reason) const;
    bool checkWireGuard(const QStringList &arguments, LaunchPlan *plan, quint32 *code, QString *reason) const;
    static bool checkKillSwitch(const QStringList &arguments);
    static bool checkDns(const QStringList &arguments);
    static bool checkNetworkTool(const QStringList &arguments);

    uint m_clientUid;
};
