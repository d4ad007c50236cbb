/*
 * Converts capture-card frames into rows of 4-byte pixels ordered blue, green, red, then a fourth
 * byte. convertFrame checks the frame against the destination and dispatches on the pixel format.
 * 8-bit 4:2:2 goes row by row through convert2vuy, 10-bit v210 goes through convertV210, and
 * 32-bit formats are copied or byte-reversed. Both YUV paths share writePixel, whose integer
 * arithmetic is parameterised on sample depth. blendLinePairs is a separate in-place pass over
 * pixels that are already converted.
 */
#include "engine/sources/card_frames.h"

#include <algorithm>
#include <cstring>

namespace tavrel {

namespace {

std::uint8_t clampByte(std::int32_t v)
{
    // Limits the shifted sum to a byte, because YUV combinations outside the RGB gamut give values
    // below 0 or above 255.
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// One pixel from luma and the two chroma differences, at `bits` bits per sample: the 8-bit
// coefficients with the rounding and the shift scaled to the depth.
template <int Bits>
void writePixel(std::int32_t y, std::int32_t u, std::int32_t v, std::uint8_t* out)
{
    constexpr std::int32_t black = 16 << (Bits - 8);
    constexpr std::int32_t shift = Bits;
    constexpr std::int32_t half = 1 << (Bits - 1);
    // Worked at 8 bits: y = 235 with u = v = 0 gives c = 298 * 219 = 65262, and (65262 + 128) >> 8
    // = 255 in all three channels, while y = 16 gives 0. At 10 bits the samples are four times
    // larger, and the two extra bits of shift bring the result back to 8 bits.
    const std::int32_t c = 298 * (y - black);
    out[0] = clampByte((516 * u + half + c) >> shift);
    out[1] = clampByte((c - 100 * u - 208 * v + half) >> shift);
    out[2] = clampByte((c + 409 * v + half) >> shift);
    // The fourth byte of a converted YUV pixel is always zero.
    out[3] = 0;
}

// Assembles a little-endian 32-bit word byte by byte, so the result does not depend on the host's
// byte order.
std::uint32_t word(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

void convert2vuy(const std::uint8_t* src, std::int32_t rowBytes, std::int32_t height, std::uint8_t* dest)
{
    // Computed in 64 bits so rowBytes x height cannot overflow. Each group of four source bytes
    // holds two pixels that share one U and one V, so dest needs twice as many bytes as the
    // source.
    const std::int64_t groups = std::int64_t{rowBytes} * height / 4;
    for (std::int64_t g = 0; g < groups; ++g, src += 4, dest += 8) {
        const std::int32_t u = src[0] - 128;
        const std::int32_t v = src[2] - 128;
        writePixel<8>(src[1], u, v, dest);
        writePixel<8>(src[3], u, v, dest + 4);
    }
}

void convertV210(const std::uint8_t* src, std::int32_t rowBytes, std::int32_t width, std::int32_t height,
                 std::uint8_t* dest)
{
    for (std::int32_t row = 0; row < height; ++row) {
        // Source rows advance by rowBytes, which may include padding, while output rows are packed
        // at width x 4 bytes.
        const std::uint8_t* in = src + static_cast<std::ptrdiff_t>(row) * rowBytes;
        std::uint8_t* out = dest + static_cast<std::ptrdiff_t>(row) * width * 4;
        for (std::int32_t x = 0; x < width; x += 6, in += 16) {
            const std::uint32_t w0 = word(in), w1 = word(in + 4), w2 = word(in + 8), w3 = word(in + 12);
            // Extracts the i-th 10-bit sample of a word, which occupies bits 10i to 10i + 9.
            const auto s = [](std::uint32_t w, int i) { return static_cast<std::int32_t>((w >> (10 * i)) & 0x3FF); };
            // Luma of the six pixels and the chroma each pair shares.
            const std::int32_t y[6] = {s(w0, 1), s(w1, 0), s(w1, 2), s(w2, 1), s(w3, 0), s(w3, 2)};
            const std::int32_t u[3] = {s(w0, 0) - 512, s(w1, 1) - 512, s(w2, 2) - 512};
            const std::int32_t v[3] = {s(w0, 2) - 512, s(w2, 0) - 512, s(w3, 1) - 512};
            // A last group may be partial: width 1280 needs 214 groups, and the last one writes
            // only 1280 - 1278 = 2 pixels.
            const std::int32_t count = std::min(6, width - x);
            for (std::int32_t k = 0; k < count; ++k)
                writePixel<10>(y[k], u[k / 2], v[k / 2], out + static_cast<std::ptrdiff_t>(x + k) * 4);
        }
    }
}

platform::CardResult VideoConversion::convertFrame(const platform::CardVideoFrame& frame, DeckLinkRGBFrame& dest) const
{
    namespace pf = platform::CardPixelFormat;
    if (!frame.bytes || !dest.pixels || frame.width != dest.width || frame.height != dest.height || frame.width <= 0 ||
        frame.height <= 0)
        return platform::CardInvalidArg;
    const std::int32_t w = frame.width;
    const std::int32_t h = frame.height;
    switch (frame.pixelFormat) {
    case pf::Yuv8:
        if (frame.rowBytes < w * 2)
            return platform::CardInvalidArg;
        // Each row is converted separately, with a length of w * 2 bytes, so any padding past w *
        // 2 in the source row is skipped.
        for (std::int32_t row = 0; row < h; ++row)
            convert2vuy(frame.bytes + static_cast<std::ptrdiff_t>(row) * frame.rowBytes, w * 2, 1,
                        dest.pixels + static_cast<std::ptrdiff_t>(row) * dest.rowBytes());
        return platform::CardOk;
    case pf::Yuv10:
        // Every started group of six pixels takes 16 bytes: width 1280 needs (1285 / 6) * 16 = 214
        // * 16 = 3424 bytes.
        if (frame.rowBytes < (w + 5) / 6 * 16)
            return platform::CardInvalidArg;
        convertV210(frame.bytes, frame.rowBytes, w, h, dest.pixels);
        return platform::CardOk;
    case pf::Argb8:
    case pf::Bgra8: {
        if (frame.rowBytes < w * 4)
            return platform::CardInvalidArg;
        const bool argb = frame.pixelFormat == pf::Argb8;
        for (std::int32_t row = 0; row < h; ++row) {
            const std::uint8_t* in = frame.bytes + static_cast<std::ptrdiff_t>(row) * frame.rowBytes;
            std::uint8_t* out = dest.pixels + static_cast<std::ptrdiff_t>(row) * dest.rowBytes();
            // The destination layout is BGRA, so BGRA rows are copied unchanged.
            if (!argb) {
                std::memcpy(out, in, static_cast<std::size_t>(w) * 4);
                continue;
            }
            // The ARGB bytes A, R, G, B are written out in reverse as B, G, R, A.
            for (std::int32_t x = 0; x < w; ++x, in += 4, out += 4) {
                out[0] = in[3];
                out[1] = in[2];
                out[2] = in[1];
                out[3] = in[0];
            }
        }
        return platform::CardOk;
    }
    default:
        return platform::CardInvalidArg;
    }
}

void blendLinePairs(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t rowBytes)
{
    // Rows are processed top to bottom, so row r + 1 is still unmodified when row r reads it, and
    // each result averages two original rows: 100 and 201 give 150, truncated. The fourth byte is
    // left as it was.
    for (std::int32_t r = 0; r + 1 < height; ++r) {
        std::uint8_t* a = pixels + static_cast<std::ptrdiff_t>(r) * rowBytes;
        const std::uint8_t* b = a + rowBytes;
        for (std::int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                a[x * 4 + c] = static_cast<std::uint8_t>((a[x * 4 + c] + b[x * 4 + c]) >> 1);
    }
}

} // namespace tavrel
