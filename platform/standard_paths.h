#pragma once
#include <string>

namespace tavrel::platform {

// The per-user local application data folder of this application: the user's local data folder
// followed by the organisation and application names that main sets before any other work.
std::string localAppDataFolder();

} // namespace tavrel::platform
