/*
 * Server is either a real server row or a country row made by makeCountryRow, and the free
 * functions filter, group, look up and mark favorites over a Servers list. A favorite id can be a
 * two-letter country code, an IPv4 address or a host name, and each kind is matched against a
 * different field. groupByCountry, countryNames and serversOfCountry all compare codes lower-cased
 * through countryCodes.
 */
#include "api/server.h"

#include "api/countrynames.h"
#include "utils/utils.h"

#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace {

// A two-letter id marks only a country row with exactly that code, not the servers in that
// country. An IPv4 id is compared with ip, and anything else must be a valid host name equal to
// name.
bool favoriteIdMatches(const QString &id, const Server &server)
{
    if (id.size() == 2)
        return server.isCountry && server.countryCode == id;
    if (Utils::isIpv4Address(id))
        return id == server.ip;
    return isHostName(id) && id == server.name;
}

void registerServerMetaTypes()
{
    Server::registerMetaTypes();
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerServerMetaTypes)

Server::Server(const QString &serverId, const QString &code, const QString &serverCity,
               const QString &hostName, const QString &address, qint32 serverCapacity,
               float serverLoad)
    : city(serverCity)
    , countryCode(code)
    , ip(address)
    , name(hostName)
    , id(serverId)
    , load(serverLoad)
    , capacity(serverCapacity)
{
    // Without a code the pattern would be a lone blank and strip every blank of the city.
    if (!countryCode.isEmpty())
        city.remove(countryCode + QLatin1Char(' '), Qt::CaseSensitive);
}

// Each call gives a fresh braced UUID as id, so two rows for the same country never compare equal
// under operator==.
Server Server::makeCountryRow(const QString &countryCode, const QString &title)
{
    Server row;
    row.isCountry = true;
    row.countryCode = countryCode;
    row.id = QUuid::createUuid().toString(QUuid::WithBraces);
    if (!title.isEmpty()) {
        row.name = title;
        row.hasTitle = true;
    }
    return row;
}

void Server::registerMetaTypes()
{
    qRegisterMetaType<Server>("Server");
    qRegisterMetaType<Servers>("Servers");
}

// A default Server() fails this test, which is how findByIp's "not found" result is told apart
// from a real server.
bool Server::isValid() const
{
    if (isCountry)
        return !countryCode.isEmpty() || !id.isEmpty();
    return !city.isEmpty() || !countryCode.isEmpty() || !ip.isEmpty() || !name.isEmpty()
           || !id.isEmpty() || capacity != 0;
}

QString Server::label() const
{
    return isCountry ? countryCode : placeText();
}

QString Server::placeText() const
{
    // For example, code "de" and city "Berlin" give "de, Berlin".
    return QStringLiteral("%1, %2").arg(countryCode, city);
}

QString Server::title() const
{
    return hasTitle ? name : countryName(countryCode);
}

// The match is a case-insensitive substring test on the title, city or host name, and an empty
// phrase matches every row.
bool Server::matches(const QString &phrase) const
{
    if (phrase.isEmpty())
        return true;
    const QString lowerPhrase = phrase.toLower();
    return title().toLower().contains(lowerPhrase) || city.toLower().contains(lowerPhrase)
           || name.toLower().contains(lowerPhrase);
}

// load is left out, so two servers that differ only in load are equal.
bool Server::operator==(const Server &other) const
{
    return city == other.city && countryCode == other.countryCode && ip == other.ip
           && name == other.name && id == other.id && isCountry == other.isCountry
           && favorite == other.favorite && hasTitle == other.hasTitle
           && capacity == other.capacity;
}

// Codes are lower-cased before duplicates are removed, so "DE" and "de" count as one country. A
// server with no code adds the empty code, which sorts first.
QStringList countryCodes(const Servers &servers)
{
    QStringList codes;
    codes.reserve(servers.size());
    for (const Server &server : servers)
        codes.append(server.countryCode.toLower());
    codes.removeDuplicates();
    codes.sort(Qt::CaseSensitive);
    return codes;
}

