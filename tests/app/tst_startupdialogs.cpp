/*
 * Checks the command line that configureCommandLine sets up, and the critical error dialog. The
 * parser rows cover the short and long debug flag, a value given to that flag, an unknown option
 * and a stray positional argument. The dialog test answers the modal box from a zero-delay timer
 * that fires inside the dialog's own event loop, clicks Show logs twice and then Close.
 */
#include "app/startupdialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

class TestStartupDialogs : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void showLogsKeepsTheDialogOpen();
};

void TestStartupDialogs::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<bool>("debug");

    QTest::newRow("none") << QStringList() << true << false;
    QTest::newRow("short") << QStringList{"-d"} << true << true;
    QTest::newRow("long") << QStringList{"--debug"} << true << true;
    QTest::newRow("debug takes no value") << QStringList{"--debug=1"} << false << false;
    QTest::newRow("unknown option") << QStringList{"--verbose"} << false << false;
    QTest::newRow("positional argument ignored") << QStringList{"extra"} << true << false;
}

void TestStartupDialogs::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, parsed);
    QFETCH(bool, debug);

    QCommandLineParser parser;
    configureCommandLine(parser);
    // QCommandLineParser::parse takes the first entry as the program name, so one is put in front.
    arguments.prepend(QStringLiteral("halcyonix"));
    QCOMPARE(parser.parse(arguments), parsed);
    // isSet is checked only after a successful parse, while the help text below is checked for
    // every row.
    if (parsed)
        QCOMPARE(parser.isSet(QStringLiteral("debug")), debug);

    // The standard options are offered too; the debug option has its help text.
    const QString help = parser.helpText();
    QVERIFY(help.contains(QStringLiteral("--help")));
    QVERIFY(help.contains(QStringLiteral("--version")));
    QVERIFY(help.contains(QStringLiteral("-d, --debug")));
    QVERIFY(help.contains(QStringLiteral("Debug mode.")));
}

// "Show logs" can be used any number of times; only "Close" ends the dialog.
void TestStartupDialogs::showLogsKeepsTheDialogOpen()
{
    int shown = 0;
    // The action captures the local counter by reference, so it is cleared again at the end,
    // before that counter goes away.
    setShowLogsAction([&shown]() { ++shown; });
    bool stillOpenAfterShowLogs = false;
    QString text;

    // showCriticalErrorDialog blocks in its modal loop; this zero-delay timer is what runs while
    // the box is up.
    QTimer::singleShot(0, this, [&]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        text = box->text();
        QAbstractButton *showLogs = nullptr;
        QAbstractButton *close = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QLatin1String("Show logs"))
                showLogs = button;
            else if (button->text() == QLatin1String("Close"))
                close = button;
        }
        QVERIFY(showLogs && close);
        showLogs->click();
        showLogs->click();
        // Lets any reaction to the clicks run before the box's visibility is read.
        QCoreApplication::processEvents();
        stillOpenAfterShowLogs = box->isVisible();
        close->click();
    });
    showCriticalErrorDialog(QStringLiteral("HALCYONIX"));

    QCOMPARE(shown, 2);
    QVERIFY(stillOpenAfterShowLogs);
    QCOMPARE(text, QStringLiteral("Critical error, exiting (Click 'Show logs' for details)."));
    setShowLogsAction({});
}

QTEST_MAIN(TestStartupDialogs)
#include "tst_startupdialogs.moc"
