/*
 * Checks CredentialScrambler's cipher format and its error reporting. A cipher is a version byte
 * (0x03) and a flags byte, both in the clear, followed by a chained XOR block. The block holds a
 * random byte, the integrity fields the flags call for, and the payload, which is compressed when
 * flag 0x01 is set. The helpers in the anonymous namespace build and unchain this format without
 * using the class, so hand-made ciphers can probe each rule. Every test sets a key, scrambles or
 * unscrambles, then reads lastError(), which reflects only the latest call: a later success resets
 * it to NoError.
 */
#include "buildconfig.h"
#include "settings/credentialscrambler.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>
#include <QtTest>

namespace {

// A fixed key used by the format and tampering tests, separate from the build key. Its low byte,
// 0xEF, is the first key byte applied.
constexpr quint64 testKey = Q_UINT64_C(0x0123456789ABCDEF);

// Key bytes are taken low byte first, so for testKey index 0 gives 0xEF and index 7 gives 0x01.
// Block byte i uses key byte i % 8.
QByteArray keyBytes(quint64 key)
{
    QByteArray bytes;
    for (int i = 0; i < 8; ++i)
        bytes.append(char(key >> (8 * i)));
    return bytes;
}

// The checksum field is stored high byte first: the check value 0x906E becomes the bytes 0x90,
// 0x6E.
QByteArray bigEndian16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// ISO 3309 selects the X.25 CRC-16, which formatOfScramble pins against its known check value.
quint16 crc16(const QByteArray &data)
{
    return qChecksum(data.constData(), uint(data.size()), Qt::ChecksumIso3309);
}

// The 20-byte SHA-1 digest that fills the field of flag 0x04.
QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// Builds a cipher by hand from the format: version, flags, then the chained XOR of the random
// byte, the integrity fields and the payload.
QByteArray makeCipher(quint8 flags, const QByteArray &fields, const QByteArray &payload,
                      quint64 key = testKey, char random = '\x5A')
{
    const QByteArray keyPart = keyBytes(key);
    QByteArray block = random + fields + payload;
    // previous starts at 0, so the first byte is XORed with the key alone: random 0x5A ^ 0xEF
    // gives 0xB5.
    char previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        block[i] = char(block.at(i) ^ keyPart.at(i % 8) ^ previous);
        // previous is the new cipher byte, so each output depends on every byte before it. A
        // different random byte therefore changes the whole cipher, not just its first byte.
        previous = block.at(i);
    }
    // Version and flags are prepended unchained and unkeyed.
    return QByteArray(1, '\x03') + char(flags) + block;
}

// The plain block of a cipher (random byte, fields, payload), unchained independently of the
// class under test.
QByteArray plainBlock(const QByteArray &cipher, quint64 key)
{
    const QByteArray keyPart = keyBytes(key);
    // Drops the clear version and flags bytes.
    QByteArray block = cipher.mid(2);
    char previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        const char current = block.at(i);
        block[i] = char(current ^ previous ^ keyPart.at(i % 8));
        // Chaining runs against the previous cipher byte, not the plain one. One changed cipher
        // byte therefore corrupts only its own plain byte and the next one.
        previous = current;
    }
    return block;
}

} // namespace

class TestCredentialScrambler : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void formatOfScramble_data();
    void formatOfScramble();
    void emptyText();
    void twoScramblesDiffer();
    void tamperedBlock_data();
    void tamperedBlock();
    void wrongKey();
    void handMadeCipher_data();
    void handMadeCipher();
    void damagedCompressedPayload_data();
    void damagedCompressedPayload();
    void wrongVersion();
    void shortCipher_data();
    void shortCipher();
    void notCipherText_data();
    void notCipherText();
    void noKey();
    void errorClearedBySuccess();
};

// Short texts are expected to be stored uncompressed (flags 0x02). Only the 560-character repeated
// text is expected to be compressed (0x03).
void TestCredentialScrambler::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("flags");

    QTest::newRow("empty") << QString() << 0x02;
    QTest::newRow("user name") << "user@example.com" << 0x02;
    QTest::newRow("symbols") << R"(p@ss w0rd!"'\%&)" << 0x02;
    QTest::newRow("unicode") << QString::fromUtf8("Grüße 密码 🔒") << 0x02;
    QTest::newRow("long compressible") << QString("correct horse ").repeated(40) << 0x03;
    QTest::newRow("one byte") << "x" << 0x02;
}

