#include "engine/screen_list.h"

#include "engine/screen.h"
#include "engine/screen_section.h"

namespace tavrel {

std::vector<std::shared_ptr<Screen>> ScreenList;
std::vector<std::shared_ptr<ScreenSection>> SectionList;
std::shared_mutex screenListLock;

std::string newScreenName()
{
    std::size_t n = ScreenList.size() + 1;
    for (;;) {
        const std::string name = "Screen " + std::to_string(n);
        bool taken = false;
        for (const auto& screen : ScreenList)
            taken = taken || (screen && screen->name == name);
        if (!taken)
            return name;
        ++n;
    }
}

std::pair<std::shared_ptr<Screen>, std::size_t> createScreen()
{
    auto screen = std::make_shared<Screen>();
    screen->name = newScreenName();
    std::size_t position = ScreenList.size();
    if (!ScreenList.empty() && ScreenList.back() && ScreenList.back()->isExtra)
        --position;
    ScreenList.insert(ScreenList.begin() + static_cast<std::ptrdiff_t>(position), screen);
    return {screen, position};
}

} // namespace tavrel
