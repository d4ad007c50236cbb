// The grey levels of the patterns follow the colour settings of the section's screen.

#include "engine/pixels/colour_matrix.h"
#include "engine/wall/pattern_renderer.h"
#include "engine/wall/screen.h"

namespace tavrel {

// Level v is looked up in the screen's gamma table, scaled to 0..1, sent through the brightness,
// contrast and saturation matrix, and each channel is scaled by the section colour. Without a live
// screen, the levels form a linear ramp instead.
void PatternRenderer::buildGreyLevels(const ScreenSection& section, const Colour& colour)
{
    const std::shared_ptr<Screen> screen = section.screenLink.lock();
    const ColourMatrix matrix = screen ? colourMatrix(static_cast<float>(screen->lumBrightness),
                                                      static_cast<float>(screen->contrast),
                                                      static_cast<float>(screen->saturation))
                                       : colourMatrix(0.0f, 1.0f, 1.0f);
    for (std::size_t v = 0; v < greyLevels_.size(); ++v) {
        const std::uint16_t entry = screen ? screen->gammaTable.at(static_cast<std::uint8_t>(v), 255)
                                           : static_cast<std::uint16_t>(v * 257);
        const float g = static_cast<float>(entry) / 65535.0f;
        const std::array<float, 3> out = matrix.apply(g, g, g);
        for (std::size_t k = 0; k < 3; ++k)
            greyLevels_[v][k] = scaledWord(out[k], static_cast<float>(colour[k] * 257));
    }
}

} // namespace tavrel