void TestCredentialScrambler::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(int, flags);

    CredentialScrambler scrambler;
    scrambler.setKey(BuildConfig::scramblerKey);
    const QString stored = scrambler.scrambleToString(text);
    QCOMPARE(scrambler.lastError(), CredentialScrambler::NoError);
    QVERIFY(!stored.isEmpty());

    const QByteArray cipher = QByteArray::fromBase64(stored.toLatin1());
    // The flags byte sits in the clear at index 1 of the Base64-decoded cipher, so the test can
    // read it without the key.
    QCOMPARE(int(quint8(cipher.at(1))), flags);

    // A second scrambler with the same key reads it, as the next run does.
    CredentialScrambler reader;
    reader.setKey(BuildConfig::scramblerKey);
    // The second scrambler must also reproduce the null QString of the "empty" row.
    QCOMPARE(reader.unscrambleToString(stored), text);
    QCOMPARE(reader.lastError(), CredentialScrambler::NoError);
}

void TestCredentialScrambler::formatOfScramble_data()
{
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("short") << QByteArray("secret");
    QTest::newRow("compressible") << QByteArray("abcabcabc").repeated(30);
}

void TestCredentialScrambler::formatOfScramble()
{
    QFETCH(QByteArray, data);

    // The checksum is the X.25 CRC: the standard check value of "123456789".
    QCOMPARE(crc16("123456789"), quint16(0x906E));

    CredentialScrambler scrambler;
    scrambler.setKey(testKey);
    // scramble() works on raw bytes and returns the cipher without Base64.
    const QByteArray cipher = scrambler.scramble(data);
    QCOMPARE(cipher.at(0), '\x03');

    const quint8 flags = quint8(cipher.at(1));
    const QByteArray block = plainBlock(cipher, testKey);
    // In the unchained block, byte 0 is the random byte, bytes 1 and 2 are the checksum, and the
    // payload starts at index 3.
    const QByteArray payload = block.mid(3);
    // The checksum covers the payload as stored, so for compressed data it covers the qCompress
    // output, not the input.
    QCOMPARE(block.mid(1, 2), bigEndian16(crc16(payload)));
    // Either form is accepted, but a compressed payload must be shorter than the data it replaces.
    if (flags == 0x03) {
        QCOMPARE(payload, qCompress(data, 9));
        QVERIFY(payload.size() < data.size());
    } else {
        QCOMPARE(int(flags), 0x02);
        QCOMPARE(payload, data);
    }
}

void TestCredentialScrambler::emptyText()
{
    CredentialScrambler scrambler;
    scrambler.setKey(BuildConfig::scramblerKey);
    const QString stored = scrambler.scrambleToString(QString());
    // Five bytes encode to eight Base64 characters: version, flags, random byte and the two
    // checksum bytes, with no payload.
    QCOMPARE(stored.size(), 8);
    const QByteArray cipher = QByteArray::fromBase64(stored.toLatin1());
    QCOMPARE(cipher.size(), 5);
    QCOMPARE(cipher.at(1), '\x02');

    QCOMPARE(scrambler.unscrambleToString(stored), QString());
    QCOMPARE(scrambler.lastError(), CredentialScrambler::NoError);
}

void TestCredentialScrambler::twoScramblesDiffer()
{
    // One random byte: eight ciphers of the same text are practically never all alike.
    CredentialScrambler scrambler;
    scrambler.setKey(BuildConfig::scramblerKey);
    QSet<QString> ciphers;
    for (int i = 0; i < 8; ++i) {
        const QString stored = scrambler.scrambleToString("same password");
        ciphers.insert(stored);
        QCOMPARE(scrambler.unscrambleToString(stored), QString("same password"));
    }
    // The random byte feeds the chain, so any two scrambles that drew different random bytes give
    // different strings.
    QVERIFY(ciphers.size() > 1);
}

