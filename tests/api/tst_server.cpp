/*
 * Unit tests of the Server record and the free functions over Servers lists: the city clean-up
 * done by the constructor, equality, validity, display texts, country rows, search, grouping,
 * look-ups by address and host name, favorites and text classifiers. Records are built through
 * feed, which passes the address as both the first and the fifth constructor argument, and idsOf
 * reads it back as the id. Data-driven slots put whole Server and Servers values into QTest
 * columns. The last slot checks that both types also pass through queued signal connections.
 */
#include "api/server.h"

#include <QtTest>

namespace {

// With the defaults, name and address are empty and capacity and load are zero, so a test sets
// only the fields it checks.
Server feed(const QString &code, const QString &city, const QString &name = QString(),
            const QString &ip = QString(), qint32 capacity = 0, float load = 0.0F)
{
    return Server(ip, code, city, name, ip, capacity, load);
}

// Gives the ids in list order, so ordering results can be compared as plain string lists.
QStringList idsOf(const Servers &servers)
{
    QStringList ids;
    for (const Server &server : servers)
        ids.append(server.id);
    return ids;
}

// Gives the favorite flags in list order, one per record, for comparing with the expected rows.
QList<bool> favoritesOf(const Servers &servers)
{
    QList<bool> flags;
    for (const Server &server : servers)
        flags.append(server.favorite);
    return flags;
}

} // namespace

// Emits only. Its two signals carry a list and a single record through queued connections in
// queuedSignalArguments.
class SignalSource : public QObject
{
    Q_OBJECT
signals:
    void listReady(const Servers &servers);
    void serverPicked(Server server);
};

class TestServer : public QObject
{
    Q_OBJECT

private slots:
    void cityCleanUp_data();
    void cityCleanUp();
    void equalityIgnoresLoadOnly_data();
    void equalityIgnoresLoadOnly();
    void isValid_data();
    void isValid();
    void texts_data();
    void texts();
    void countryRow();
    void matches_data();
    void matches();
    void countryCodesAndNames();
    void groupByCountry_data();
    void groupByCountry();
    void lookUps();
    void serverKey_data();
    void serverKey();
    void applyFavorites_data();
    void applyFavorites();
    void setFavoriteByIp_data();
    void setFavoriteByIp();
    void textTests_data();
    void textTests();
    void locationText_data();
    void locationText();
    void queuedSignalArguments();
};

void TestServer::cityCleanUp_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("city");
    QTest::addColumn<QString>("expected");

    // The constructor removes each occurrence of the country code followed by a blank, matched
    // case-sensitively. "US New US York" loses both "US " parts, while "NLAmsterdam" and "nl
    // Amsterdam" don't match and stay whole.
    QTest::newRow("prefix removed") << "NL" << "NL Amsterdam" << "Amsterdam";
    QTest::newRow("prefix without blank kept") << "NL" << "NLAmsterdam" << "NLAmsterdam";
    QTest::newRow("case-sensitive") << "NL" << "nl Amsterdam" << "nl Amsterdam";
    QTest::newRow("every occurrence") << "US" << "US New US York" << "New York";
    QTest::newRow("plain city") << "DE" << "Frankfurt am Main" << "Frankfurt am Main";
    // With an empty code the pattern would be a lone blank, yet the expected city keeps its blank.
    QTest::newRow("empty code keeps blanks") << "" << "New York" << "New York";
    QTest::newRow("empty city") << "DE" << "" << "";
}

void TestServer::cityCleanUp()
{
    QFETCH(QString, code);
    QFETCH(QString, city);
    QFETCH(QString, expected);

    // Only the city is compared. The other fields keep feed's defaults.
    QCOMPARE(feed(code, city).city, expected);
}

