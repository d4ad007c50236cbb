#pragma once
// The Lua modules `dev` (the developer's and technician's tools: fault injection into the frame
// transmission, the health monitor's pacing, traces, daemon messages and commands, background
// commands) and `cal` (the engine started for calibration work without an enumeration). Nothing
// set here is saved: every switch starts off with each run.

#include <cstdint>
#include <string>

struct lua_State;

namespace tavrel {

class Script;

// Waits of the script thread for the GUI thread give up when `script` is stopping.
void registerDevModule(lua_State* L, const Script& script);
void registerCalModule(lua_State* L);

// Where dev.daemonCommand and dev.reboot send their text: the window's link to the daemon,
// installed at start-up. Nothing is sent while none is installed.
void installDaemonSender(void (*send)(std::string text));

// The flag word of dev.protocolFlags (nothing reads it).
std::int32_t devProtocolFlags();

// One line of dev.tileDumpCsv, line feed included: name, section index, id, uid, serial,
// inventory, firmware, separated by ", ". Texts that hold a comma, a quote or a line break are
// quoted as CSV does, so tile-supplied texts cannot break the file's rows.
std::string tileCsvLine(const std::string& name, std::int32_t sectionIndex, std::uint32_t id, const std::string& uid,
                        const std::string& serial, const std::string& inventory, std::uint32_t firmware);

} // namespace tavrel
