// The real controller program `Tavrel` for one test: a temporary data root (with a settings
// file, unless the test gives its own), private XDG folders, an optional QML page, headless
// (QT_QPA_PLATFORM=offscreen) or on an X display, and its output kept in a file.
//
//   ControllerProcess tavrel;                 // settings name $TAV_WALL_ADAPTER, autoEnumerate
//   ASSERT_TRUE(tavrel.start()) << tavrel.failure();
//   EXPECT_TRUE(tavrel.waitForLog("Screen started", 60)) << tavrel.log();
//   EXPECT_EQ(tavrel.stop(), 0);              // SIGTERM: closes as Quit does
//
// Options: `page` (QML text run with --gui), `settings` (the settings file's text),
// `autoStart`, `display` (":N", e.g. of tests/support/xvfb_server.h), `arguments`,
// `environment`, `files` (more files for the data root, e.g. {"startup.lua", text}),
// `freshDataRoot`.
// Inside a test that runs under tests/support/wall_netns.py (tav_wall_test in
// tests/CMakeLists.txt) the program runs in the wall's namespace and the default settings list
// the wall's adapter with autoEnumerate (the program enumerates it at start); elsewhere they list
// no adapter. With `autoStart` the wall then starts by itself; else pressMainButtonPage presses
// the main button.
// The shared-memory link's objects carry the suffix shmSuffix() (TAVREL_SHM_SUFFIX), so that no
// test meets another's controller or a real daemon; they are removed with the data root.
// The log file (useLogging is on in the default settings) is read by log() and waitForLog();
// standard output and error by output() and waitForOutput(). A copy made with
// ControllerProcess(first, arguments) shares the first one's data root and runtime folder
// (a second instance). The destructor stops a program that still runs (SIGTERM, then SIGKILL).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QTemporaryDir;

namespace tavrel::test {

struct ControllerOptions {
    std::vector<std::string> arguments;
    std::string page;     // QML text; written to <folder>/page.qml and passed as --gui
    std::string settings; // text of settings_v5.json; empty: defaultSettings(autoStart)
    bool autoStart = false;
    std::string display; // empty: the offscreen platform
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::pair<std::string, std::string>> files; // name in the data root, text
    // The data root is <folder>/fresh/Tarn64/Tarn64 Controller, which does not exist: the program
    // makes it, with no settings file and none of `files`.
    bool freshDataRoot = false;
};

class ControllerProcess {
public:
    explicit ControllerProcess(ControllerOptions options = {});
    ControllerProcess(const ControllerProcess& first, std::vector<std::string> arguments);
    ~ControllerProcess();
    ControllerProcess(const ControllerProcess&) = delete;
    ControllerProcess& operator=(const ControllerProcess&) = delete;

    // Starts the program; false with the reason in failure().
    bool start();
    const std::string& failure() const { return failure_; }
    bool running();
    int pid() const { return pid_; }

    std::string folder() const;   // the test's temporary folder
    std::string shmSuffix() const; // of the shared-memory objects' names
    std::string dataRoot() const; // <folder>/data (see freshDataRoot)
    std::string log() const;      // every log file of the data root, oldest first
    std::string output() const;   // standard output and error

    bool waitForLog(const std::string& text, double seconds = 60);
    bool waitForOutput(const std::string& text, double seconds = 60);

    // SIGTERM, then waits; the exit status, 128 + the signal when a signal ended it, -1 when it
    // had to be killed after the wait (or never ran).
    int stop(double seconds = 60);
    // Waits for a program that ends by itself; -1 when it still runs afterwards.
    int waitForExit(double seconds = 30);

    // The settings file the program gets by default: logging on, the wall's adapter (when the
    // test runs under the wall harness) set to enumerate automatically.
    static std::string defaultSettings(bool autoStart);
    // $TAV_CONTROLLER, else the program this build made.
    static std::string binary();

    // A page (for ControllerOptions::page) that prints "mainButton: " and the main button's
    // text on standard output at every change and presses the main button once, 500 ms after
    // the start-up enumeration has been reported.
    static const char* const pressMainButtonPage;

private:
    bool reap(bool wait, double seconds);

    ControllerOptions options_;
    std::shared_ptr<QTemporaryDir> dir_;
    std::string failure_;
    int pid_ = -1;
    int exitStatus_ = -1;
};

// Puts members (JSON text, without a trailing comma) first into the settings' "global" object.
inline void setGlobal(std::string& settings, const std::string& members)
{
    const std::string global = "\"global\": {";
    settings.insert(settings.find(global) + global.size(), members + ", ");
}

// Turns the WebSocket server and the telnet console on, on two ports of loopback that were free a
// moment ago (tests/support/tcp_client.h).
struct RemotePorts {
    std::uint16_t web = 0;
    std::uint16_t telnet = 0;
};
RemotePorts enableRemoteServers(std::string& settings);

} // namespace tavrel::test
