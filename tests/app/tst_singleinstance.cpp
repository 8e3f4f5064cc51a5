/*
 * Checks that a second SingleInstance with the same key sees the first as running and that a
 * different key does not. It also checks that messages sent by the second arrive at the first in
 * order and unchanged, and that destroying the first frees the key. initTestCase points
 * XDG_RUNTIME_DIR at a temporary directory that lives as long as the test object, before any
 * instance is built.
 */
#include "app/singleinstance.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondInstanceSeesTheFirst();
    void messagesReachTheFirst_data();
    void messagesReachTheFirst();
    void keyIsReleasedWithTheFirst();

private:
    QTemporaryDir m_runtime;
};

void TestSingleInstance::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

void TestSingleInstance::secondInstanceSeesTheFirst()
{
    SingleInstance first(QStringLiteral("tst-a"));
    QVERIFY(!first.isRunning());
    SingleInstance second(QStringLiteral("tst-a"));
    QVERIFY(second.isRunning());
    // Another key is another instance.
    SingleInstance other(QStringLiteral("tst-b"));
    QVERIFY(!other.isRunning());
}

void TestSingleInstance::messagesReachTheFirst_data()
{
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("empty message") << QStringList{QString()};
    QTest::newRow("text") << QStringList{QStringLiteral("show")};
    QTest::newRow("several in a row")
        << QStringList{QStringLiteral("one"), QString(), QStringLiteral("drei ünd")};
}

void TestSingleInstance::messagesReachTheFirst()
{
    QFETCH(QStringList, messages);

    SingleInstance first(QStringLiteral("tst-messages"));
    // The spy is attached before the second instance exists, so no early delivery is missed.
    QSignalSpy received(&first, &SingleInstance::messageReceived);
    SingleInstance second(QStringLiteral("tst-messages"));
    QVERIFY(second.isRunning());
    // Messages are sent in order with a 5 s limit each; the empty and non-ASCII entries check that
    // nothing is dropped or re-encoded.
    for (const QString &message : messages)
        QVERIFY(second.sendMessage(message, 5000));

    // One wait may collect several messages, so the loop waits until the count is reached.
    while (received.count() < messages.size())
        QVERIFY(received.wait(5000));
    QStringList got;
    for (const QList<QVariant> &arguments : received)
        got << arguments.at(0).toString();
    QCOMPARE(got, messages);
}

void TestSingleInstance::keyIsReleasedWithTheFirst()
{
    {
        SingleInstance first(QStringLiteral("tst-release"));
        QVERIFY(!first.isRunning());
    }
    // This instance is built after first's scope has ended, so the key must be free again.
    SingleInstance next(QStringLiteral("tst-release"));
    QVERIFY(!next.isRunning());
}

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