void TestServer::equalityIgnoresLoadOnly_data()
{
    QTest::addColumn<Server>("changed");
    QTest::addColumn<bool>("equal");

    // The base record has a non-default capacity and load, so a row that changes one of them
    // really differs from it.
    const Server base = feed("NL", "Amsterdam", "nl1.example.com", "10.0.0.1", 100, 0.5F);
    // Copies the base and applies one change, so each row differs from the base in exactly one
    // field.
    auto with = [&base](auto change) {
        Server copy = base;
        change(copy);
        return copy;
    };
    // Load is the only field whose change keeps two records equal.
    QTest::newRow("load") << with([](Server &s) { s.load = 0.0F; }) << true;
    QTest::newRow("identical") << base << true;
    QTest::newRow("city") << with([](Server &s) { s.city = "Rotterdam"; }) << false;
    // Country codes compare case-sensitively in equality, unlike in grouping.
    QTest::newRow("code case") << with([](Server &s) { s.countryCode = "nl"; }) << false;
    QTest::newRow("ip") << with([](Server &s) { s.ip = "10.0.0.2"; }) << false;
    QTest::newRow("name") << with([](Server &s) { s.name = "nl2.example.com"; }) << false;
    QTest::newRow("id") << with([](Server &s) { s.id = "x"; }) << false;
    QTest::newRow("isCountry") << with([](Server &s) { s.isCountry = true; }) << false;
    QTest::newRow("favorite") << with([](Server &s) { s.favorite = true; }) << false;
    QTest::newRow("hasTitle") << with([](Server &s) { s.hasTitle = true; }) << false;
    QTest::newRow("capacity") << with([](Server &s) { s.capacity = 99; }) << false;
}

void TestServer::equalityIgnoresLoadOnly()
{
    QFETCH(Server, changed);
    QFETCH(bool, equal);

    // Rebuilt with the same values as in the data function, because a row holds only the changed
    // copy.
    const Server base = feed("NL", "Amsterdam", "nl1.example.com", "10.0.0.1", 100, 0.5F);
    QCOMPARE(changed == base, equal);
    // Both operators are checked so that != can't disagree with ==.
    QCOMPARE(changed != base, !equal);
}

void TestServer::isValid_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<bool>("valid");

    // Starts from a default record, sets isCountry first and then applies the one change under
    // test.
    auto with = [](bool isCountry, auto change) {
        Server server;
        server.isCountry = isCountry;
        change(server);
        return server;
    };
    QTest::newRow("empty server") << Server() << false;
    QTest::newRow("server city") << with(false, [](Server &s) { s.city = "x"; }) << true;
    QTest::newRow("server code") << with(false, [](Server &s) { s.countryCode = "x"; }) << true;
    QTest::newRow("server ip") << with(false, [](Server &s) { s.ip = "x"; }) << true;
    QTest::newRow("server name") << with(false, [](Server &s) { s.name = "x"; }) << true;
    QTest::newRow("server id") << with(false, [](Server &s) { s.id = "x"; }) << true;
    QTest::newRow("server capacity") << with(false, [](Server &s) { s.capacity = 1; }) << true;
    // Any text field or a non-zero capacity makes a server record valid, but a load alone does
    // not.
    QTest::newRow("server load only") << with(false, [](Server &s) { s.load = 1.0F; }) << false;
    // For a country row only the code or the id counts, so a city alone leaves it invalid.
    QTest::newRow("empty country row") << with(true, [](Server &) {}) << false;
    QTest::newRow("country row code") << with(true, [](Server &s) { s.countryCode = "x"; })
                                      << true;
    QTest::newRow("country row id") << with(true, [](Server &s) { s.id = "x"; }) << true;
    QTest::newRow("country row city only") << with(true, [](Server &s) { s.city = "x"; })
                                           << false;
    // The factory gives a valid row even for an empty code, because it always sets a generated id,
    // as countryRow shows.
    QTest::newRow("country row from factory") << Server::makeCountryRow(QString()) << true;
}

void TestServer::isValid()
{
    QFETCH(Server, server);
    QFETCH(bool, valid);

    QCOMPARE(server.isValid(), valid);
}

