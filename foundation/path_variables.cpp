/*
 * Turns file names that use path variables into real paths and finds media files by name, with
 * both public entry points following the same path: replace variables, make the text canonical,
 * try the name as given, then try it under the media folder in use and the unknown-media folder.
 * For a Remote origin each result must pass allowedFor, and guarded turns a lookup error into a
 * refusal. The only state shared between threads is the installed folder source, held behind
 * sourceMutex.
 */
#include "foundation/path_variables.h"

#include "foundation/data_root.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"

#include <boost/algorithm/string/replace.hpp>

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace tavrel {

namespace {

// Guards only the swap and the copy of the source function, never the call to it.
std::mutex sourceMutex;

// Built on first use: the source may be installed during static initialisation.
std::function<std::string()>& folderSource()
{
    static std::function<std::string()> source;
    return source;
}

std::string unknownFolder()
{
    return globalSettingsText(&GlobalSettings::unknownFolder);
}

// Missing files answer false; any other failed status query throws.
bool isRegularFile(const std::string& path)
{
    return fs::is_regular_file(fs::path(path));
}

// The folder is made canonical and given a trailing slash, so "/m" matches "/m/x.mp4" (8
// characters against the 3 of "/m/") but not "/m2/x.mp4", and not "/m" itself, since the size must
// be strictly greater.
bool isInside(const std::string& canonical, const std::string& folder)
{
    // An unset folder contains nothing.
    if (folder.empty())
        return false;
    std::string prefix = canonicalPath(folder);
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    return canonical.size() > prefix.size() && canonical.compare(0, prefix.size(), prefix) == 0;
}

// Outside names may only reach files under the two media folders once links and ".." are resolved.
bool allowedFor(PathOrigin origin, const std::string& path)
{
    // Local names are neither made canonical nor checked here.
    if (origin == PathOrigin::Local)
        return true;
    const std::string canonical = canonicalPath(path);
    return isInside(canonical, mediaFolderInUse()) || isInside(canonical, unknownFolder());
}

std::string refuse(const std::string& name)
{
    // The log quotes the name as it was given, and the empty text it returns is what callers read
    // as no file.
    log("Refused a file name from a remote client outside the media folders: \"" + name + "\"", LogLevel::Warning);
    return {};
}

// A name from outside that the file system cannot even look at (too long, a bad encoding) is refused
// like one outside the media folders; local callers get the error.
template <typename Lookup>
std::string guarded(const std::string& name, PathOrigin origin, Lookup lookup)
{
    // Local callers get the filesystem exception, as the header promises.
    if (origin == PathOrigin::Local)
        return lookup();
    try {
        return lookup();
    } catch (const std::exception& error) {
        log("Refused a file name from a remote client that cannot be resolved: \"" + name + "\" (" + error.what() +
                ")",
            LogLevel::Warning);
        return {};
    }
}

// The part after the last separator; "\" separates as well, as it does in names from Windows clients.
std::string fileNameOf(const std::string& text)
{
    // For "C:\clips\a.mp4" this gives "a.mp4"; text with no separator is returned whole.
    const auto slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

} // namespace

void setMediaFolderInUse(std::function<std::string()> source)
{
    std::lock_guard<std::mutex> guard(sourceMutex);
    folderSource() = std::move(source);
}

std::string mediaFolderInUse()
{
    // The function is copied under the lock and called outside it, so the source may take its own
    // locks and a concurrent setMediaFolderInUse cannot replace it mid-call.
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> guard(sourceMutex);
        source = folderSource();
    }
    return source ? source() : globalSettingsText(&GlobalSettings::mediaFolder);
}

static std::string expandPathVariablesUnchecked(const std::string& path, bool fallback, PathOrigin origin)
{
    const std::string root = dataRoot();
    std::string text = path;
    boost::algorithm::replace_all(text, "%local%", root);
    boost::algorithm::replace_all(text, "%iap%", root + "/iap");
    boost::algorithm::replace_all(text, "%factory%", root + "/factory");
    boost::algorithm::replace_all(text, "%media%", mediaFolderInUse());
    boost::algorithm::replace_all(text, "%unknownmedia%", unknownFolder());

    const std::string result = canonicalPath(text);
    if (fallback) {
        // With fallback, the direct result wins only if it is an existing regular file that the
        // origin may reach.
        if (isRegularFile(result) && allowedFor(origin, result))
            return result;
        for (const std::string& folder : {mediaFolderInUse(), unknownFolder()}) {
            // The whole replaced text is appended, so "clips/a.mp4" becomes the media folder's
            // "clips/a.mp4", made canonical so any ".." is resolved before the check.
            const std::string candidate = canonicalPath(folder + "/" + text);
            if (isRegularFile(candidate) && allowedFor(origin, candidate))
                return candidate;
        }
    }
    // Without fallback, or when no folder holds the file, the canonical result is returned even if
    // nothing exists there, as long as the origin allows it.
    return allowedFor(origin, result) ? result : refuse(path);
}

static std::string findMediaFileUnchecked(const std::string& name, PathOrigin origin)
{
    if (name.empty())
        return name;
    std::string text = name;
    boost::algorithm::replace_all(text, "%media%", mediaFolderInUse());
    boost::algorithm::replace_all(text, "%unknownmedia%", unknownFolder());

    // Set only when a file was found but was outside the allowed folders, so a name that matches
    // nothing returns empty text without a log line.
    bool refused = false;
    const std::string direct = canonicalPath(text);
    if (isRegularFile(direct)) {
        if (allowedFor(origin, direct))
            return direct;
        refused = true;
    }
    const std::string fileName = fileNameOf(text);
    for (const std::string& folder : {mediaFolderInUse(), unknownFolder()}) {
        // Built but not made canonical; allowedFor still makes it canonical for the Remote check.
        const std::string candidate = folder + "/" + fileName;
        if (isRegularFile(candidate)) {
            if (allowedFor(origin, candidate))
                return candidate;
            refused = true;
        }
    }
    return refused ? refuse(name) : std::string();
}

std::string expandPathVariables(const std::string& path, bool fallback, PathOrigin origin)
{
    return guarded(path, origin, [&] { return expandPathVariablesUnchecked(path, fallback, origin); });
}

std::string findMediaFile(const std::string& name, PathOrigin origin)
{
    return guarded(name, origin, [&] { return findMediaFileUnchecked(name, origin); });
}

} // namespace tavrel
