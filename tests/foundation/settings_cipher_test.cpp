#include "foundation/settings_cipher.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <cstdlib>

using namespace tavrel;

TEST(SettingsCipher, DeciphersATextEncipheredElsewhereWithTheBuiltInKey)
{
    // Built independently from the format: version 3, checksum flag, random byte 0x5a, CRC-16/X.25.
    SettingsCipher cipher(SettingsCipher::builtInKey);
    EXPECT_EQ(cipher.decryptToString("AwI+cthZM3AGTl36Wt8="), QString::fromUtf8("pässwort"));
    EXPECT_EQ(cipher.lastError(), SettingsCipher::ErrorNone);
}

TEST(SettingsCipher, RoundTripsAndPicksCompressionBySize)
{
    SettingsCipher cipher(SettingsCipher::builtInKey);
    const QByteArray empty = cipher.encryptToByteArray(QByteArray());
    ASSERT_EQ(empty.size(), 5);
    EXPECT_EQ(empty[0], 3);
    EXPECT_EQ(empty[1], 0x02);
    EXPECT_EQ(empty.toBase64().size(), 8);
    EXPECT_TRUE(cipher.decryptToByteArray(empty).isEmpty());
    EXPECT_EQ(cipher.lastError(), SettingsCipher::ErrorNone);

    const QByteArray repetitive(4000, 'a');
    const QByteArray packed = cipher.encryptToByteArray(repetitive);
    EXPECT_EQ(packed[1], 0x03);
    EXPECT_LT(packed.size(), 200);
    EXPECT_EQ(cipher.decryptToByteArray(packed), repetitive);

    EXPECT_EQ(cipher.decryptToString(cipher.encryptToString("kurz")), "kurz");
}

TEST(SettingsCipher, RefusesDamagedOrForeignText)
{
    SettingsCipher cipher(SettingsCipher::builtInKey);
    const QByteArray good = cipher.encryptToByteArray("secret password");
    for (int i = 2; i < good.size(); ++i) {
        QByteArray damaged = good;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x10);
        EXPECT_TRUE(cipher.decryptToByteArray(damaged).isEmpty()) << "byte " << i;
        EXPECT_EQ(cipher.lastError(), SettingsCipher::ErrorIntegrityFailed) << "byte " << i;
    }

    QByteArray foreign = good;
    foreign[0] = 4;
    EXPECT_TRUE(cipher.decryptToByteArray(foreign).isEmpty());
    EXPECT_EQ(cipher.lastError(), SettingsCipher::ErrorUnknownVersion);

    EXPECT_TRUE(cipher.decryptToString("AwI=").isEmpty()); // two bytes only
    EXPECT_EQ(cipher.lastError(), SettingsCipher::ErrorUnknownVersion);

    SettingsCipher otherKey(0x1122334455667788ULL);
    EXPECT_TRUE(otherKey.decryptToByteArray(good).isEmpty());
}

namespace {

// The cipher's layout built by hand: version 3, flags (compressed, checksum), then the chained
// bytes of a random byte, the CRC-16 of the body (big-endian) and the body.
QByteArray encipherByHand(std::uint64_t key, const QByteArray& body)
{
    const quint16 sum = qChecksum(body.constData(), static_cast<uint>(body.size()));
    QByteArray chained;
    chained.append('\x5a').append(static_cast<char>(sum >> 8)).append(static_cast<char>(sum & 0xFF)).append(body);
    char last = 0;
    for (int i = 0; i < chained.size(); ++i) {
        chained[i] = static_cast<char>(chained[i] ^ static_cast<char>((key >> (8 * (i % 8))) & 0xFF) ^ last);
        last = chained[i];
    }
    return QByteArray("\x03\x03", 2) + chained;
}

// qCompress's layout with the size word replaced.
QByteArray withClaimedSize(QByteArray packed, quint32 size)
{
    for (int i = 0; i < 4; ++i)
        packed[i] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
    return packed;
}

} // namespace

TEST(SettingsCipher, DecipheredSizeIsCappedSoAStoredTextCannotInflateGigabytes)
{
    const std::uint64_t key = SettingsCipher::builtInKey;
    SettingsCipher cipher(key);
    const QByteArray big(16 << 20, '\0');
    const QByteArray packedBig = qCompress(big, 9);
    struct Case {
        const char* what;
        QByteArray text;
        bool readable;
    };
    const Case cases[] = {
        {"16 MiB enciphered as usual", cipher.encryptToByteArray(big), false},
        {"16 MiB claiming 10 bytes", encipherByHand(key, withClaimedSize(packedBig, 10)), false},
        {"claiming 4 GiB", encipherByHand(key, withClaimedSize(qCompress(QByteArray("x")), 0xFFFFFFF0u)), false},
        {"60 KiB", cipher.encryptToByteArray(QByteArray(60 * 1024, 'p')), true},
        {"by hand, as usual", encipherByHand(key, qCompress(QByteArray("kurz"))), true},
    };
    for (const Case& c : cases) {
        const QByteArray plain = cipher.decryptToByteArray(c.text);
        EXPECT_EQ(!plain.isEmpty(), c.readable) << c.what;
        EXPECT_EQ(cipher.lastError(), c.readable ? SettingsCipher::ErrorNone : SettingsCipher::ErrorIntegrityFailed)
            << c.what;
    }
}

// The clock alone would seed two ciphers made within one millisecond alike, and they would
// encipher a text to the same bytes: the system's entropy is mixed into the seed.
TEST(SettingsCipher, TwoCiphersMadeWithinAMillisecondStillEncipherDifferently)
{
    int alike = 0;
    for (int i = 0; i < 64; ++i) {
        const QByteArray first = SettingsCipher(SettingsCipher::builtInKey).encryptToByteArray("pin 1234");
        const QByteArray second = SettingsCipher(SettingsCipher::builtInKey).encryptToByteArray("pin 1234");
        alike += first == second;
        EXPECT_EQ(SettingsCipher(SettingsCipher::builtInKey).decryptToByteArray(second), "pin 1234");
    }
    EXPECT_LT(alike, 8) << "one random byte: about 1 in 256 pairs alike";
}

// No key is built in for good: an installation sets its own in the per-user settings store, and
// only without one (or with one that is no key) the key every installation used so far applies.
TEST(SettingsCipher, TheKeyComesFromTheSettingsStoreSoNoInstallationNeedsTheBuiltInOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* stored;
        std::uint64_t key;
    } cases[] = {
        {"0x0102030405060708", 0x0102030405060708ULL},
        {"a0b1c2d3e4f50617", 0xa0b1c2d3e4f50617ULL},
        {"not a key", SettingsCipher::builtInKey},
        {nullptr, SettingsCipher::builtInKey},
    };
    for (const Case& c : cases) {
        // A fresh process: the key is read once, on first use.
        EXPECT_EXIT(
            {
                if (c.stored)
                    QSettings().setValue("settingsCipherKey", c.stored);
                std::exit(settingsCipherKey() == c.key ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << (c.stored ? c.stored : "none");
    }
}
