// libFuzzer target for CredentialScrambler::unscramble, which reads text from the settings store.
//
// The first input byte picks the mode:
//   even: the rest is a cipher as stored (raw bytes, and as text through the Base64 form);
//   odd:  the second byte is the flags byte and the rest a payload; the target builds a cipher
//         with valid integrity fields around it, so that the decompression path is reached
//         past the checksum, and checks what comes back.
#include "settings/credentialscrambler.h"
#include "fuzzsupport.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr quint64 fuzzKey = Q_UINT64_C(0x5A3C9E17B2D4F608);

QByteArray keyBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 8; ++i)
        bytes.append(char(fuzzKey >> (8 * i)));
    return bytes;
}

QByteArray cipherWithValidFields(quint8 flags, const QByteArray &payload)
{
    QByteArray fields;
    if (flags & 0x02) {
        QByteArray crc(2, '\0');
        qToBigEndian(qChecksum(payload.constData(), uint(payload.size()), Qt::ChecksumIso3309),
                     crc.data());
        fields = crc;
        if (flags & 0x04)
            fields += QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
    } else if (flags & 0x04) {
        fields = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
    }

    const QByteArray key = keyBytes();
    QByteArray block = char(0x42) + fields + payload;
    char previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        block[i] = char(block.at(i) ^ key.at(i % 8) ^ previous);
        previous = block.at(i);
    }
    return QByteArray(1, '\x03') + char(flags) + block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;

    CredentialScrambler scrambler;
    scrambler.setKey(fuzzKey);
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, int(size - 1));

    if ((data[0] & 1) == 0) {
        const QByteArray plain = scrambler.unscramble(rest);
        if (!plain.isEmpty() && scrambler.lastError() != CredentialScrambler::NoError)
            std::abort(); // a failure must never hand out data
        scrambler.unscrambleToString(QString::fromLatin1(rest));
        return 0;
    }

    if (rest.isEmpty())
        return 0;
    const quint8 flags = quint8(rest.at(0));
    const QByteArray payload = rest.mid(1);
    const QByteArray plain = scrambler.unscramble(cipherWithValidFields(flags, payload));
    const bool ok = scrambler.lastError() == CredentialScrambler::NoError;
    if (!ok && !plain.isEmpty())
        std::abort();
    // Valid fields around an uncompressed payload always give the payload back.
    if (!(flags & 0x01) && (!ok || plain != payload))
        std::abort();

    // And whatever the payload, scrambling it round-trips.
    if (scrambler.unscramble(scrambler.scramble(payload)) != payload
        || scrambler.lastError() != CredentialScrambler::NoError)
        std::abort();
    return 0;
}