void TestServer::texts_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("placeText");
    QTest::addColumn<QString>("title");

    // A server's label and place text join the code and the cleaned city with ", ". Its title is
    // the country name looked up from the code.
    QTest::newRow("server") << feed("NL", "NL Amsterdam") << "NL, Amsterdam" << "NL, Amsterdam"
                            << "Netherlands";
    // A country row's label is the bare code. Its place text still joins with ", " and ends there,
    // because the city is empty.
    QTest::newRow("country row") << Server::makeCountryRow("de") << "de" << "de, " << "Germany";
    // A titled row shows the given name as its title instead of a looked-up country name.
    QTest::newRow("titled row") << Server::makeCountryRow("*1", "Favorite Servers") << "*1"
                                << "*1, " << "Favorite Servers";
    // An unknown code gives an empty title, not the code itself.
    QTest::newRow("unknown code") << feed("zz", "Nowhere") << "zz, Nowhere" << "zz, Nowhere"
                                  << "";
}

void TestServer::texts()
{
    QFETCH(Server, server);

    QTEST(server.label(), "label");
    QTEST(server.placeText(), "placeText");
    QTEST(server.title(), "title");
}

void TestServer::countryRow()
{
    const Server plain = Server::makeCountryRow("nl");
    QVERIFY(plain.isCountry);
    QVERIFY(!plain.hasTitle);
    QVERIFY(plain.name.isEmpty());
    QVERIFY(plain.city.isEmpty() && plain.ip.isEmpty());
    QVERIFY(!plain.favorite);
    // The id is a braced UUID text made by the factory, and the two rows here get different ids.
    QVERIFY(plain.id.startsWith('{') && plain.id.endsWith('}'));
    QVERIFY(isUuidText(plain.id));

    const Server titled = Server::makeCountryRow("*2", "Recent Servers");
    QVERIFY(titled.hasTitle);
    QCOMPARE(titled.name, QStringLiteral("Recent Servers"));
    QVERIFY(titled.id != plain.id);
}

void TestServer::matches_data()
{
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<bool>("match");

    // An empty phrase matches the server.
    QTest::newRow("empty") << "" << true;
    // The phrase is matched as a case-insensitive substring of the country name looked up from the
    // code, the city and the host name.
    QTest::newRow("country name part") << "netherl" << true;
    QTest::newRow("country name other case") << "NETHERLANDS" << true;
    QTest::newRow("city") << "amster" << true;
    QTest::newRow("city other case") << "AMSTERDAM" << true;
    QTest::newRow("host name") << "nl-ams-3" << true;
    QTest::newRow("host name other case") << "NL-AMS" << true;
    // The address is not among the fields that are searched.
    QTest::newRow("address is not searched") << "10.1.2.3" << false;
    QTest::newRow("code alone is not the name") << "zz" << false;
    QTest::newRow("other country") << "germany" << false;
}

void TestServer::matches()
{
    QFETCH(QString, phrase);
    QFETCH(bool, match);

    const Server server = feed("NL", "Amsterdam", "nl-ams-3.example.com", "10.1.2.3");
    QCOMPARE(server.matches(phrase), match);
}

void TestServer::countryCodesAndNames()
{
    const Servers servers = {feed("NL", "Amsterdam"), feed("de", "Berlin"), feed("nl", "Utrecht"),
                             feed("AT", "Wien"), feed("zz", "Nowhere"), feed("yy", "Elsewhere")};

    // Codes come back lower-cased, once each and sorted, so "NL" and "nl" count once. Names are
    // sorted too, so the empty name of the unknown codes comes first.
    QCOMPARE(countryCodes(servers), QStringList({"at", "de", "nl", "yy", "zz"}));
    // NL and nl name one country; the unknown codes give one empty name.
    QCOMPARE(countryNames(servers), QStringList({"", "Austria", "Germany", "Netherlands"}));
    QCOMPARE(countryCodes({}), QStringList());
}

