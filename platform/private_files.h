#pragma once
// Files that may hold a secret (the settings with the enciphered password, their backups, key
// files, the per-user store with the cipher key) are for their owner alone: never readable by
// the group or others, and the folders made for them are the owner's alone too.

#include <string>
#include <system_error>

#include <sys/types.h>

namespace tavrel::platform {

// The mode a private file gets when it is written anew over one of mode `existing`: the old
// mode, but never looser than 0600.
constexpr mode_t privateFileMode(mode_t existing)
{
    return existing & 0600;
}

// Tightens the regular file at `path` (a link is not followed) to privateFileMode of its mode.
// True when it is private now or there is nothing there.
bool keepFilePrivate(const std::string& path);

// Makes `path` and its missing parents, each one it makes with mode 0700; folders that exist
// are left as they are. False (with the error) when `path` is not a folder afterwards.
bool createPrivateFolders(const std::string& path, std::error_code& error);

// The QSettings file of the organisation and application that main names: made empty with
// 0600 (its folder 0700) when missing, tightened when looser, so that what Qt writes there
// later keeps that mode.
void keepSettingsStorePrivate();

} // namespace tavrel::platform