void TestCredentialScrambler::tamperedBlock_data()
{
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("short") << QByteArray("hunter2 is my password");
    QTest::newRow("compressed") << QByteArray("0123456789").repeated(20);
    QTest::newRow("empty") << QByteArray();
}

void TestCredentialScrambler::tamperedBlock()
{
    QFETCH(QByteArray, data);

    CredentialScrambler scrambler;
    scrambler.setKey(testKey);
    const QByteArray cipher = scrambler.scramble(data);
    // Starting at 2 skips version and flags. Every block byte, including the random byte and the
    // checksum itself, is flipped with three masks. Each flip changes two adjacent plain bytes,
    // and every one must end in IntegrityFailed with an empty result. The empty row has only
    // positions 2 to 4.
    for (int position = 2; position < cipher.size(); ++position) {
        for (const char mask : {'\x01', '\x80', '\xFF'}) {
            QByteArray altered = cipher;
            altered[position] = char(altered.at(position) ^ mask);
            const QByteArray result = scrambler.unscramble(altered);
            QVERIFY2(result.isEmpty()
                         && scrambler.lastError() == CredentialScrambler::IntegrityFailed,
                     qPrintable(QString("byte %1 mask %2").arg(position).arg(int(quint8(mask)))));
        }
    }
}

void TestCredentialScrambler::wrongKey()
{
    CredentialScrambler writer;
    writer.setKey(testKey);
    CredentialScrambler reader;
    // The keys differ only in bit 0 of key byte 4, so the reader's plain block is off at positions
    // 4, 12, and so on. An 8-byte text stored uncompressed has an 11-byte block, so only position
    // 4 (the second payload byte) changes, and the checksum catches it.
    reader.setKey(testKey ^ Q_UINT64_C(0x0000000100000000));
    QCOMPARE(reader.unscrambleToString(writer.scrambleToString("password")), QString());
    QCOMPARE(reader.lastError(), CredentialScrambler::IntegrityFailed);
}

void TestCredentialScrambler::handMadeCipher_data()
{
    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("error");

    const QByteArray payload("hand made payload");
    const QByteArray crc = bigEndian16(crc16(payload));
    const QByteArray badCrc = bigEndian16(crc16(payload) ^ 0x0100);
    const QByteArray digest = sha1(payload);
    const QByteArray badDigest = sha1("something else");
    // Kept as int so the rows fit the int column.
    const int ok = CredentialScrambler::NoError;
    const int failed = CredentialScrambler::IntegrityFailed;

    // Both integrity flags: checksum field, then digest field; only the checksum is checked.
    QTest::newRow("flags 0x06") << makeCipher(0x06, crc + digest, payload) << payload << ok;
    QTest::newRow("flags 0x06, wrong digest")
        << makeCipher(0x06, crc + badDigest, payload) << payload << ok;
    QTest::newRow("flags 0x06, wrong checksum")
        << makeCipher(0x06, badCrc + digest, payload) << QByteArray() << failed;
    // The fields come to 21 bytes where flags 0x06 need 22. The cipher fails even though the
    // digest itself is never compared.
    QTest::newRow("flags 0x06, digest field cut")
        << makeCipher(0x06, crc + digest.left(19), QByteArray()) << QByteArray() << failed;
    QTest::newRow("flags 0x04") << makeCipher(0x04, digest, payload) << payload << ok;
    // The SHA-1 of empty input makes an empty payload valid under flag 0x04.
    QTest::newRow("flags 0x04, empty payload")
        << makeCipher(0x04, sha1(QByteArray()), QByteArray()) << QByteArray() << ok;
    // With flag 0x04 alone, the digest is compared.
    QTest::newRow("flags 0x04, wrong digest")
        << makeCipher(0x04, badDigest, payload) << QByteArray() << failed;
    // Integrity fields shorter than the flags require make the cipher fail, with no payload to
    // fall back on.
    QTest::newRow("flags 0x04, 19 bytes")
        << makeCipher(0x04, digest.left(19), QByteArray()) << QByteArray() << failed;
    QTest::newRow("flags 0x02, 1 byte")
        << makeCipher(0x02, crc.left(1), QByteArray()) << QByteArray() << failed;
    // With no integrity flag, the payload is returned as it unchains.
    QTest::newRow("no integrity field") << makeCipher(0x00, QByteArray(), payload) << payload << ok;
    // Every byte of this key differs from testKey's byte at the same index, so under testKey every
    // unchained byte is off and the checksum fails. The zero random byte tests nothing about
    // randomness.
    QTest::newRow("other key bytes")
        << makeCipher(0x02, crc, payload, Q_UINT64_C(0xFFEEDDCCBBAA9988), '\x00') << QByteArray()
        << failed;

    // The checksum is taken over the compressed bytes, as the format stores them.
    const QByteArray compressed = qCompress(payload.repeated(5), 9);
    QTest::newRow("compressed") << makeCipher(0x03, bigEndian16(crc16(compressed)), compressed)
                                << payload.repeated(5) << ok;
    const QByteArray emptyCompressed = qCompress(QByteArray(), 9);
    QTest::newRow("compressed empty")
        << makeCipher(0x03, bigEndian16(crc16(emptyCompressed)), emptyCompressed) << QByteArray()
        << ok;
}

