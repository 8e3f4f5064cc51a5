/*
 * Data-driven tests of ChildProcess, whose static execute runs a program with arguments and, when
 * asked, returns its standard output split at line feeds. The rows fix the splitting rules, UTF-8
 * decoding, that standard error is ignored, and that unwanted output, a silent program or one that
 * cannot be started all give an empty list.
 */
#include "service/childprocess.h"

#include <QtTest>

class TestChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void objectName();
    void execute_data();
    void execute();
};

void TestChildProcess::objectName()
{
    // A default-constructed ChildProcess is expected to set this object name itself.
    ChildProcess process;
    QCOMPARE(process.objectName(), QStringLiteral("ChildProcess"));
}

void TestChildProcess::execute_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("readOutput");
    QTest::addColumn<QStringList>("lines");

    const QString shell = QStringLiteral("/bin/sh");
    // printf writes a, CR, LF, LF, "b c", LF; splitting at each LF gives "a\r", "", "b c" and a
    // final "" after the last feed, so carriage returns are not stripped.
    QTest::newRow("lines split at line feeds, empty parts kept")
        << shell << QStringList({"-c", "printf 'a\\r\\n\\nb c\\n'"}) << true
        << QStringList({"a\r", "", "b c", ""});
    QTest::newRow("no final line feed")
        << shell << QStringList({"-c", "printf 'x'"}) << true << QStringList({"x"});
    QTest::newRow("UTF-8 decoded") << shell << QStringList({"-c", "printf '\\303\\274\\n'"}) << true
                                   << QStringList({QString::fromUtf8("\xc3\xbc"), ""});
    QTest::newRow("standard error not read")
        << shell << QStringList({"-c", "echo out; echo err >&2"}) << true
        << QStringList({"out", ""});
    QTest::newRow("output not wanted")
        << shell << QStringList({"-c", "echo out"}) << false << QStringList();
    // Exit code 3 with no output still gives an empty list; the exit status does not show in the
    // result.
    QTest::newRow("silent program")
        << shell << QStringList({"-c", "exit 3"}) << true << QStringList();
    QTest::newRow("missing program")
        << QStringLiteral("/nonexistent/route") << QStringList({"print"}) << true << QStringList();
}

void TestChildProcess::execute()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, readOutput);
    QFETCH(QStringList, lines);

    QCOMPARE(ChildProcess::execute(program, arguments, readOutput), lines);
}

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_childprocess.moc"
