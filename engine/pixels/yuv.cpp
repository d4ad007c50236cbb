/*
 * Converts 8-bit RGB frames to the two YUV layouts. Luma is computed per pixel with the BT.709
 * weights. Chroma is averaged over the pixels that share it and offset by 128, and every result is
 * rounded to nearest and clamped to 0..255.
 */
#include "engine/pixels/yuv.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavrel {

namespace {

std::uint8_t toByte(float v)
{
    // lround rounds halves away from zero, and the clamp stops values such as 255.6 (rounded to
    // 256) from wrapping.
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

float luma(const std::uint8_t* p)
{
    // Channel 0 is red, 1 green and 2 blue. The weights add up to 1, so white (255, 255, 255)
    // gives 255.
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// The chroma sums before scaling: -0.115 R - 0.385 G + 0.5 B and 0.5 R - 0.454 G - 0.046 B.
float blueDifference(float r, float g, float b)
{
    return -0.115f * r - 0.385f * g + 0.5f * b;
}

float redDifference(float r, float g, float b)
{
    return 0.5f * r - 0.454f * g - 0.046f * b;
}

} // namespace

void YuvConverter::convert422(const Rgb8Image& source, Yuv422Image& destination)
{
    const std::int32_t rows = std::min(source.height, destination.height);
    // Rounding down to even (5 becomes 4) gives every pair two pixels. Rows and columns are held
    // to the smaller of the two images.
    const std::int32_t evenWidth = std::min(source.width, destination.width) & ~1;
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* in = source.row(y);
        // Destination rows are destination.width words apart, which need not match the source
        // width.
        std::uint16_t* out = destination.pixels.data() + static_cast<std::size_t>(y) * destination.width;
        for (std::int32_t j = 0; j < evenWidth; j += 2) {
            const std::uint8_t* p0 = in + 3 * j;
            const std::uint8_t* p1 = p0 + 3;
            // The pair's channels are summed (0..510) and the differences halved below, giving the
            // chroma of their mean. Two grey pixels give differences of 0, so Cb = Cr = 128.
            const float r = static_cast<float>(p0[0] + p1[0]);
            const float g = static_cast<float>(p0[1] + p1[1]);
            const float b = static_cast<float>(p0[2] + p1[2]);
            const std::uint8_t cb = toByte(0.5f * blueDifference(r, g, b) + 128.0f);
            const std::uint8_t cr = toByte(0.5f * redDifference(r, g, b) + 128.0f);
            out[j] = static_cast<std::uint16_t>(toByte(luma(p0)) | cb << 8);
            out[j + 1] = static_cast<std::uint16_t>(toByte(luma(p1)) | cr << 8);
        }
    }
}

void YuvConverter::convert420(const Rgb8Image& source, Yuv420Image& destination)
{
    // Only whole 2 x 2 blocks are converted. An odd last source row or column gets neither luma
    // nor chroma.
    const std::int32_t rows = std::min(destination.chromaHeight, source.height / 2);
    const std::int32_t columns = std::min(destination.chromaWidth, source.width / 2);
    for (std::int32_t i = 0; i < rows; ++i) {
        for (std::int32_t j = 0; j < columns; ++j) {
            float cb = 0.0f;
            float cr = 0.0f;
            for (std::int32_t dy = 0; dy < 2; ++dy) {
                const std::int32_t y = 2 * i + dy;
                const std::uint8_t* in = source.row(y) + 3 * (2 * j);
                std::uint8_t* out = destination.luma.data() + static_cast<std::size_t>(y) * destination.width + 2 * j;
                for (std::int32_t dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* p = in + 3 * dx;
                    out[dx] = toByte(luma(p));
                    cb += blueDifference(p[0], p[1], p[2]);
                    cr += redDifference(p[0], p[1], p[2]);
                }
            }
            // 0.25 averages the four pixels' differences before the 128 offset.
            destination.chroma[static_cast<std::size_t>(i) * destination.chromaWidth + j] =
                static_cast<std::uint16_t>(toByte(0.25f * cb + 128.0f) | toByte(0.25f * cr + 128.0f) << 8);
        }
    }
}

} // namespace tavrel
