// TavUpdater: installs an update archive over the installation folder while the system's
// programs are closed, then starts the daemon (or restarts the machine) again.

#include "foundation/options_before_application.h"
#include "tools/updater/updater.h"

#include <boost/program_options.hpp>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include <signal.h>

namespace po = boost::program_options;

int main(int argc, char** argv)
{
    // Whoever reads our output may go away; the update must still run to its end.
    ::signal(SIGPIPE, SIG_IGN);

    std::optional<tavrel::updater::Updater> updater;
    try {
        std::string destination = "./";
        po::options_description options("Allowed options");
        options.add_options()
            ("help", "produce help message")
            ("backup", po::value<std::string>(), "path of backup archive to create")
            ("cargo", po::value<std::string>(), "path to update cargo file")
            ("destination", po::value<std::string>(), "update destination folder")
            ("process", po::value<std::int32_t>(), "process identifier of parent")
            ("reboot", "allow reboot if required");
        po::variables_map given;
        po::store(tavrel::parseCommandLine(argc, argv, options), given);
        po::notify(given);

        if (given.count("help")) {
            std::cout << options << "\n";
            return 1;
        }
        if (!given.count("cargo")) {
            std::cout << "cargo file missing\n";
            return 1;
        }
        if (given.count("destination"))
            destination = given["destination"].as<std::string>();
        std::uint32_t parent = 0;
        if (given.count("process"))
            parent = static_cast<std::uint32_t>(given["process"].as<std::int32_t>());

        updater.emplace(given["cargo"].as<std::string>(), destination, parent);
        if (given.count("reboot"))
            updater->allowReboot = true;
        if (given.count("backup"))
            updater->backup = given["backup"].as<std::string>();

        std::cout << "Tavrel Update Engine 1.0.0\n"
                  << "Please wait: the Tavrel programs are closed, updated and started again.\n"
                  << "\n"
                  << std::flush;
    } catch (const std::exception& error) {
        std::cout << "Updater threw an exception: " << error.what() << "\n";
        return 1;
    }
    // Whoever started the update learns from the status whether it took.
    return updater->run();
}
