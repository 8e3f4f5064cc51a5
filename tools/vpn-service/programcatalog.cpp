/*
 * Translates between the program names a client may use and their fixed paths under the
 * application folder, both from one built-in table. nameOfPath needs an exact string match and
 * pathOf an exact name; either returns an empty string when nothing matches, so a path outside the
 * table is never given a name.
 */
#include "programcatalog.h"

#include <utility>

namespace {

// Program name and its place relative to the application folder.
const std::pair<const char *, const char *> programs[] = {
    {"openvpn", "openvpn/bin/openvpn"},
    {"wireguard-service", "wireguard/bin/wireguard-service"},
    {"killswitch", "killswitch"},
    {"dns", "dns"},
    {"network-tool", "network-tool"},
};

} // namespace

ProgramCatalog::ProgramCatalog(const QString &applicationFolder)
    : m_folder(applicationFolder)
{
}

QString ProgramCatalog::nameOfPath(const QString &path) const
{
    for (const auto &program : programs) {
        // Only the exact string counts: with folder "/opt/app", "/opt/app/killswitch" gives
        // "killswitch", while "/opt/app//killswitch" or a link to it gives nothing.
        if (path == m_folder + QLatin1Char('/') + QLatin1String(program.second))
            return QLatin1String(program.first);
    }
    return QString();
}

QString ProgramCatalog::pathOf(const QString &name) const
{
    for (const auto &program : programs) {
        if (name == QLatin1String(program.first))
            return m_folder + QLatin1Char('/') + QLatin1String(program.second);
    }
    return QString();
}

bool ProgramCatalog::isKnownName(const QString &name)
{
    return names().contains(name);
}

// The list follows the table's order.
QStringList ProgramCatalog::names()
{
    QStringList result;
    for (const auto &program : programs)
        result.append(QLatin1String(program.first));
    return result;
}