void TestCredentialScrambler::handMadeCipher()
{
    QFETCH(QByteArray, cipher);
    QFETCH(QByteArray, expected);
    QFETCH(int, error);

    CredentialScrambler scrambler;
    scrambler.setKey(testKey);
    // The expected result and error are checked together, so a failing row must also return an
    // empty array.
    QCOMPARE(scrambler.unscramble(cipher), expected);
    QCOMPARE(int(scrambler.lastError()), error);
}

void TestCredentialScrambler::damagedCompressedPayload_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("qtWarns"); // qUncompress reports damaged streams itself

    // qCompress output starts with a 4-byte big-endian length of the uncompressed data. The next
    // rows overwrite that prefix.
    const QByteArray good = qCompress(QByteArray("some text to compress").repeated(4), 9);
    QByteArray wrongSize = good;
    qToBigEndian(quint32(5), wrongSize.data());
    QByteArray hugeSize = good;
    qToBigEndian(quint32(0xFFFFFFFF), hugeSize.data());
    QByteArray emptyWithTail = QByteArray(4, '\0') + "tail";

    // The explicit length 12 keeps the leading NUL bytes that a C-string length would stop at.
    QTest::newRow("garbage stream") << QByteArray("\x00\x00\x00\x10garbage!", 12) << true;
    // Dropping the last six bytes cuts off the end of the deflate stream.
    QTest::newRow("cut stream") << good.left(good.size() - 6) << true;
    QTest::newRow("wrong stated size") << wrongSize << false;
    QTest::newRow("impossible stated size") << hugeSize << false;
    // Three bytes, one short of the length prefix.
    QTest::newRow("size field cut") << QByteArray("\x00\x00\x01", 3) << false;
    // An empty payload under the compression flag.
    QTest::newRow("nothing") << QByteArray() << false;
    // A stated length of zero followed by extra bytes.
    QTest::newRow("empty size with data") << emptyWithTail << false;
}

void TestCredentialScrambler::damagedCompressedPayload()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, qtWarns);

    // ignoreMessage makes the warning expected: if qUncompress does not print it, the row fails.
    // Rows marked false register no expectation.
    if (qtWarns)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^qUncompress: "));
    CredentialScrambler scrambler;
    scrambler.setKey(testKey);
    // The checksum matches the damaged payload, so only decompression can reject it. That must
    // still be reported as IntegrityFailed.
    const QByteArray cipher = makeCipher(0x03, bigEndian16(crc16(payload)), payload);
    QCOMPARE(scrambler.unscramble(cipher), QByteArray());
    QCOMPARE(scrambler.lastError(), CredentialScrambler::IntegrityFailed);
}

void TestCredentialScrambler::wrongVersion()
{
    CredentialScrambler scrambler;
    scrambler.setKey(testKey);
    QByteArray cipher = scrambler.scramble("password");
    // Only the version byte changes; flags and block stay valid.
    cipher[0] = '\x02';
    QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    QCOMPARE(scrambler.unscramble(cipher), QByteArray());
    QCOMPARE(scrambler.lastError(), CredentialScrambler::UnknownVersion);
}

