/*
 * Every text, whatever it holds, gets false, so none counts as the phrase.
 */
#include "scripting/technician_mode.h"

namespace tavrel {

bool checkConsolePhrase(const std::string&)
{
    return false;
}

} // namespace tavrel
