#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

// One VPN server of the catalogue, or a synthetic row standing for a whole country (or for a
// group header of the server lists). A plain value: copies are independent.
struct Server
{
    Server() = default;
    // A server of the feed. Every occurrence of the country code followed by one blank is
    // removed from the city ("NL Amsterdam" -> "Amsterdam").
    Server(const QString &serverId, const QString &code, const QString &serverCity,
           const QString &hostName, const QString &address, qint32 serverCapacity,
           float serverLoad);

    // A country row with a fresh UUID as its id; a non-empty title replaces the country name
    // in displays.
    static Server makeCountryRow(const QString &countryCode, const QString &title = QString());

    // Registers Server and Servers by name so that they can travel in queued signals and in
    // QVariant; runs by itself when the program loads.
    static void registerMetaTypes();

    bool isValid() const;
    // The country code for a country row, otherwise "<code>, <city>".
    QString label() const;
    // "<code>, <city>" for every record (log lines).
    QString placeText() const;
    // The title of a titled row, otherwise the English name of the country.
    QString title() const;
    // Case-insensitive search in the title, the city and the host name; an empty phrase
    // matches every record.
    bool matches(const QString &phrase) const;

    // The load is a live measurement, not part of a server's identity.
    bool operator==(const Server &other) const;
    bool operator!=(const Server &other) const { return !(*this == other); }

    QString city;
    QString countryCode; // as the feed gives it; compared in lower case where grouping
    QString ip;
    QString name; // host name; in a titled row, the title
    QString id;   // the address for a feed server, a UUID text in braces for a row
    bool isCountry = false;
    bool favorite = false;
    bool hasTitle = false;
    float load = 0.0F;
    qint32 capacity = 0;
};

// An ordered list of servers; after a feed parse it is grouped by country.
using Servers = QVector<Server>;

Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(Servers)

// Country codes of all records, lower-cased, without duplicates, sorted.
QStringList countryCodes(const Servers &servers);
// English names of the countries in the list, without duplicates, sorted. Codes that differ
// only in letter case name one country.
QStringList countryNames(const Servers &servers);
// The records of one country (code compared in lower case), in list order.
Servers serversOfCountry(const Servers &servers, const QString &code);
// Countries in ascending code order (lower case), the servers of each sorted by city.
// Every input record appears exactly once.
Servers groupByCountry(const Servers &servers);
// A copy of the first record with exactly this address; an empty record when there is none.
Server findByIp(const Servers &servers, const QString &address);
// The address of the first record with this host name; otherwise the text itself.
QString ipOfName(const Servers &servers, const QString &text);
// The key under which a server is remembered: the host name of the server with this IPv4
// address, or the address itself.
QString serverKey(const Servers &servers, const QString &address);
// The address of every record, in order.
QStringList addressesOf(const Servers &servers);
// Marks or unmarks every record with this IPv4 address as a favourite.
void setFavoriteByIp(Servers &servers, const QString &address, bool on);
// Sets the favourite flags from the stored favourite ids: a two-letter id marks the country
// row with exactly that code, an IPv4 address the servers with that address, a host name the
// records with that name. All other flags are cleared.
void applyFavorites(Servers &servers, const QStringList &favoriteIds);

// Text tests.
bool isCountryCode(const QString &text);   // exactly two characters
bool isHostName(const QString &text);      // a valid URL host that is no country code
bool isUuidText(const QString &text);      // a non-null UUID, with or without braces
bool isAvailableLoad(const QString &text); // the feed marks unavailable servers with "0.00"

// "VPN location in '<place>' (<address>)", or without "VPN " when vpn is false.
QString locationText(const QString &address, const QString &place, bool vpn);