void TestCredentialScrambler::shortCipher_data()
{
    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<int>("error");

    // Empty input is not an error and clears the UnknownVersion left by the setup call.
    QTest::newRow("empty") << QByteArray() << int(CredentialScrambler::NoError);
    QTest::newRow("1 byte") << QByteArray("\x03") << int(CredentialScrambler::IntegrityFailed);
    QTest::newRow("2 bytes") << QByteArray("\x03\x02") << int(CredentialScrambler::IntegrityFailed);
    // Even with an unknown version byte, two bytes report IntegrityFailed, while three bytes (the
    // setup call) report UnknownVersion. So length is checked before version.
    QTest::newRow("2 bytes, other version")
        << QByteArray("\x07\x02") << int(CredentialScrambler::IntegrityFailed);
}

void TestCredentialScrambler::shortCipher()
{
    QFETCH(QByteArray, cipher);
    QFETCH(int, error);

    CredentialScrambler scrambler;
    scrambler.setKey(testKey);
    QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    scrambler.unscramble("\x09\x09\x09"); // leaves UnknownVersion behind
    QCOMPARE(scrambler.lastError(), CredentialScrambler::UnknownVersion);
    // The empty row also shows that the earlier UnknownVersion does not survive the next call.
    QCOMPARE(scrambler.unscramble(cipher), QByteArray());
    QCOMPARE(int(scrambler.lastError()), error);
}

void TestCredentialScrambler::notCipherText_data()
{
    QTest::addColumn<QString>("stored");

    // None of these decode to a cipher that starts with version 0x03. Each must give an empty
    // result with UnknownVersion and the version warning.
    QTest::newRow("password in the clear") << "hunter2";
    QTest::newRow("not Base64") << "not base64!";
    QTest::newRow("non-Latin-1") << QString::fromUtf8("密码");
    QTest::newRow("Base64 of other data") << QString::fromLatin1(QByteArray("hello").toBase64());
}

void TestCredentialScrambler::notCipherText()
{
    QFETCH(QString, stored);

    CredentialScrambler scrambler;
    scrambler.setKey(BuildConfig::scramblerKey);
    QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    QCOMPARE(scrambler.unscrambleToString(stored), QString());
    QCOMPARE(scrambler.lastError(), CredentialScrambler::UnknownVersion);
}

void TestCredentialScrambler::noKey()
{
    CredentialScrambler scrambler;
    // Without setKey, scrambling refuses and warns instead of producing output.
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    QCOMPARE(scrambler.scrambleToString("password"), QString());
    QCOMPARE(scrambler.lastError(), CredentialScrambler::NoKeySet);

    CredentialScrambler keyed;
    keyed.setKey(testKey);
    const QString stored = keyed.scrambleToString("password");

    CredentialScrambler reader;
    // The key check comes before Base64 decoding and the version check: even a non-Base64 string
    // reports NoKeySet.
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    QCOMPARE(reader.unscrambleToString(stored), QString());
    QCOMPARE(reader.lastError(), CredentialScrambler::NoKeySet);
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    QCOMPARE(reader.unscrambleToString("not base64!"), QString());
    QCOMPARE(reader.lastError(), CredentialScrambler::NoKeySet);
}

void TestCredentialScrambler::errorClearedBySuccess()
{
    CredentialScrambler scrambler;
    scrambler.setKey(testKey);
    const QByteArray cipher = scrambler.scramble("password");
    QByteArray altered = cipher;
    // Cipher byte 4 is block byte 2. Flipping it alters the second checksum byte and the first
    // payload byte.
    altered[4] = char(altered.at(4) ^ 1);
    scrambler.unscramble(altered);
    QCOMPARE(scrambler.lastError(), CredentialScrambler::IntegrityFailed);
    // The untouched cipher still reads back on the same object and resets the error to NoError.
    QCOMPARE(scrambler.unscramble(cipher), QByteArray("password"));
    QCOMPARE(scrambler.lastError(), CredentialScrambler::NoError);
}

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCredentialScrambler)
#include "tst_credentialscrambler.moc"
