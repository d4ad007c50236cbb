/*
 * Enciphers short settings secrets into a versioned byte layout and reads them back. The layout is
 * a version byte, a flags byte, then a chained block: a random byte, an optional checksum or SHA-1
 * hash, and the text, compressed or not. Each byte of the block is XORed with one of the eight key
 * bytes and with the previous enciphered byte, so the random first byte changes every byte after
 * it. Deciphering undoes the chain, checks the integrity field and inflates under a hard size
 * limit. The key comes from settingsCipherKey, which reads QSettings once unless
 * setSettingsCipherKey ran first.
 */
#include "foundation/settings_cipher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSettings>
#include <QtGlobal>

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

namespace tavrel {

namespace {

// Every ciphertext starts with this byte, and decryptToByteArray refuses any other value.
constexpr char cipherVersion = 3;
// These flag bits go in the second byte and tell decryptToByteArray which steps to undo.
constexpr int flagCompressed = 0x01;
constexpr int flagChecksum = 0x02;
constexpr int flagHash = 0x04;
constexpr int hashSize = 20;

// The cipher's random byte comes from a per-thread generator reseeded by every cipher construction.
// A seed from the clock alone repeats within a millisecond, and two ciphers made then would
// encipher a text to the same bytes; the system's entropy is mixed in.
std::minstd_rand& cipherRandom()
{
    thread_local std::minstd_rand generator;
    return generator;
}

void reseedCipherRandom()
{
    std::random_device entropy;
    // The seed is the clock's low 16 bits XORed with one value from std::random_device.
    cipherRandom().seed(static_cast<std::uint32_t>(QDateTime::currentMSecsSinceEpoch() & 0xFFFF) ^ entropy());
}

// qUncompress believes the size the data claims and grows its buffer until the data fits, so a few
// hostile bytes can ask for gigabytes. This inflates the same layout (the size as 4 big-endian
// bytes, then a zlib stream) into at most maxDecipheredBytes.
bool inflateLimited(const QByteArray& packed, QByteArray& plain)
{
    if (packed.size() < 4)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(packed.constData());
    // Example: header bytes 00 01 11 70 claim 70000 bytes. That is over the 65536 limit, so the
    // data is refused before any buffer is allocated.
    const std::uint32_t claimed = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                  (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    if (claimed > SettingsCipher::maxDecipheredBytes)
        return false;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return false;
    // One byte more than allowed shows data that would not fit.
    QByteArray out(static_cast<int>(SettingsCipher::maxDecipheredBytes) + 1, Qt::Uninitialized);
    stream.next_in = const_cast<Bytef*>(bytes + 4);
    stream.avail_in = static_cast<uInt>(packed.size() - 4);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // Inflation is a single call with Z_FINISH. If the output buffer fills before the stream ends,
    // inflate does not return Z_STREAM_END, and the data is refused whatever size the header
    // claimed.
    const int result = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced > SettingsCipher::maxDecipheredBytes)
        return false;
    out.resize(static_cast<int>(produced));
    plain = std::move(out);
    return true;
}

std::uint16_t checksumOf(const QByteArray& data)
{
    return qChecksum(data.constData(), static_cast<uint>(data.size()));
}

std::atomic<std::uint64_t> processKey{0};
std::once_flag processKeyOnce;

} // namespace

std::uint64_t settingsCipherKey()
{
    std::call_once(processKeyOnce, [] {
        std::uint64_t key = SettingsCipher::builtInKey;
        // The text is trimmed, a leading 0x in any case is dropped, and the rest is parsed as hex,
        // so "0x1F" and "1f" read alike. A missing value keeps the built-in key without a warning;
        // a value that does not parse, or parses to zero, keeps it with a warning.
        const QVariant stored = QSettings().value("settingsCipherKey");
        if (stored.isValid()) {
            QString text = stored.toString().trimmed();
            if (text.startsWith("0x", Qt::CaseInsensitive))
                text = text.mid(2);
            bool ok = false;
            const qulonglong parsed = text.toULongLong(&ok, 16);
            if (ok && parsed != 0)
                key = parsed;
            else
                qWarning("settingsCipherKey in the settings store is not a hexadecimal key; using the built-in key");
        }
        std::uint64_t expected = 0;
        // This stores the key only if processKey still holds 0.
        processKey.compare_exchange_strong(expected, key);
    });
    return processKey.load();
}

void setSettingsCipherKey(std::uint64_t key)
{
    // Running call_once here marks the one-time load as done, so a later settingsCipherKey never
    // replaces this key with the stored one.
    std::call_once(processKeyOnce, [] {});
    processKey.store(key);
}

SettingsCipher::SettingsCipher() : SettingsCipher(settingsCipherKey()) {}

SettingsCipher::SettingsCipher(std::uint64_t key) : key_(key)
{
    reseedCipherRandom();
    splitKey();
}

void SettingsCipher::splitKey()
{
    // The key is split little-endian: key 0x0102030405060708 gives keyParts_[0] = 0x08 through
    // keyParts_[7] = 0x01.
    for (int i = 0; i < 8; ++i)
        keyParts_[i] = static_cast<char>((key_ >> (8 * i)) & 0xFF);
    haveKey_ = true;
}

QByteArray SettingsCipher::encryptToByteArray(const QByteArray& plaintext)
{
    if (!haveKey_) {
        qWarning("No key set.");
        lastError_ = ErrorNoKeySet;
        return {};
    }
    QByteArray body = plaintext;
    int flags = 0;
    // Auto mode keeps compression only when it makes the text smaller. A short secret usually
    // stays uncompressed, because qCompress adds a 4-byte size header to the zlib stream.
    if (compressionMode_ == CompressionAlways) {
        body = qCompress(body, 9);
        flags |= flagCompressed;
    } else if (compressionMode_ == CompressionAuto) {
        QByteArray compressed = qCompress(body, 9);
        if (compressed.size() < body.size()) {
            body = compressed;
            flags |= flagCompressed;
        }
    }
    QByteArray integrity;
    if (integrityMode_ == IntegrityChecksum) {
        const std::uint16_t sum = checksumOf(body);
        integrity.append(static_cast<char>(sum >> 8));
        integrity.append(static_cast<char>(sum & 0xFF));
        flags |= flagChecksum;
    } else if (integrityMode_ == IntegrityHash) {
        integrity = QCryptographicHash::hash(body, QCryptographicHash::Sha1);
        flags |= flagHash;
    }
    QByteArray chained;
    chained.reserve(1 + integrity.size() + body.size());
    chained.append(static_cast<char>(cipherRandom()() & 0xFF));
    chained.append(integrity);
    chained.append(body);
    char last = 0;
    // Size example: a 5-byte secret, uncompressed, with a checksum, gives 1 + 2 + 5 = 8 chained
    // bytes, or 10 bytes in all with the version and flags bytes.
    for (int i = 0; i < chained.size(); ++i) {
        // Each byte is chained on the enciphered previous byte, so decryptToByteArray must save
        // each byte before it overwrites it.
        chained[i] = static_cast<char>(chained[i] ^ keyParts_[i % 8] ^ last);
        last = chained[i];
    }
    QByteArray result;
    result.reserve(2 + chained.size());
    result.append(cipherVersion);
    result.append(static_cast<char>(flags));
    result.append(chained);
    lastError_ = ErrorNone;
    return result;
}

QByteArray SettingsCipher::decryptToByteArray(const QByteArray& ciphertext)
{
    if (!haveKey_) {
        qWarning("No key set.");
        lastError_ = ErrorNoKeySet;
        return {};
    }
    if (ciphertext.size() < 3)
        return {};
    if (ciphertext[0] != cipherVersion) {
        qWarning("Invalid version or not a cyphertext.");
        lastError_ = ErrorUnknownVersion;
        return {};
    }
    const int flags = static_cast<unsigned char>(ciphertext[1]);
    QByteArray body = ciphertext.mid(2);
    char last = 0;
    for (int i = 0; i < body.size(); ++i) {
        const char enciphered = body[i];
        body[i] = static_cast<char>(enciphered ^ last ^ keyParts_[i % 8]);
        // The enciphered byte, not the deciphered one, feeds the next step, mirroring the encipher
        // loop.
        last = enciphered;
    }
    body.remove(0, 1);
    bool intact = true;
    // A checksum flag is acted on before a hash flag. With neither flag set, the body is taken as
    // it is.
    if (flags & flagChecksum) {
        if (body.size() < 2) {
            lastError_ = ErrorIntegrityFailed;
            return {};
        }
        const std::uint16_t stored = static_cast<std::uint16_t>((static_cast<unsigned char>(body[0]) << 8) |
                                                                static_cast<unsigned char>(body[1]));
        body.remove(0, 2);
        intact = stored == checksumOf(body);
    } else if (flags & flagHash) {
        if (body.size() < hashSize) {
            lastError_ = ErrorIntegrityFailed;
            return {};
        }
        const QByteArray stored = body.left(hashSize);
        body.remove(0, hashSize);
        intact = stored == QCryptographicHash::hash(body, QCryptographicHash::Sha1);
    }
    if (!intact) {
        lastError_ = ErrorIntegrityFailed;
        return {};
    }
    // Integrity is checked on the compressed bytes, before inflating, which is the same order in
    // which encryptToByteArray computed it.
    if (flags & flagCompressed) {
        QByteArray plain;
        if (!inflateLimited(body, plain)) {
            lastError_ = ErrorIntegrityFailed;
            return {};
        }
        body = std::move(plain);
    }
    // This check bounds an uncompressed body too; inflateLimited has already bounded a compressed
    // one.
    if (body.size() > static_cast<int>(maxDecipheredBytes)) {
        lastError_ = ErrorIntegrityFailed;
        return {};
    }
    lastError_ = ErrorNone;
    return body;
}

QString SettingsCipher::encryptToString(const QString& plaintext)
{
    return QString::fromLatin1(encryptToByteArray(plaintext.toUtf8()).toBase64());
}

QString SettingsCipher::decryptToString(const QString& ciphertext)
{
    return QString::fromUtf8(decryptToByteArray(QByteArray::fromBase64(ciphertext.toLatin1())));
}

} // namespace tavrel