void TestServer::groupByCountry_data()
{
    QTest::addColumn<Servers>("input");
    QTest::addColumn<QStringList>("expectedIds");

    QTest::newRow("empty") << Servers() << QStringList();
    // Groups follow the sorted lower-case codes at, de, nl, and cities are sorted within each
    // group. This gives at/Wien 3, de/Berlin 4, de/Munich 1, nl/Amsterdam 5 and nl/Rotterdam 2.
    QTest::newRow("countries ordered, cities sorted")
        << Servers({feed("de", "Munich", "", "1"), feed("NL", "Rotterdam", "", "2"),
                    feed("at", "Wien", "", "3"), feed("de", "Berlin", "", "4"),
                    feed("NL", "Amsterdam", "", "5")})
        << QStringList({"3", "4", "1", "5", "2"});
    // "nl", "NL" and "Nl" form one group sorted by city: Amsterdam 3, Delft 4, Utrecht 1. The
    // group comes after de/Berlin 2.
    QTest::newRow("mixed-case codes in one group")
        << Servers({feed("nl", "Utrecht", "", "1"), feed("DE", "Berlin", "", "2"),
                    feed("NL", "Amsterdam", "", "3"), feed("Nl", "Delft", "", "4")})
        << QStringList({"2", "3", "4", "1"});
    // Cities compare by UTF-16 code unit, not by locale. Capitals sort before lower case, and "Ä"
    // sorts after both, which gives Austin, Boston, atlanta, Ätna.
    QTest::newRow("city order by code units")
        << Servers({feed("us", "atlanta", "", "1"), feed("us", "Boston", "", "2"),
                    feed("us", "Ätna", "", "3"), feed("us", "Austin", "", "4")})
        << QStringList({"4", "2", "1", "3"});
    // An empty code sorts before every other code, so its group comes first.
    QTest::newRow("empty code is its own group")
        << Servers({feed("de", "Berlin", "", "1"), feed("", "Somewhere", "", "2")})
        << QStringList({"2", "1"});
}

void TestServer::groupByCountry()
{
    QFETCH(Servers, input);
    QFETCH(QStringList, expectedIds);

    // Called with :: because the slot has the same name.
    const Servers grouped = ::groupByCountry(input);
    QCOMPARE(idsOf(grouped), expectedIds);
    // Every record exactly once: same multiset of records.
    QCOMPARE(grouped.size(), input.size());
    // Counting each input record in the output catches a lost or doubled record, which the size
    // check alone would miss.
    for (const Server &server : input)
        QCOMPARE(grouped.count(server), input.count(server));
}

void TestServer::lookUps()
{
    // The second and third servers share a host name, so the look-ups by name show that the first
    // match wins.
    const Servers servers = {feed("NL", "Amsterdam", "nl1.example.com", "10.0.0.1"),
                             feed("DE", "Berlin", "de1.example.com", "10.0.0.2"),
                             feed("DE", "Munich", "de1.example.com", "10.0.0.3")};

    // findByIp matches the whole address exactly. No match, or a leading blank, gives a default
    // record that is not valid.
    QCOMPARE(findByIp(servers, "10.0.0.2").city, QStringLiteral("Berlin"));
    QVERIFY(!findByIp(servers, "10.0.0.9").isValid());
    QVERIFY(!findByIp(servers, " 10.0.0.2").isValid());

    // ipOfName gives the address of the first server with that host name, and the name itself when
    // no server has it.
    QCOMPARE(ipOfName(servers, "de1.example.com"), QStringLiteral("10.0.0.2"));
    QCOMPARE(ipOfName(servers, "unknown.example.com"), QStringLiteral("unknown.example.com"));

    // addressesOf keeps the list order.
    QCOMPARE(addressesOf(servers), QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));

    // serversOfCountry matches the code in any letter case, so "de" finds both "DE" servers, and
    // it keeps their list order.
    QCOMPARE(serversOfCountry(servers, "de").size(), 2);
    QCOMPARE(serversOfCountry(servers, "de").at(1).city, QStringLiteral("Munich"));
    QVERIFY(serversOfCountry(servers, "fr").isEmpty());
}

