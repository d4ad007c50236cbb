#pragma once
// Stand-in capture cards for a test (named, but with nothing behind them to start), and the
// process-wide capture offset and sizes put back to their start values around it.

#include "engine/sources/black_magic.h"

#include <string>
#include <vector>

namespace tavrel::test {

struct CaptureCardsGuard {
    explicit CaptureCardsGuard(std::size_t count = 0)
    {
        reset();
        for (std::size_t i = 0; i < count; ++i)
            captureCards().push_back(CaptureCard{"Card " + std::to_string(i), {}});
    }
    ~CaptureCardsGuard() { reset(); }
    CaptureCardsGuard(const CaptureCardsGuard&) = delete;
    CaptureCardsGuard& operator=(const CaptureCardsGuard&) = delete;

    static void reset()
    {
        captureCards().clear();
        captureOffsetX = 0;
        captureOffsetY = 0;
        captureSizeX = 40;
        captureSizeY = 40;
        captureRegionWidth = 40;
        captureRegionHeight = 40;
    }
};

} // namespace tavrel::test
