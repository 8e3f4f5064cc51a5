/*
 * Unit tests of Account. A default record has a zero id and empty texts, and the full constructor
 * keeps each field as given except the peer public key. For every given value the tests expect
 * that key to be the built-in one. The type must also be registered by name so it can travel in a
 * QVariant.
 */
#include "api/account.h"

#include <QtTest>

class TestAccount : public QObject
{
    Q_OBJECT

private slots:
    void defaultIsEmpty();
    void constructorKeepsFieldsAndPinsPeerKey_data();
    void constructorKeepsFieldsAndPinsPeerKey();
    void registeredForSignals();
};

void TestAccount::defaultIsEmpty()
{
    const Account account;
    QCOMPARE(account.id, quint64(0));
    QVERIFY(account.username.isEmpty() && account.status.isEmpty());
    QVERIFY(account.updated.isEmpty() && account.created.isEmpty());
    QVERIFY(account.wgIp.isEmpty() && account.wgPrivateKey.isEmpty());
    QVERIFY(account.wgPublicKey.isEmpty());
}

void TestAccount::constructorKeepsFieldsAndPinsPeerKey_data()
{
    QTest::addColumn<QString>("givenPeerKey");

    // The three rows give a key-shaped text, an empty text and a non-key text, and each must be
    // dropped in favour of the built-in key.
    QTest::newRow("other key") << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    QTest::newRow("empty") << "";
    QTest::newRow("garbage") << "not a key";
}

void TestAccount::constructorKeepsFieldsAndPinsPeerKey()
{
    QFETCH(QString, givenPeerKey);

    // The largest quint64 shows the id is kept without truncation or a change of sign.
    const Account account(Q_UINT64_C(18446744073709551615), "user", "Active", "2024-02-01",
                          "2023-01-01", "10.8.0.2/32", "private-key", givenPeerKey);
    QCOMPARE(account.id, Q_UINT64_C(18446744073709551615));
    QCOMPARE(account.username, QStringLiteral("user"));
    QCOMPARE(account.status, QStringLiteral("Active"));
    QCOMPARE(account.updated, QStringLiteral("2024-02-01"));
    QCOMPARE(account.created, QStringLiteral("2023-01-01"));
    QCOMPARE(account.wgIp, QStringLiteral("10.8.0.2/32"));
    QCOMPARE(account.wgPrivateKey, QStringLiteral("private-key"));
    QCOMPARE(account.wgPublicKey, Account::builtInPeerPublicKey());

    // A WireGuard key: Base64 of 32 bytes.
    const QByteArray peerKey = QByteArray::fromBase64(
        Account::builtInPeerPublicKey().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // 44 Base64 characters are 11 groups of 3 bytes, which is 33 bytes, less one for the padding
    // sign, so 32 bytes. A bad character aborts decoding and gives an empty array, which fails the
    // size check.
    QCOMPARE(Account::builtInPeerPublicKey().size(), 44);
    QCOMPARE(peerKey.size(), 32);
}

void TestAccount::registeredForSignals()
{
    // Lookup by name fails unless Account was registered under exactly this name.
    const int type = QMetaType::type("Account");
    QVERIFY(type != QMetaType::UnknownType);
    const Account account(7, "user", "Active", "", "", "10.8.0.2", "k", "");
    const QVariant value = QVariant::fromValue(account);
    // The variant's user type must be the registered id, and the record must come back out of it
    // intact.
    QCOMPARE(value.userType(), type);
    QCOMPARE(value.value<Account>().username, QStringLiteral("user"));
}

QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
