#pragma once
// Runs a program confined by the kernel through bubblewrap: every namespace of its own (no
// network at all, a PID namespace in which it sees and signals no other process, no further user
// namespaces), a new session, no capabilities, and a file system of read-only binds of what it
// needs (/usr, the font set-up and cache, the local time, the program, one folder, the socket of
// one X display) over a private /tmp. Started as root, it runs as nobody (65534): a user namespace
// of root's would map its user back to root outside, so bubblewrap sets the sandbox up as root
// and setpriv hands it to nobody before an unprivileged bubblewrap adds the user namespace.
// It ends when the process that started it ends (--die-with-parent).

#include "platform/process.h"

#include <string>
#include <vector>

namespace tavrel::platform {

// Where the program and the folder stand inside.
inline constexpr const char* kConfinedProgram = "/app/TavApplet";
inline constexpr const char* kConfinedFolder = "/applet";
// The user a program started by root runs as.
inline constexpr unsigned kConfinedUser = 65534;

struct Confinement {
    std::string program;                 // absolute path outside
    std::vector<std::string> arguments;  // after the program
    std::string folder;                  // absolute path outside, bound read-only at kConfinedFolder
    std::string display;                 // a local X display ($DISPLAY form); empty: none
    std::string authority;               // its X authority entries (x11_authority.h); may be empty
    std::vector<std::string> environment; // "NAME=value" entries beside the ones set here
    // The tools; empty: bwrap and setpriv from $PATH.
    std::string bwrap;
    std::string setpriv;
};

// The command that runs it, for a caller that is root (`asRoot`) or not; empty with `error`
// saying why when it cannot be built (a tool missing, a display that is no local socket).
std::vector<std::string> confinedCommand(const Confinement& confinement, bool asRoot, std::string* error);

// Starts it through ProcessHandle::start: standard input and output are the program's own pipes,
// standard error a pipe of its own (bubblewrap says there why a sandbox could not be set up), the
// X authority goes in on descriptor 3 and lands as the sandbox's own file. An invalid handle with
// `error` when it cannot be started.
ProcessHandle startConfined(const Confinement& confinement, std::string* error);

// The id, as this process sees it, of the process below `sandbox` (as started) that has the id
// `inner` in the sandbox's own PID namespace; -1 when there is none.
pid_t confinedProcessId(pid_t sandbox, pid_t inner);

} // namespace tavrel::platform
