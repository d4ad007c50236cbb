#pragma once
// Empties the process-wide screen and section lists around a test that fills them.

#include "engine/wall/screen_list.h"

namespace tavrel::test {

struct ScreenListGuard {
    ScreenListGuard() { clear(); }
    ~ScreenListGuard() { clear(); }
    ScreenListGuard(const ScreenListGuard&) = delete;
    ScreenListGuard& operator=(const ScreenListGuard&) = delete;

    static void clear()
    {
        ScreenList.clear();
        SectionList.clear();
    }
};

} // namespace tavrel::test
