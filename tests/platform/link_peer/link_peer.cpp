// A second program on the shared link, for the tests: pushes texts into a queue of an existing
// segment and prints one result word per text ("Pushed", "Full", "NoRoom", "Busy"), or opens the
// segment as its creators do and prints "Opened" and any name it took back.
//   tav_link_peer <segment name> Script|Daemon <text>...
//   tav_link_peer <segment name> Create
// Exit code 0, or 2 when the segment cannot be opened (the reason on standard error).

#include "platform/shared_link.h"

#include <iostream>
#include <string>

using tavrel::platform::ScriptSegment;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: tav_link_peer <segment> Script|Daemon <text>... | Create" << std::endl;
        return 2;
    }
    if (std::string(argv[2]) == "Create") {
        try {
            std::string tookBack;
            ScriptSegment::openOrCreate(argv[1], &tookBack);
            std::cout << "Opened" << (tookBack.empty() ? "" : " " + tookBack) << std::endl;
            return 0;
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            return 2;
        }
    }
    const auto queue = std::string(argv[2]) == "Daemon" ? ScriptSegment::Queue::Daemon : ScriptSegment::Queue::Script;
    try {
        auto segment = ScriptSegment::openExisting(argv[1]);
        for (int i = 3; i < argc; ++i) {
            switch (segment->push(queue, argv[i])) {
            case ScriptSegment::PushResult::Pushed: std::cout << "Pushed\n"; break;
            case ScriptSegment::PushResult::Full: std::cout << "Full\n"; break;
            case ScriptSegment::PushResult::NoRoom: std::cout << "NoRoom\n"; break;
            case ScriptSegment::PushResult::Busy: std::cout << "Busy\n"; break;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 2;
    }
    return 0;
}
