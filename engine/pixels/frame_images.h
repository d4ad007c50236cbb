#pragma once
// Pixel storage of section frames, one type per layout. Each owns its pixels, which start at
// zero; rows are contiguous, row 0 at the top. A negative size is taken as 0.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrel {

namespace detail {
inline std::size_t side(std::int32_t n)
{
    return static_cast<std::size_t>(std::max(n, 0));
}
} // namespace detail

// Three 16-bit channels (red, green, blue) per pixel.
struct Rgb16Image {
    static constexpr std::size_t kChannels = 3;

    std::vector<std::uint16_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;

    Rgb16Image(std::int32_t w, std::int32_t h)
        : pixels(detail::side(w) * detail::side(h) * kChannels), width(std::max(w, 0)), height(std::max(h, 0))
    {
    }
    std::uint16_t* row(std::int32_t y) { return pixels.data() + static_cast<std::size_t>(y) * width * kChannels; }
    const std::uint16_t* row(std::int32_t y) const
    {
        return pixels.data() + static_cast<std::size_t>(y) * width * kChannels;
    }
};

// Three bytes (red, green, blue) per pixel.
struct Rgb8Image {
    static constexpr std::size_t kChannels = 3;

    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;

    Rgb8Image(std::int32_t w, std::int32_t h)
        : pixels(detail::side(w) * detail::side(h) * kChannels), width(std::max(w, 0)), height(std::max(h, 0))
    {
    }
    std::uint8_t* row(std::int32_t y) { return pixels.data() + static_cast<std::size_t>(y) * width * kChannels; }
    const std::uint8_t* row(std::int32_t y) const
    {
        return pixels.data() + static_cast<std::size_t>(y) * width * kChannels;
    }
};

// 4:2:2: one word per pixel; each pair holds Y0 | Cb << 8 and Y1 | Cr << 8.
struct Yuv422Image {
    std::vector<std::uint16_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;

    Yuv422Image(std::int32_t w, std::int32_t h)
        : pixels(detail::side(w) * detail::side(h)), width(std::max(w, 0)), height(std::max(h, 0))
    {
    }
};

// 4:2:0: a full-size luma plane and a half-size plane of Cb | Cr << 8 words.
struct Yuv420Image {
    std::vector<std::uint8_t> luma;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint16_t> chroma;
    std::int32_t chromaWidth = 0;
    std::int32_t chromaHeight = 0;

    Yuv420Image(std::int32_t w, std::int32_t h)
        : luma(detail::side(w) * detail::side(h)), width(std::max(w, 0)), height(std::max(h, 0)),
          chroma(detail::side(w / 2) * detail::side(h / 2)), chromaWidth(std::max(w / 2, 0)),
          chromaHeight(std::max(h / 2, 0))
    {
    }
};

} // namespace tavrel
