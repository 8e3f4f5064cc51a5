#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Keeps the stored user name and password from casual readers: a keyed XOR chain with a
// version byte, a flags byte, one random byte and an integrity field. Not a cryptographic
// cipher; anyone holding the build's key can read the values.
//
// Cipher bytes (Base64 encoded in the string forms):
//   [0] version 3
//   [1] flags: 0x01 payload compressed (qCompress), 0x02 CRC-16 field, 0x04 SHA-1 field
//   [2..] chained XOR of: random byte, CRC-16 (2 bytes, big endian) when 0x02,
//         SHA-1 (20 bytes) when 0x04, payload
class CredentialScrambler
{
public:
    enum Error {
        NoError = 0,
        NoKeySet = 1,       // setKey() was never called
        UnknownVersion = 2, // not cipher text: bad Base64 or a version other than 3
        IntegrityFailed = 3 // truncated, altered, scrambled under another key, or undecodable
    };

    CredentialScrambler();

    void setKey(quint64 key);

    QString scrambleToString(const QString &text);
    QString unscrambleToString(const QString &text);
    QByteArray scramble(const QByteArray &data);
    QByteArray unscramble(const QByteArray &cipher);

    Error lastError() const;

private:
    quint64 m_key = 0;
    QByteArray m_keyBytes; // empty until setKey()
    Error m_lastError = NoError;
};
