#include "engine/screen_list.h"

#include "engine/screen.h"
#include "engine/screen_section.h"

namespace tavrel {

std::vector<std::shared_ptr<Screen>> ScreenList;
std::vector<std::shared_ptr<ScreenSection>> SectionList;
std::shared_mutex screenListLock;

} // namespace tavrel
