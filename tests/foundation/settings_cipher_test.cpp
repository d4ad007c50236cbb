#include "foundation/settings_cipher.h"

#include <gtest/gtest.h>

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
