#pragma once
// File names that users and scripts give as URLs.

#include <string>

namespace tavrel {

// A "file:///" URL (any letter case) as a local path; any other text as it is.
std::string localFilePath(const std::string& path);

} // namespace tavrel
