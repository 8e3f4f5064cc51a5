/*
 * Builds a map from lower-case country code to English country name out of every locale Qt knows,
 * once, on the first lookup. countryName, isKnownCountry and countryCodeOfName all read that
 * shared table, so the first call pays for the whole build.
 */
#include "api/countrynames.h"

#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace {

using CountryTable = QMap<QString, QString>;

CountryTable buildCountryTable()
{
    CountryTable table;
    const QList<QLocale> locales
        = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyCountry);
    for (const QLocale &locale : locales) {
        const QString localeName = locale.name();
        // The code is the text after the last underscore of the locale name, lower-cased: "en_US"
        // gives "us". A name with no underscore is used whole.
        const QString code = localeName.mid(localeName.lastIndexOf(QLatin1Char('_')) + 1).toLower();
        // Several locales share a country; the last one seen wins, all give the same name.
        table.insert(code, splitCamelCaseName(QLocale::countryToString(locale.country())));
    }
    return table;
}

const CountryTable &countryTable()
{
    static const CountryTable table = buildCountryTable();
    return table;
}

} // namespace

QString splitCamelCaseName(const QString &name)
{
    static const QRegularExpression word(QStringLiteral("[A-Z][^A-Z]*"));
    QStringList words;
    QRegularExpressionMatchIterator it = word.globalMatch(name);
    while (it.hasNext())
        words.append(it.next().captured(0).simplified());
    // "UnitedStates" matches "United" and "States" and gives "United States". "France" gives one
    // word, and a name with no capital gives none, so both come back as passed.
    return words.size() > 1 ? words.join(QLatin1Char(' ')) : name;
}

QString countryName(const QString &code)
{
    return countryTable().value(code.toLower());
}

QString countryCodeOfName(const QString &name)
{
    const CountryTable &table = countryTable();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return QString();
}

bool isKnownCountry(const QString &code)
{
    return countryTable().contains(code.toLower());
}
