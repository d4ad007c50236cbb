#pragma once
// Reversible enciphering of short secrets kept in settings (the cloud password, the lock PIN):
// versioned, checksummed and optionally compressed. It keeps a password out of plain sight in the
// settings file; it is not a protection against anyone who knows the key.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace tavrel {

class SettingsCipher {
public:
    enum CompressionMode { CompressionAuto = 0, CompressionAlways = 1, CompressionNever = 2 };
    enum IntegrityMode { IntegrityNone = 0, IntegrityChecksum = 1, IntegrityHash = 2 };
    enum CipherError { ErrorNone = 0, ErrorNoKeySet = 1, ErrorUnknownVersion = 2, ErrorIntegrityFailed = 3 };

    // Deciphering gives up on anything longer: the secrets kept this way are short, and a stored
    // text must not be able to make the controller inflate gigabytes at start-up.
    static constexpr std::uint32_t maxDecipheredBytes = 64 * 1024;

    // The key every installation used so far; stored files can only be read back with it.
    static constexpr std::uint64_t builtInKey = 0x3b05e7a9f1d2c864ULL;

    // Uses settingsCipherKey() and reseeds this thread's generator from the clock.
    SettingsCipher();
    explicit SettingsCipher(std::uint64_t key);

    void splitKey();

    QByteArray encryptToByteArray(const QByteArray& plaintext);
    QByteArray decryptToByteArray(const QByteArray& ciphertext);
    // UTF-8, encipher, Base64 (Latin-1); and the way back. Failures give an empty text.
    QString encryptToString(const QString& plaintext);
    QString decryptToString(const QString& ciphertext);

    CipherError lastError() const { return lastError_; }

private:
    std::uint64_t key_;
    std::array<char, 8> keyParts_{};
    bool haveKey_ = false;
    CompressionMode compressionMode_ = CompressionAuto;
    IntegrityMode integrityMode_ = IntegrityChecksum;
    CipherError lastError_ = ErrorNone;
};

// The process's settings key: the QSettings value "settingsCipherKey" (hexadecimal) when present
// and valid, otherwise SettingsCipher::builtInKey. Read once, on first use.
std::uint64_t settingsCipherKey();
// Replaces the process's settings key (an operator-chosen key, or a test).
void setSettingsCipherKey(std::uint64_t key);

} // namespace tavrel
