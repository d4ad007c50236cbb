/*
 * Builds the screen's colour-adjustment matrix from brightness, contrast and saturation.
 */
#include "engine/pixels/colour_matrix.h"

namespace tavrel {

ColourMatrix colourMatrix(float lumBrightness, float contrast, float saturation)
{
    // Luminance weights of the saturation step.
    const float r = (1.0f - saturation) * 0.3086f;
    const float g = (1.0f - saturation) * 0.6094f;
    const float b = (1.0f - saturation) * 0.082f;
    const float c = contrast;
    // Contrast pivots on middle grey: with c = 2 and no brightness the offset is -0.5, so 0.5 maps
    // to 2 x 0.5 - 0.5 = 0.5.
    const float offset = (1.0f - c) * 0.5f + lumBrightness;
    ColourMatrix out;
    // The weights add up to 1, so each row's first three entries sum to c and a grey stays grey at
    // any saturation.
    out.m = {c * (r + saturation), c * g, c * b, offset,
             c * r, c * (g + saturation), c * b, offset,
             c * r, c * g, c * (b + saturation), offset,
             0.0f, 0.0f, 0.0f, 1.0f};
    return out;
}

} // namespace tavrel