void TestServer::serverKey_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");

    // serverKey maps an address it finds to that server's host name. Any other text, including a
    // host name or a code, comes back unchanged.
    QTest::newRow("known address") << "10.0.0.1" << "nl1.example.com";
    QTest::newRow("unknown address") << "10.0.0.9" << "10.0.0.9";
    QTest::newRow("host name") << "nl1.example.com" << "nl1.example.com";
    QTest::newRow("country code") << "nl" << "nl";
    QTest::newRow("empty") << "" << "";
    // A found address whose server has no host name gives that empty name, not the address.
    QTest::newRow("server without name") << "10.0.0.2" << "";
}

void TestServer::serverKey()
{
    QFETCH(QString, address);
    QFETCH(QString, key);

    const Servers servers = {feed("NL", "Amsterdam", "nl1.example.com", "10.0.0.1"),
                             feed("DE", "Berlin", "", "10.0.0.2")};
    QCOMPARE(::serverKey(servers, address), key);
}

void TestServer::applyFavorites_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QList<bool>>("expected");

    // Records: country row nl, country row NL, server NL with ip 10.0.0.1 and host
    // nl1.example.com, server de with ip 10.0.0.2 and host de1.example.com.
    QTest::newRow("none") << QStringList() << QList<bool>({false, false, false, false});
    // A code marks only the country row whose code is exactly equal. The other-case row and the
    // servers of that country stay unmarked.
    QTest::newRow("code marks the exact row only")
        << QStringList({"nl"}) << QList<bool>({true, false, false, false});
    QTest::newRow("upper-case code") << QStringList({"NL"})
                                     << QList<bool>({false, true, false, false});
    // An address marks the server with that ip.
    QTest::newRow("address") << QStringList({"10.0.0.2"})
                             << QList<bool>({false, false, false, true});
    // A host name marks the server with that name.
    QTest::newRow("host name") << QStringList({"nl1.example.com"})
                               << QList<bool>({false, false, true, false});
    // Ids of different kinds combine, and each marks its own record.
    QTest::newRow("several") << QStringList({"de1.example.com", "nl", "10.0.0.1"})
                             << QList<bool>({true, false, true, true});
    // Unknown ids, including an empty one, mark nothing.
    QTest::newRow("unknown ids") << QStringList({"fr", "10.9.9.9", "x.example.com", ""})
                                 << QList<bool>({false, false, false, false});
}

void TestServer::applyFavorites()
{
    QFETCH(QStringList, ids);
    QFETCH(QList<bool>, expected);

    // The two country rows differ only in the letter case of their code.
    Servers servers = {Server::makeCountryRow("nl"), Server::makeCountryRow("NL"),
                       feed("NL", "Amsterdam", "nl1.example.com", "10.0.0.1"),
                       feed("de", "Berlin", "de1.example.com", "10.0.0.2")};
    // Stale flags are cleared first.
    for (Server &server : servers)
        server.favorite = true;

    ::applyFavorites(servers, ids);
    QCOMPARE(favoritesOf(servers), expected);
}

void TestServer::setFavoriteByIp_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QList<bool>>("expected");

    // Every server with the given address gets the flag, so both records that share the first
    // address change. The marked middle server keeps its flag.
    QTest::newRow("mark") << "10.0.0.1" << true << QList<bool>({true, true, true});
    // Unmarking clears the middle server's flag, the only one that was set.
    QTest::newRow("unmark") << "10.0.0.2" << false << QList<bool>({false, false, false});
    // Only addresses are compared, so a host name changes nothing.
    QTest::newRow("host name ignored") << "nl1.example.com" << true
                                       << QList<bool>({false, true, false});
    QTest::newRow("unknown address") << "10.9.9.9" << true << QList<bool>({false, true, false});
}

void TestServer::setFavoriteByIp()
{
    QFETCH(QString, address);
    QFETCH(bool, on);
    QFETCH(QList<bool>, expected);

    Servers servers = {feed("NL", "Amsterdam", "nl1.example.com", "10.0.0.1"),
                       feed("DE", "Berlin", "de1.example.com", "10.0.0.2"),
                       feed("NL", "Utrecht", "nl2.example.com", "10.0.0.1")};
    // The middle server starts marked. The rows then show both that untouched flags stay and that
    // unmarking works.
    servers[1].favorite = true;

    ::setFavoriteByIp(servers, address, on);
    QCOMPARE(favoritesOf(servers), expected);
}

