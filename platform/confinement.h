#pragma once
// Runs a program confined by the kernel through bubblewrap: every namespace of its own (no
// network at all, a PID namespace in which it sees and signals no other process, no further user
// namespaces), a new session, no capabilities, and a file system of read-only binds of what it
// needs (/usr, the font set-up and cache, the local time, the program, one folder) over a private
// /tmp, with a home that it cannot write (so no library finds a configuration it wrote). It gets
// no display: a confined program that draws does so offscreen and hands its pictures over.
// Started as root, it runs as a user of its own that no account names and no other process
// runs as: a user namespace of root's would map its user back to root outside, so bubblewrap
// sets the sandbox up as root and setpriv hands it to that user before an unprivileged
// bubblewrap adds the user namespace. Started by another user, it runs as that user in a user
// namespace of its own. It ends when the process that started it ends (--die-with-parent).
// The program itself must call lockDown (lockdown.h) before anything else.

#include "platform/process.h"

#include <optional>
#include <string>
#include <vector>

namespace tavrel::platform {

// Where the program and the folder stand inside.
inline constexpr const char* kConfinedProgram = "/app/TavApplet";
inline constexpr const char* kConfinedFolder = "/applet";
inline constexpr const char* kConfinedHome = "/home/applet";
// The users a program started by root may run as: far above any account and the usual
// subordinate ranges.
inline constexpr unsigned kConfinedUserFirst = 0x6f000000u;
inline constexpr unsigned kConfinedUserCount = 0x00100000u;

struct Confinement {
    std::string program;                  // absolute path outside
    std::vector<std::string> arguments;   // after the program
    std::string folder;                   // absolute path outside, bound read-only at kConfinedFolder
    int descriptor3 = -1;                 // a descriptor of ours the program gets as its 3; -1: none
    std::vector<std::string> environment; // "NAME=value" entries beside the ones set here
    // The tools; empty: bwrap and setpriv from $PATH.
    std::string bwrap;
    std::string setpriv;
};

// The command that runs it, for a caller that is root (`asRoot`, the program then runs as
// `user`) or not; empty with `error` saying why when it cannot be built (a tool missing).
std::vector<std::string> confinedCommand(const Confinement& confinement, bool asRoot, unsigned user,
                                         std::string* error);

// A user id in the confined range that no account names, no process runs as and no
// subordinate id range (/etc/subuid, /etc/subgid) holds; none when every one tried is taken.
std::optional<unsigned> unusedConfinedUser();

// Starts it through ProcessHandle::start: standard input and output are the program's own pipes,
// standard error a pipe of its own (bubblewrap says there why a sandbox could not be set up).
// An invalid handle with `error` when it cannot be started.
ProcessHandle startConfined(const Confinement& confinement, std::string* error);

} // namespace tavrel::platform
