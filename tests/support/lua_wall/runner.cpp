// Runs one Lua script file in the real controller against the simulated wall and reports the
// verdict the script writes (see check.lua for what a script can use).
//
//   tav_lua_wall_runner SCRIPT [--settings FILE] [--file NAME=PATH]... [--timeout SECONDS]
//
// It runs under tests/support/wall_netns.py: tests/CMakeLists.txt adds such a check with
//   tav_lua_wall_check(<name> SCRIPT <file.lua> [WALL <description>] [SETTINGS <file.json>]
//                      [FILES <name=path>...] [TIMEOUT <seconds>] [LABELS <labels...>])
// The controller starts headless with a temporary data root: the default settings (the wall's
// adapter enumerating automatically, no automatic start) or SETTINGS, the FILES copied in, and
// a "startup.lua" that loads check.lua and then SCRIPT. At its start the controller enumerates
// the wall once by itself. Once the verdict is there the controller is closed as Quit does and
// must exit with 0. Exit status: 0 passed, 1 failed, 77 skipped (no wall), 2 bad arguments.
#include "tests/support/controller_process.h"
#include "tests/support/tile_wall.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace tavrel::test;

namespace {

std::string readFile(const std::string& path, bool* ok = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (ok)
        *ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A Lua long string: no level-3 bracket occurs in a path.
std::string luaText(const std::string& text)
{
    return "[===[" + text + "]===]";
}

int usage(const std::string& why)
{
    std::cerr << why << "\nusage: tav_lua_wall_runner SCRIPT [--settings FILE] [--file NAME=PATH]... "
                        "[--timeout SECONDS]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string script;
    std::string settingsPath;
    std::vector<std::pair<std::string, std::string>> files;
    double timeout = 240;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--settings" && hasValue) {
            settingsPath = argv[++i];
        } else if (arg == "--file" && hasValue) {
            const std::string spec = argv[++i];
            const auto eq = spec.find('=');
            if (eq == std::string::npos || eq == 0)
                return usage("--file wants NAME=PATH: " + spec);
            files.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
        } else if (arg == "--timeout" && hasValue) {
            timeout = std::atof(argv[++i]);
        } else if (script.empty() && arg.rfind("--", 0) != 0) {
            script = arg;
        } else {
            return usage("unexpected argument " + arg);
        }
    }
    if (script.empty())
        return usage("no script given");

    std::string reason;
    const auto wall = TileWall::fromEnvironment(&reason);
    if (!wall) {
        std::cout << "skipped: " << reason << "\n";
        return 77;
    }

    ControllerOptions options;
    if (!settingsPath.empty()) {
        bool ok = false;
        options.settings = readFile(settingsPath, &ok);
        if (!ok)
            return usage("cannot read " + settingsPath);
    }
    for (const auto& [name, path] : files) {
        bool ok = false;
        options.files.emplace_back(name, readFile(path, &ok));
        if (!ok)
            return usage("cannot read " + path);
    }
    ControllerProcess tavrel(options);
    const std::string root = tavrel.dataRoot();
    const std::string verdictPath = root + "/verdict.txt";
    ::mkdir(tavrel.folder().c_str(), 0700);
    ::mkdir(root.c_str(), 0700);
    {
        std::ofstream startup(root + "/startup.lua", std::ios::binary | std::ios::trunc);
        startup << "wall_check = {root = " << luaText(root) << ", verdict = " << luaText(verdictPath)
                << ", tiles = " << wall->tiles().size() << "}\n"
                << "dofile(" << luaText(std::string(TAV_SOURCE_DIR) + "/tests/support/lua_wall/check.lua") << ")\n"
                << "wall_check.loaded(pcall(dofile, " << luaText(script) << "))\n";
        if (!startup)
            return usage("cannot write the start-up file in " + root);
    }
    if (!tavrel.start()) {
        std::cout << "FAIL: " << tavrel.failure() << "\n";
        return 1;
    }

    bool verdictReady = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < until && tavrel.running()) {
        struct stat st{};
        if (::stat(verdictPath.c_str(), &st) == 0) {
            verdictReady = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string verdict = verdictReady ? readFile(verdictPath) : std::string();
    const bool wasRunning = tavrel.running();
    const int exitStatus = tavrel.stop(60);

    bool passed = verdict.rfind("PASS", 0) == 0;
    std::cout << script << ":\n" << (verdictReady ? verdict : "FAIL\nno verdict within the time-out\n");
    if (!wasRunning) {
        std::cout << "FAIL: the controller ended before the verdict was read\n";
        passed = false;
    } else if (exitStatus != 0) {
        std::cout << "FAIL: the controller exited with " << exitStatus << " when closed\n";
        passed = false;
    }
    if (!passed)
        std::cout << "---- controller log\n" << tavrel.log() << "---- controller output\n" << tavrel.output();
    return passed ? 0 : 1;
}