void TestServer::textTests_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("countryCode");
    QTest::addColumn<bool>("hostName");
    QTest::addColumn<bool>("uuid");

    // A two-letter text counts as a country code and not as a host name, while a single letter is
    // a host name but not a code.
    QTest::newRow("code") << "nl" << true << false << false;
    QTest::newRow("one letter") << "n" << false << true << false;
    QTest::newRow("host") << "nl1.example.com" << false << true << false;
    QTest::newRow("address is a valid host") << "10.0.0.1" << false << true << false;
    // A blank inside, or empty text, fails every test.
    QTest::newRow("blank inside") << "ex ample.com" << false << false << false;
    QTest::newRow("empty") << "" << false << false << false;
    QTest::newRow("uuid with braces")
        << "{12345678-1234-1234-1234-123456789abc}" << false << false << true;
    // Braces make a UUID fail the host-name test. Without braces it passes both the host-name test
    // and the UUID test.
    QTest::newRow("uuid without braces")
        << "12345678-1234-1234-1234-123456789abc" << false << true << true;
    // The null UUID is not accepted as UUID text, although it has the right form.
    QTest::newRow("null uuid") << "{00000000-0000-0000-0000-000000000000}" << false << false
                               << false;
}

void TestServer::textTests()
{
    QFETCH(QString, text);

    QTEST(isCountryCode(text), "countryCode");
    QTEST(isHostName(text), "hostName");
    QTEST(isUuidText(text), "uuid");
}

void TestServer::locationText_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("vpn");
    QTest::addColumn<QString>("expected");

    // The VPN flag adds "VPN " in front. The place is quoted and the address is put in
    // parentheses.
    QTest::newRow("vpn") << "10.0.0.1" << "NL, Amsterdam" << true
                         << "VPN location in 'NL, Amsterdam' (10.0.0.1)";
    QTest::newRow("geo") << "198.51.100.7" << "de" << false << "location in 'de' (198.51.100.7)";
    // A "%3" in the place must come through unchanged rather than be taken for a placeholder.
    QTest::newRow("place with marker") << "10.0.0.1" << "%3" << false
                                       << "location in '%3' (10.0.0.1)";
}

void TestServer::locationText()
{
    QFETCH(QString, address);
    QFETCH(QString, place);
    QFETCH(bool, vpn);

    QTEST(::locationText(address, place, vpn), "expected");
    // Only the exact texts "0.0" and empty count as available and "0.00" does not, so the test is
    // on the text, not on the number.
    QVERIFY(isAvailableLoad("0.0"));
    QVERIFY(isAvailableLoad(""));
    QVERIFY(!isAvailableLoad("0.00"));
}

// Both records travel by their names through queued connections.
void TestServer::queuedSignalArguments()
{
    // Lookup by name fails unless both types were registered under exactly these names.
    QVERIFY(QMetaType::type("Server") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("Servers") != QMetaType::UnknownType);

    SignalSource source;
    Servers received;
    Server picked;
    // A queued connection copies its arguments through the meta-type system, so delivery depends
    // on the registration checked above.
    connect(&source, &SignalSource::listReady, this,
            [&received](const Servers &servers) { received = servers; }, Qt::QueuedConnection);
    connect(&source, &SignalSource::serverPicked, this,
            [&picked](Server server) { picked = server; }, Qt::QueuedConnection);
    QSignalSpy spy(&source, &SignalSource::listReady);
    QVERIFY(spy.isValid());

    const Servers list = {feed("NL", "Amsterdam", "nl1.example.com", "10.0.0.1")};
    emit source.listReady(list);
    emit source.serverPicked(list.first());
    // Queued calls run only when events are processed. Before this call both receivers are still
    // empty.
    QCoreApplication::processEvents();
    QCOMPARE(received, list);
    QCOMPARE(picked, list.first());
    // The spy stores each argument as a QVariant, which must convert back to Servers.
    QCOMPARE(spy.first().first().value<Servers>(), list);
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
