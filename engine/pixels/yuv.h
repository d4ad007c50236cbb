#pragma once
// 8-bit RGB frames to the two YUV layouts the tiles take, with the ITU-R BT.709 full-range
// coefficients in single precision. Both work in place of the destination's storage and
// never write outside it; they allocate nothing.

#include "engine/pixels/frame_images.h"

namespace tavrel {

class YuvConverter {
public:
    // Pairs of pixels share Cb (even word) and Cr (odd word); an odd last column is left alone.
    static void convert422(const Rgb8Image& source, Yuv422Image& destination);
    // Each 2 x 2 block shares one Cb | Cr << 8 chroma word.
    static void convert420(const Rgb8Image& source, Yuv420Image& destination);
};

} // namespace tavrel
