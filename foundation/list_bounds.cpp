/*
 * Checks lists in a parsed JSON document against their entry bounds and words the reason for
 * refusing it, where an empty string means the lists may be used. screensOverBound checks the
 * screen list first, then each screen's sections, then their sum over all screens, and returns the
 * first reason it finds.
 */
#include "foundation/list_bounds.h"

#include "foundation/settings_json.h"

namespace tavrel {

std::string listOverBound(const rapidjson::Value* list, std::size_t bound, const char* what)
{
    if (!list || !list->IsArray())
        return {};
    return countOverBound(list->Size(), bound, what);
}

std::string countOverBound(std::size_t count, std::size_t bound, const char* what)
{
    if (count <= bound)
        return {};
    return std::to_string(count) + " " + what + ", more than " + std::to_string(bound);
}

std::string screensOverBound(const rapidjson::Value* screens)
{
    std::string why = listOverBound(screens, listBound::screens, "screens");
    if (!why.empty() || !screens || !screens->IsArray())
        return why;
    std::size_t sections = 0;
    for (const rapidjson::Value& screen : screens->GetArray()) {
        const rapidjson::Value* list = jsonMember(screen, "sections");
        why = listOverBound(list, listBound::sectionsPerScreen, "sections in a screen");
        if (!why.empty())
            return why;
        // A screen without a sections array adds nothing. Five screens of 1000 sections each pass
        // the 1024 per screen but sum to 5000, giving "5000 sections in all, more than 4096".
        if (list && list->IsArray())
            sections += list->Size();
    }
    return countOverBound(sections, listBound::sections, "sections in all");
}

} // namespace tavrel
