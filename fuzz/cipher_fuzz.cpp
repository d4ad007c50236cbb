// Deciphering the stored password: as bytes and as the Base64 text of the settings file.
#include "foundation/settings_cipher.h"

#include <cstdlib>

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SettingsCipher cipher(SettingsCipher::builtInKey);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (cipher.decryptToByteArray(bytes).size() > static_cast<int>(SettingsCipher::maxDecipheredBytes))
        std::abort();
    cipher.decryptToString(QString::fromLatin1(bytes));
    // What is enciphered reads back.
    if (size <= 4096 && cipher.decryptToByteArray(cipher.encryptToByteArray(bytes)) != bytes)
        std::abort();
    return 0;
}
