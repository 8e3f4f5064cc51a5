#pragma once

#include <QString>

// English country names by lower-case two-letter code, taken from the locale data that Qt
// carries. The table is built on the first call of any function below and never changes
// afterwards (GUI thread only).

// The name of the country with that code in either letter case; empty when unknown.
QString countryName(const QString &code);

// The code of the first country, in ascending code order, whose name equals the text exactly;
// empty when there is none.
QString countryCodeOfName(const QString &name);

// True when the code, in either letter case, is in the table.
bool isKnownCountry(const QString &code);

// A country name written in camel case ("UnitedStates") turned into separate words
// ("United States"); a name of one word, or with no capital at all, is returned unchanged.
QString splitCamelCaseName(const QString &name);
