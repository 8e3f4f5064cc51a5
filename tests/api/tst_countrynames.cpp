/*
 * Unit tests of the country-name helpers. countryName and isKnownCountry take a two-letter code in
 * any letter case and give an English name. countryCodeOfName maps back only from an exact-case
 * name and gives a lower-case code. splitCamelCaseName puts one blank between words. Each
 * data-driven slot feeds its rows through QTEST, which compares a result with the column of the
 * same name.
 */
#include "api/countrynames.h"

#include <QtTest>

class TestCountryNames : public QObject
{
    Q_OBJECT

private slots:
    void countryName_data();
    void countryName();
    void countryCodeOfName_data();
    void countryCodeOfName();
    void splitCamelCaseName_data();
    void splitCamelCaseName();
    void tableCoversTheCountries();
};

void TestCountryNames::countryName_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");

    QTest::newRow("lower case") << "nl" << "Netherlands" << true;
    QTest::newRow("upper case") << "NL" << "Netherlands" << true;
    QTest::newRow("mixed case") << "dE" << "Germany" << true;
    QTest::newRow("several words") << "gb" << "United Kingdom" << true;
    // Unknown, empty, group-marker and three-letter codes all give an empty name and count as not
    // known, so a caller can't tell them apart by the name alone.
    QTest::newRow("unknown") << "zz" << "" << false;
    QTest::newRow("empty") << "" << "" << false;
    QTest::newRow("group marker") << "*1" << "" << false;
    QTest::newRow("three letters") << "nld" << "" << false;
}

void TestCountryNames::countryName()
{
    QFETCH(QString, code);

    // The global function is called with :: because the test slot has the same name and would hide
    // it.
    QTEST(::countryName(code), "name");
    QTEST(isKnownCountry(code), "known");
}

void TestCountryNames::countryCodeOfName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");

    QTest::newRow("known") << "Netherlands" << "nl";
    QTest::newRow("several words") << "United Kingdom" << "gb";
    QTest::newRow("case must match") << "netherlands" << "";
    QTest::newRow("unknown") << "Atlantis" << "";
    QTest::newRow("empty") << "" << "";
}

void TestCountryNames::countryCodeOfName()
{
    QFETCH(QString, name);

    QTEST(::countryCodeOfName(name), "code");
}

void TestCountryNames::splitCamelCaseName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("camel case") << "UnitedStates" << "United States";
    QTest::newRow("three words") << "BosniaAndHerzegowina" << "Bosnia And Herzegowina";
    // A run of blanks collapses to a single blank. Text without capitals stays as it is, and so
    // does empty text.
    QTest::newRow("already spaced") << "United  Kingdom" << "United Kingdom";
    QTest::newRow("one word") << "Germany" << "Germany";
    QTest::newRow("no capital") << "aland" << "aland";
    QTest::newRow("empty") << "" << "";
}

void TestCountryNames::splitCamelCaseName()
{
    QFETCH(QString, name);

    QTEST(::splitCamelCaseName(name), "expected");
}

// Common countries round-trip from code to name and back.
void TestCountryNames::tableCoversTheCountries()
{
    const QStringList codes = {"at", "ch", "de", "fr", "se", "us", "jp"};
    for (const QString &code : codes) {
        const QString name = ::countryName(code);
        QVERIFY2(!name.isEmpty(), qPrintable(code));
        // The round trip needs countryName to give exactly the text countryCodeOfName matches
        // case-sensitively, and the code to come back in lower case.
        QCOMPARE(::countryCodeOfName(name), code);
    }
}

QTEST_GUILESS_MAIN(TestCountryNames)
#include "tst_countrynames.moc"
