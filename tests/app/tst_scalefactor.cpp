/*
 * Checks the scale-factor choice two ways: from a monitor's logical size against its mode size,
 * and from an already measured percentage against a mode height, always passing 650 as the last
 * argument; each row expects a factor string and a pass-through flag. It also checks that
 * setupScaleFactor keeps an existing QT_SCALE_FACTOR, writes "1" when none is set, and adds a
 * Floor rounding policy only when none is given. The environment tests change this process's
 * environment, so each one first sets or clears both variables it reads.
 */
#include "app/scalefactor.h"

#include <QtTest>

class TestScaleFactor : public QObject
{
    Q_OBJECT

private slots:
    void choiceFromGeometry_data();
    void choiceFromGeometry();
    void choiceFromMeasured_data();
    void choiceFromMeasured();
    void environmentAlreadySet();
    void environmentUnset();
};

void TestScaleFactor::choiceFromGeometry_data()
{
    QTest::addColumn<int>("monitorWidth");
    QTest::addColumn<int>("monitorHeight");
    QTest::addColumn<int>("modeWidth");
    QTest::addColumn<int>("modeHeight");
    QTest::addColumn<QString>("factor");
    QTest::addColumn<bool>("passThrough");

    // 150 % measured; 975 and 910 px exceed 80 % of 1080, 812.5 fits.
    QTest::newRow("1920x1080 at 150%") << 1280 << 720 << 1920 << 1080 << "1.25" << false;
    // Mode and monitor sizes agree, so the measured scale is 100 % and the row expects no factor
    // and no pass-through.
    QTest::newRow("unscaled full HD") << 1920 << 1080 << 1920 << 1080 << "1" << false;
    // 3840 over 1920 is 200 %: the row expects pass-through with factor "1" rather than a Qt
    // factor.
    QTest::newRow("4K at 200%") << 1920 << 1080 << 3840 << 2160 << "1" << true;
    // Zero sizes give no ratio to measure, and the row expects an unscaled "1" without
    // pass-through.
    QTest::newRow("unknown geometry") << 0 << 0 << 0 << 0 << "1" << false;
    // 125 % on a tall display fits at once.
    QTest::newRow("1440p at 125%") << 2048 << 1152 << 2560 << 1440 << "1.25" << false;
}

void TestScaleFactor::choiceFromGeometry()
{
    QFETCH(int, monitorWidth);
    QFETCH(int, monitorHeight);
    QFETCH(int, modeWidth);
    QFETCH(int, modeHeight);
    QFETCH(QString, factor);
    QFETCH(bool, passThrough);

    // The rows read the width ratio as the measured scale, for example 1920 / 1280 = 150 % and
    // 2560 / 2048 = 125 %.
    const ScaleChoice choice = chooseScaleFactor(monitorWidth, monitorHeight, modeWidth,
                                                 modeHeight, 650);
    QCOMPARE(choice.factor, factor);
    QCOMPARE(choice.passThrough, passThrough);
}

void TestScaleFactor::choiceFromMeasured_data()
{
    QTest::addColumn<double>("measured");
    QTest::addColumn<int>("modeHeight");
    QTest::addColumn<QString>("factor");
    QTest::addColumn<bool>("passThrough");

    QTest::newRow("100") << 100.0 << 1080 << "1" << false;
    // The rows show the steps: 110 opens 120, 144 still gives 140, 145 gives 150 and 189 gives
    // 180. A 2000 px mode is tall enough that no step-down interferes.
    QTest::newRow("109.9 stays at 100") << 109.9 << 2000 << "1" << false;
    QTest::newRow("110 is 120") << 110.0 << 2000 << "1.2" << false;
    QTest::newRow("144 is 140") << 144.0 << 2000 << "1.4" << false;
    QTest::newRow("145 is 150") << 145.0 << 2000 << "1.5" << false;
    QTest::newRow("189 is 180") << 189.0 << 2000 << "1.8" << false;
    // At 813 px, 80 % is 650.4, which just holds 650, so 190 % becomes 200 % and is passed
    // through.
    QTest::newRow("190 is 200, tall") << 190.0 << 813 << "1" << true;
    QTest::newRow("300, tall") << 300.0 << 2160 << "1" << true;
    QTest::newRow("474.9, tall") << 474.9 << 1440 << "1" << true;
    // At 475 % and above, the rows expect no pass-through and a plain "1", even on a 2160 px mode.
    QTest::newRow("475 falls back to 100") << 475.0 << 2160 << "1" << false;
    QTest::newRow("480 falls back to 100") << 480.0 << 2160 << "1" << false;
    // 200 % on a display of 800 px: 650 > 640, so it steps down; after five passes
    // (200, 180, 175, 160, 150) the window is still too tall and 150 % stays.
    QTest::newRow("200 on a short mode") << 200.0 << 800 << "1.5" << false;
    // At most five passes: 180, 175, 160, 150, 140.
    QTest::newRow("five passes at most") << 180.0 << 600 << "1.4" << false;
    // 150 % on 1080 px steps down the same way as the first geometry row and ends at 1.25.
    QTest::newRow("150 on 1080") << 150.0 << 1080 << "1.25" << false;
}

void TestScaleFactor::choiceFromMeasured()
{
    QFETCH(double, measured);
    QFETCH(int, modeHeight);
    QFETCH(QString, factor);
    QFETCH(bool, passThrough);

    const ScaleChoice choice = chooseScaleFactorForMeasured(measured, modeHeight, 650);
    QCOMPARE(choice.factor, factor);
    QCOMPARE(choice.passThrough, passThrough);
}

void TestScaleFactor::environmentAlreadySet()
{
    // An existing factor must survive setup unchanged; only the missing rounding policy is filled
    // in as Floor.
    qputenv("QT_SCALE_FACTOR", "2.5");
    qunsetenv("QT_SCALE_FACTOR_ROUNDING_POLICY");
    setupScaleFactor(650);
    QCOMPARE(qgetenv("QT_SCALE_FACTOR"), QByteArray("2.5"));
    QCOMPARE(qgetenv("QT_SCALE_FACTOR_ROUNDING_POLICY"), QByteArray("Floor"));

    // A policy the environment already holds is kept as well.
    qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "Round");
    setupScaleFactor(650);
    QCOMPARE(qgetenv("QT_SCALE_FACTOR_ROUNDING_POLICY"), QByteArray("Round"));
}

void TestScaleFactor::environmentUnset()
{
    // Both variables are cleared first, so the result does not depend on environmentAlreadySet
    // having run before.
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCALE_FACTOR_ROUNDING_POLICY");
    setupScaleFactor(650);
    QCOMPARE(qgetenv("QT_SCALE_FACTOR"), QByteArray("1"));
    QCOMPARE(qgetenv("QT_SCALE_FACTOR_ROUNDING_POLICY"), QByteArray("Floor"));
}

// QTEST_APPLESS_MAIN builds no application object; these tests only call free functions and touch
// environment variables.
QTEST_APPLESS_MAIN(TestScaleFactor)
#include "tst_scalefactor.moc"
