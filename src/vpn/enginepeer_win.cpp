/*
 * Decides on Windows whether the peer of an accepted management connection is the engine. The IPv4
 * TCP table maps the connection's two ends to the process that owns the peer's socket. That
 * process's image path must equal the openvpn executable under the application folder, compared
 * without regard to case. A failed table query, no matching established row, a process that cannot
 * be opened or a name that cannot be read all give false.
 */
#include "utils/utils.h"
#include "vpn/enginepeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTcpSocket>
#include <QVector>

// winsock2.h must come before windows.h, iphlpapi.h after both.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

namespace EnginePeer {

namespace {

// The process that owns the IPv4 TCP connection with the given ends; 0 when none.
DWORD owningProcess(const Endpoint &local, const Endpoint &remote)
{
    ULONG size = 0;
    // The first call, with no buffer, only reports in size how many bytes the table needs.
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    // The extra 1024 bytes leave room for connections opened between the two calls; a table that
    // still does not fit makes the second call fail, and the result is then 0.
    QVector<char> buffer(int(size) + 1024);
    size = ULONG(buffer.size());
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS,
                            0)
        != NO_ERROR)
        return 0;
    const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.constData());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID &row = table->table[i];
        if (row.dwState != MIB_TCP_STATE_ESTAB)
            continue;
        // The rows hold addresses and ports in network byte order, each port in the low 16 bits of
        // a DWORD, while toIPv4Address() gives host order, so both sides are compared in host
        // order.
        if (ntohl(row.dwLocalAddr) == local.address.toIPv4Address()
            && ntohs(u_short(row.dwLocalPort)) == local.port
            && ntohl(row.dwRemoteAddr) == remote.address.toIPv4Address()
            && ntohs(u_short(row.dwRemotePort)) == remote.port)
            return row.dwOwningPid;
    }
    return 0;
}

} // namespace

// On Windows the engine is the application folder's openvpn.exe, started by the service.
bool isPrivilegedPeer(const QTcpSocket &socket)
{
    const DWORD pid = owningProcess({socket.peerAddress(), socket.peerPort()},
                                    {socket.localAddress(), socket.localPort()});
    if (pid == 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return false;
    wchar_t path[MAX_PATH + 1] = {};
    // Goes in as the buffer's capacity in characters, the extra element keeping the terminating
    // zero, and comes back as the name's length, which the compare below uses.
    DWORD length = MAX_PATH;
    const bool named = QueryFullProcessImageNameW(process, 0, path, &length) != 0;
    CloseHandle(process);
    if (!named)
        return false;
    const QString expected = QDir::toNativeSeparators(
        QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn/bin/")
        + Utils::executableName(QStringLiteral("openvpn")));
    return QString::fromWCharArray(path, int(length)).compare(expected, Qt::CaseInsensitive) == 0;
}

} // namespace EnginePeer