QStringList countryNames(const Servers &servers)
{
    QStringList names;
    for (const QString &code : countryCodes(servers))
        names.append(countryName(code));
    // Unknown codes all give the empty name.
    names.removeDuplicates();
    names.sort(Qt::CaseSensitive);
    return names;
}

Servers serversOfCountry(const Servers &servers, const QString &code)
{
    const QString lowerCode = code.toLower();
    Servers result;
    for (const Server &server : servers) {
        if (server.countryCode.toLower() == lowerCode)
            result.append(server);
    }
    return result;
}

// Groups come out in ascending code order, and within each group servers are ordered by city.
Servers groupByCountry(const Servers &servers)
{
    Servers result;
    result.reserve(servers.size());
    for (const QString &code : countryCodes(servers)) {
        Servers group = serversOfCountry(servers, code);
        // QString's operator< compares UTF-16 code units: no locale, case-sensitive.
        std::sort(group.begin(), group.end(),
                  [](const Server &a, const Server &b) { return a.city < b.city; });
        result.append(group);
    }
    return result;
}

Server findByIp(const Servers &servers, const QString &address)
{
    for (const Server &server : servers) {
        if (server.ip == address)
            return server;
    }
    return Server();
}

// A text that names no server comes back unchanged, so an address passed in is returned as it is.
QString ipOfName(const Servers &servers, const QString &text)
{
    for (const Server &server : servers) {
        if (server.name == text)
            return server.ip;
    }
    return text;
}

// Only an IPv4 address that belongs to a listed server is turned into that server's name. Any
// other text is returned unchanged.
QString serverKey(const Servers &servers, const QString &address)
{
    if (Utils::isIpv4Address(address)) {
        const Server server = findByIp(servers, address);
        if (server.isValid())
            return server.name;
    }
    return address;
}

QStringList addressesOf(const Servers &servers)
{
    QStringList addresses;
    addresses.reserve(servers.size());
    for (const Server &server : servers)
        addresses.append(server.ip);
    return addresses;
}

// A non-IPv4 text does nothing, and every server sharing that address gets the same flag.
void setFavoriteByIp(Servers &servers, const QString &address, bool on)
{
    if (!Utils::isIpv4Address(address))
        return;
    for (Server &server : servers) {
        if (server.ip == address)
            server.favorite = on;
    }
}

// Every flag is rewritten, so a server matched by none of the ids loses a favorite it had.
void applyFavorites(Servers &servers, const QStringList &favoriteIds)
{
    for (Server &server : servers) {
        server.favorite
            = std::any_of(favoriteIds.cbegin(), favoriteIds.cend(),
                          [&server](const QString &id) { return favoriteIdMatches(id, server); });
    }
}

bool isCountryCode(const QString &text)
{
    return text.size() == 2;
}

// Two-letter texts are refused so they stay country codes, the same length rule isCountryCode and
// favoriteIdMatches use.
bool isHostName(const QString &text)
{
    // QUrl takes an empty host as valid; an empty text names no host.
    if (text.isEmpty() || text.size() == 2)
        return false;
    QUrl url;
    url.setHost(text, QUrl::StrictMode);
    return url.isValid();
}

bool isUuidText(const QString &text)
{
    return !QUuid(text).isNull();
}

// Only the exact text "0.00" counts as unavailable, so "0" or "0.0" count as available.
bool isAvailableLoad(const QString &text)
{
    return text != QLatin1String("0.00");
}

// With address A, place P and vpn true, the result is "VPN location in 'P' (A)", and without vpn
// the prefix is dropped.
QString locationText(const QString &address, const QString &place, bool vpn)
{
    return QStringLiteral("%1location in '%2' (%3)")
        .arg(vpn ? QStringLiteral("VPN ") : QString(), place, address);
}
