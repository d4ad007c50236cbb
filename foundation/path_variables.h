#pragma once
// File names given by users, scripts, commands and settings may use the path variables "%local%",
// "%iap%", "%factory%", "%media%" and "%unknownmedia%". Names that do not exist where they point can
// be looked for in the media folders.

#include <functional>
#include <string>

namespace tavrel {

// Where a file name came from. Names from outside the machine (remote clients, the cloud) may only
// resolve to files inside the media folder in use or the unknown-media folder; anything else, and
// any name the file system cannot resolve, is refused with a log line and gives empty text.
enum class PathOrigin { Local, Remote };

// The media folder in use ("%media%" and the fallback search). The controller installs
// effectiveProofFolder here at start-up; with no source installed it is the settings' mediaFolder.
// The settings' folders are read as copies under their fileMutex: no path here may be expanded
// while that mutex is held.
void setMediaFolderInUse(std::function<std::string()> source);
std::string mediaFolderInUse();

// Replaces the variables in the order above and makes the result canonical. With fallback set, a
// path that names no existing regular file is looked for (whole) under the media folder in use,
// then under unknownFolder. Throws std::filesystem::filesystem_error when a status query fails for
// another reason than a missing file.
std::string expandPathVariables(const std::string& path, bool fallback, PathOrigin origin = PathOrigin::Local);

// The path of an existing media file for a name, or empty text. Only "%media%" and "%unknownmedia%"
// are replaced; a name that is not found as given is looked for by its file name in the media folder
// in use, then in unknownFolder (returned as built, not canonical). Throws like expandPathVariables.
std::string findMediaFile(const std::string& name, PathOrigin origin = PathOrigin::Local);

} // namespace tavrel
