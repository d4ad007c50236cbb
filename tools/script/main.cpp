// TavScript: one short job per run, reported through the exit code. This build dumps tile
// information as CSV; handing texts to the controller or the daemon and clearing the screen
// lock need parts of the system that are not built yet, and say so.

#include "tools/script/tile_csv.h"

#include <boost/program_options.hpp>

#include <iostream>
#include <string>

namespace po = boost::program_options;

namespace {

int notAvailable(const char* what)
{
    std::cerr << what << " is not available in this build of TavScript" << std::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    po::options_description options("Allowed options");
    options.add_options()
        ("help", "produce help message")
        ("script", po::value<std::string>(), "lua script to send to Tavrel controller")
        ("daemon", po::value<std::string>(), "command json to send to Tavrel Daemon")
        ("csv", "dump tile info as csv text [ip local led serial firmware custom]")
        ("first", po::value<std::string>(), "[csv] first tile ip address")
        ("last", po::value<std::string>(), "[csv] last tile ip address")
        ("custom", po::value<std::string>(), "[csv] custom field")
        ("retry", po::value<int>(), "[csv] max retries per tile")
        ("timeout", po::value<int>(), "[csv] tile reply timeout in ms")
        ("unlock", "unlock controller (requires admin)");

    po::variables_map given;
    try {
        po::store(po::parse_command_line(argc, argv, options), given);
        po::notify(given);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }

    auto showOptions = [&options] {
        std::cout << options << std::endl;
        return 1;
    };

    if (given.count("help"))
        return showOptions();
    if (given.count("unlock"))
        return notAvailable("--unlock (clearing the controller's screen lock)");
    if (!given.count("script") && !given.count("csv") && !given.count("daemon"))
        return showOptions();

    auto& settings = tavrel::script::scanSettings();
    if (given.count("custom"))
        settings.custom = given["custom"].as<std::string>();
    if (given.count("timeout"))
        settings.timeout = given["timeout"].as<int>();
    if (given.count("retry"))
        settings.retry = given["retry"].as<int>();

    if (given.count("csv")) {
        if (!given.count("first") || !given.count("last"))
            return showOptions();
        return tavrel::script::dumpTilesCsv(given["first"].as<std::string>(), given["last"].as<std::string>());
    }
    if (given.count("script"))
        return notAvailable("--script (sending Lua to the controller)");
    return notAvailable("--daemon (sending a command to Tavrel Daemon)");
}
