#include "settings/credentialscrambler.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QRandomGenerator>
#include <QtEndian>

namespace {

constexpr char cipherVersion = 3;
constexpr int minimumCipherSize = 3; // version, flags, random byte
constexpr int checksumSize = 2;
constexpr int digestSize = 20; // SHA-1
constexpr int compressionLevel = 9;
constexpr int sizeFieldSize = 4; // qCompress's big-endian length of the uncompressed data
// Deflate cannot expand data more than 1032-fold.
constexpr qint64 maximumExpansion = 1032;

enum Flag : quint8 {
    Compressed = 0x01,
    HasChecksum = 0x02,
    HasDigest = 0x04,
};

quint16 checksum(const QByteArray &data)
{
    return qChecksum(data.constData(), uint(data.size()), Qt::ChecksumIso3309);
}

// Undoes qCompress. Fails, where qUncompress alone would give an empty array that reads like an
// empty text, when the data is damaged or its stated size cannot be right; an impossible stated
// size is refused before qUncompress reserves memory for it.
bool uncompress(const QByteArray &payload, QByteArray *result)
{
    if (payload.size() < sizeFieldSize)
        return false;
    const quint32 statedSize = qFromBigEndian<quint32>(payload.constData());
    if (statedSize == 0) {
        // qCompress writes an empty input as the size field alone.
        result->clear();
        return payload.size() == sizeFieldSize;
    }
    if (qint64(statedSize) > qint64(payload.size()) * maximumExpansion)
        return false;
    *result = qUncompress(payload);
    return quint32(result->size()) == statedSize;
}

} // namespace

CredentialScrambler::CredentialScrambler() = default;

void CredentialScrambler::setKey(quint64 key)
{
    m_key = key;
    m_keyBytes.resize(8);
    for (int i = 0; i < 8; ++i)
        m_keyBytes[i] = char((m_key >> (8 * i)) & 0xFF);
}

QString CredentialScrambler::scrambleToString(const QString &text)
{
    return QString::fromLatin1(scramble(text.toUtf8()).toBase64());
}

QString CredentialScrambler::unscrambleToString(const QString &text)
{
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        if (m_keyBytes.isEmpty()) {
            qWarning().noquote() << QStringLiteral("No key set.");
            m_lastError = NoKeySet;
        } else {
            qWarning().noquote() << QStringLiteral("Invalid version or not a cyphertext.");
            m_lastError = UnknownVersion;
        }
        return QString();
    }
    return QString::fromUtf8(unscramble(decoded.decoded));
}

QByteArray CredentialScrambler::scramble(const QByteArray &data)
{
    if (m_keyBytes.isEmpty()) {
        qWarning().noquote() << QStringLiteral("No key set.");
        m_lastError = NoKeySet;
        return QByteArray();
    }

    quint8 flags = HasChecksum;
    QByteArray payload = data;
    const QByteArray compressed = qCompress(data, compressionLevel);
    if (compressed.size() < data.size()) {
        payload = compressed;
        flags |= Compressed;
    }

    const quint16 crc = checksum(payload);
    QByteArray block;
    block.reserve(1 + checksumSize + payload.size());
    // The random byte makes every cipher of the same text different.
    block.append(char(QRandomGenerator::global()->generate() & 0xFF));
    block.append(char(crc >> 8));
    block.append(char(crc & 0xFF));
    block.append(payload);

    char previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        block[i] = char(block.at(i) ^ m_keyBytes.at(i % 8) ^ previous);
        previous = block.at(i);
    }

    QByteArray cipher;
    cipher.reserve(2 + block.size());
    cipher.append(cipherVersion);
    cipher.append(char(flags));
    cipher.append(block);
    m_lastError = NoError;
    return cipher;
}

QByteArray CredentialScrambler::unscramble(const QByteArray &cipher)
{
    if (m_keyBytes.isEmpty()) {
        qWarning().noquote() << QStringLiteral("No key set.");
        m_lastError = NoKeySet;
        return QByteArray();
    }
    // Nothing stored is no error; one or two bytes are a cut-off cipher.
    if (cipher.isEmpty()) {
        m_lastError = NoError;
        return QByteArray();
    }
    if (cipher.size() < minimumCipherSize) {
        m_lastError = IntegrityFailed;
        return QByteArray();
    }
    if (cipher.at(0) != cipherVersion) {
        qWarning().noquote() << QStringLiteral("Invalid version or not a cyphertext.");
        m_lastError = UnknownVersion;
        return QByteArray();
    }

    const quint8 flags = quint8(cipher.at(1));
    QByteArray block = cipher.mid(2);
    char previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        const char current = block.at(i);
        block[i] = char(current ^ previous ^ m_keyBytes.at(i % 8));
        previous = current;
    }
    block.remove(0, 1); // the random byte

    bool intact = true;
    if (flags & HasChecksum) {
        // With both integrity flags both fields are present, checksum first; only the
        // checksum is checked.
        const int fieldsSize = checksumSize + ((flags & HasDigest) ? digestSize : 0);
        if (block.size() < fieldsSize) {
            m_lastError = IntegrityFailed;
            return QByteArray();
        }
        const quint16 stored = qFromBigEndian<quint16>(block.constData());
        block.remove(0, fieldsSize);
        intact = stored == checksum(block);
    } else if (flags & HasDigest) {
        if (block.size() < digestSize) {
            m_lastError = IntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = block.left(digestSize);
        block.remove(0, digestSize);
        intact = stored == QCryptographicHash::hash(block, QCryptographicHash::Sha1);
    }
    if (!intact) {
        m_lastError = IntegrityFailed;
        return QByteArray();
    }

    if (flags & Compressed) {
        QByteArray uncompressed;
        if (!uncompress(block, &uncompressed)) {
            m_lastError = IntegrityFailed;
            return QByteArray();
        }
        block = uncompressed;
    }

    m_lastError = NoError;
    return block;
}

CredentialScrambler::Error CredentialScrambler::lastError() const
{
    return m_lastError;
}
