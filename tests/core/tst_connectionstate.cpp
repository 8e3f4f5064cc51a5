/*
 * Checks the texts ConnectionState gives for each state id: a log name and a display text for ids
 * 0 to 7, and "Unknown" for any id outside that range, whether negative or large. It also checks
 * the quoted form of the log name. Finally it checks that ConnectionState::Id, once registered,
 * can cross a queued connection under both registered names.
 */
#include "core/connectionstate.h"

#include <QtTest>

// Emits a ConnectionState::Id, so the queued connection has a real signal to carry.
class StateSender : public QObject
{
    Q_OBJECT
signals:
    void stateChanged(ConnectionState::Id state);
};

class TestConnectionState : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void quotedName();
    void queuedSignalArgument();
};

void TestConnectionState::texts_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("logName");
    QTest::addColumn<QString>("displayText");

    QTest::newRow("0") << 0 << "Disconnected" << "Disconnected";
    QTest::newRow("1") << 1 << "Preparing" << "Preparing";
    QTest::newRow("2") << 2 << "Connecting" << "Connecting...";
    QTest::newRow("3") << 3 << "Connected" << "Connected";
    QTest::newRow("4") << 4 << "Disconnecting" << "Disconnecting...";
    QTest::newRow("5") << 5 << "Reconnecting" << "Reconnecting...";
    QTest::newRow("6") << 6 << "Error" << "Error!";
    QTest::newRow("7") << 7 << "Unknown" << "Unknown";
    QTest::newRow("8 out of range") << 8 << "Unknown" << "Unknown";
    QTest::newRow("-1 out of range") << -1 << "Unknown" << "Unknown";
    QTest::newRow("large") << 1000000 << "Unknown" << "Unknown";
}

void TestConnectionState::texts()
{
    QFETCH(int, id);
    QFETCH(QString, logName);
    QFETCH(QString, displayText);

    QCOMPARE(ConnectionState::logName(id), logName);
    QCOMPARE(ConnectionState::displayText(id), displayText);
}

void TestConnectionState::quotedName()
{
    QCOMPARE(ConnectionState::logName(ConnectionState::Error, true), QStringLiteral("'Error'"));
    // An unknown id is quoted the same way as a known one.
    QCOMPARE(ConnectionState::logName(42, true), QStringLiteral("'Unknown'"));
}

// The state travels through queued connections; both registered names must resolve.
void TestConnectionState::queuedSignalArgument()
{
    ConnectionState::registerMetaTypes();
    // QMetaType::type gives UnknownType for a name that was never registered.
    const int id = QMetaType::type("ConnectionState::Id");
    QVERIFY(id != QMetaType::UnknownType);
    QCOMPARE(QMetaType::type("Application::Id"), id);

    StateSender sender;
    ConnectionState::Id received = ConnectionState::Unknown;
    connect(&sender, &StateSender::stateChanged, this,
            [&received](ConnectionState::Id state) { received = state; }, Qt::QueuedConnection);
    emit sender.stateChanged(ConnectionState::Connected);
    // The value is still unchanged right after emit, because the queued call runs only once the
    // event loop does.
    QCOMPARE(received, ConnectionState::Unknown);
    // QTRY_COMPARE spins the event loop until the queued call lands or the default timeout passes.
    QTRY_COMPARE(received, ConnectionState::Connected);
}

QTEST_MAIN(TestConnectionState)
#include "tst_connectionstate.moc"
