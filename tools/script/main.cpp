// TavScript: one short job per run, reported through the exit code: a Lua text for the
// controller, a JSON command for the daemon, a CSV dump of tiles, or clearing the screen lock.

#include "foundation/json_file.h"
#include "foundation/options_before_application.h"
#include "platform/shared_link.h"
#include "tools/script/queue_push.h"
#include "tools/script/tile_csv.h"

#include <boost/program_options.hpp>

#include <iostream>
#include <string>

namespace po = boost::program_options;

namespace {

// Maps each unlock outcome to an exit code: only a rewritten store gives 0, and NoLock prints
// nothing yet still exits 1.
int unlock()
{
    std::string reason;
    switch (tavrel::script::unlockController(reason)) {
    case tavrel::script::UnlockOutcome::Unlocked:
        std::cout << "\nunlocked successfully\n" << std::flush;
        return 0;
    case tavrel::script::UnlockOutcome::NotElevated:
        std::cout << "Process needs to be elevated for unlock! Run from an admin shell\n" << std::flush;
        return 1;
    case tavrel::script::UnlockOutcome::NoLock:
        return 1;
    case tavrel::script::UnlockOutcome::Failed:
        std::cerr << "cannot write " << tavrel::script::controllerStorePath() << std::endl;
        return 1;
    case tavrel::script::UnlockOutcome::Refused:
        std::cerr << "Not unlocked: " << reason << std::endl;
        return 1;
    }
    // Reached only for a value outside the enum's named cases.
    return 1;
}

// The daemon reads a JSON object naming its command; anything else it would drop unseen.
bool isDaemonCommand(const std::string& text)
{
    // A parse failure rejects the text, as does a non-object such as [1] or "restart", or an
    // object whose command is missing or not a string, such as {"command":5}.
    rapidjson::Document document;
    if (!tavrel::parseJsonText(document, text) || !document.IsObject())
        return false;
    const auto command = document.FindMember("command");
    return command != document.MemberEnd() && command->value.IsString();
}

enum class Push { Done, Lost, Failed };

// A full queue drops the text: that is said, as the text is lost, and the run goes on. A text the
// link can never take, or a link that cannot be reached, ends the run.
Push push(bool scriptQueue, const std::string& text)
{
    // Checked before the link is opened, so an oversized text fails without touching the segment;
    // a text of exactly maxTextBytes bytes still passes.
    if (text.size() > tavrel::platform::ScriptSegment::maxTextBytes) {
        std::cerr << (scriptQueue ? "Script" : "Daemon command") << " too long: " << text.size()
                  << " bytes; the link takes at most " << tavrel::platform::ScriptSegment::maxTextBytes << std::endl;
        return Push::Failed;
    }
    switch (tavrel::script::pushText(scriptQueue, text)) {
    case tavrel::script::PushOutcome::Pushed:
        return Push::Done;
    case tavrel::script::PushOutcome::Full:
        std::cerr << "queue full" << std::endl;
        return Push::Lost;
    // Unreachable falls through to the shared message and to Failed below.
    case tavrel::script::PushOutcome::Unreachable:
        break;
    }
    std::cout << "Interprocess communication failed" << std::endl;
    return Push::Failed;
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

    // A parse error, such as an unknown option or --retry abc, ends the run with 1 before anything
    // is sent.
    po::variables_map given;
    try {
        po::store(tavrel::parseCommandLine(argc, argv, options), given);
        po::notify(given);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }

    // Showing the options counts as a failed run, so help and an incomplete command line both exit
    // 1.
    auto showOptions = [&options] {
        std::cout << options << std::endl;
        return 1;
    };

    if (given.count("help"))
        return showOptions();
    // Unlock comes before every option but help: with --unlock and --script together, only the
    // unlock runs.
    if (given.count("unlock"))
        return unlock();
    if (!given.count("script") && !given.count("csv") && !given.count("daemon"))
        return showOptions();

    // The overrides change only the fields that were given; the other fields keep ScanSettings'
    // own defaults.
    auto& settings = tavrel::script::scanSettings();
    if (given.count("custom"))
        settings.custom = given["custom"].as<std::string>();
    if (given.count("timeout"))
        settings.timeout = given["timeout"].as<int>();
    if (given.count("retry"))
        settings.retry = given["retry"].as<int>();

    // --csv excludes the other jobs: when it is given, --script and --daemon on the same line are
    // ignored.
    if (given.count("csv")) {
        if (!given.count("first") || !given.count("last"))
            return showOptions();
        return tavrel::script::dumpTilesCsv(given["first"].as<std::string>(), given["last"].as<std::string>());
    }
    // The daemon text is checked before anything is pushed, so a bad --daemon also stops a
    // --script given with it.
    if (given.count("daemon") && !isDaemonCommand(given["daemon"].as<std::string>())) {
        std::cerr << "--daemon takes a JSON command such as {\"command\":\"restart\"}; the commands are "
                     "restart, upgrade, createCerts, monitor and reboot"
                  << std::endl;
        return 1;
    }
    bool lost = false;
    // The script text is pushed before the daemon text. A Failed push ends the run at once with 1.
    // A Lost push is remembered and the other text is still sent, so a full script queue followed
    // by a good daemon push still exits 1.
    for (const auto& [option, scriptQueue] : {std::pair<const char*, bool>{"script", true}, {"daemon", false}}) {
        if (!given.count(option))
            continue;
        const Push pushed = push(scriptQueue, given[option].as<std::string>());
        if (pushed == Push::Failed)
            return 1;
        lost = lost || pushed == Push::Lost;
    }
    return lost ? 1 : 0;
}
