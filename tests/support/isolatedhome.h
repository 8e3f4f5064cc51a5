#pragma once

// Runs a Qt Test class with HOME, XDG_CONFIG_HOME and XDG_DATA_HOME inside a temporary folder,
// set before any process-wide object (settings store, log folder) reads them.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

template <typename TestClass>
int runWithIsolatedHome(int argc, char *argv[], const char *applicationName)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(applicationName));
    TestClass test;
    return QTest::qExec(&test, argc, argv);
}
