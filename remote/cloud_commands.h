#pragma once
// The long work that cloud commands start: the media-file jobs parked for a storage key, the
// upload of one media file, and the controller update handed to the daemon.

#include "engine/realtime/engine_flags.h"

#include <cstdint>
#include <map>
#include <string>

namespace tavrel {

class CloudLink;

struct MediaFileJob {
    CloudLink* handler = nullptr;
    std::string bucket;
    std::string prefix;
    std::string name;
    std::int64_t size = 0; // "add" only
};

struct MediaAddJob {
    MediaFileJob job;
    void run() const;
};

struct MediaDeleteJob {
    MediaFileJob job;
    void run() const;
};

struct UploadRequestJob {
    CloudLink* handler = nullptr;
    std::string filename;
    std::string URL;
    std::string signedURL;
    std::string hash; // empty when the command had none
};

struct UpdateJob {
    CloudLink* handler = nullptr;
    std::map<std::string, std::string> files; // object name -> URL, in byte order
    bool runImmediately = false;
    std::string version;
};

// Set once the daemon took the "upgrade" command; the main window's close reads it.
inline std::atomic<bool>& upgradePending = updatePendingFlag;

// Gives the link its own handlers as receivers: handleConsoleMessage for the console and the
// controller's in topic, handleCommand for the cloud clients' topics. The controller's start-up
// does it for the process's link.
void useCloudCommands(CloudLink& link);

void runControllerUpdate(const UpdateJob& job);
void runUploadRequest(const UploadRequestJob& job);

// Bytes 0-31, '"' and '\' become \u00XX (lower-case hex); all others stay.
std::string jsonEscape(const std::string& text);

// A name the cloud gives for a local file: one plain component, never empty, ".", "..", nor
// holding "/", "\" or NUL.
bool safeCloudFileName(const std::string& name);

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix);

// "cargo." for 1.6.x, else "cargo_full.".
std::string cargoPrefix(int major, int minor);

// The daemon's nine-line "upgrade" command.
std::string upgradeCommand(const std::string& cargo, const std::string& dest, const std::string& backup, int major,
                           int minor, int revision);

} // namespace tavrel
