/*
 * Copies a rectangle of a four-byte-per-pixel picture into a section's write buffer, turning each
 * pixel into the buffer's three-value layout. copyRegion picks a path from the descriptor and
 * buffer formats, clamps the rectangle to the buffer's image and hands a per-pixel conversion to
 * copyRows. copyRows works out once which columns lie inside the picture and, for each row,
 * whether a source row exists; everywhere else it writes the conversion of a null pixel.
 * copyCapture only wraps a packed capture frame as a picture and calls copyRegion.
 */
#include "engine/realtime/section_copier.h"

#include "engine/pixels/colour_matrix.h"
#include "engine/pixels/frame_info.h"
#include "engine/pixels/gamma_table.h"
#include "engine/pixels/section_buffer.h"
#include "engine/wall/screen.h"
#include "tiles/tile_def.h"

#include <algorithm>
#include <type_traits>

namespace tavrel {

namespace {

enum class Path { None, Eight, Sixteen };

// Any two formats of the 8-bit family pair up, so a Yuv420 descriptor with an Rgb8 buffer takes
// the Eight path. L8 pairs only with L8, and Rgb16 and L only with themselves. Every other
// combination is None, which makes copyRegion return false.
Path pathFor(std::int32_t descriptorFormat, std::int32_t bufferFormat)
{
    const auto rgb8Family = [](std::int32_t f) {
        return f == PixelFormat::Rgb8 || f == PixelFormat::Yuv422 || f == PixelFormat::Yuv420;
    };
    if (rgb8Family(descriptorFormat))
        return rgb8Family(bufferFormat) ? Path::Eight : Path::None;
    if (descriptorFormat == PixelFormat::L8)
        return bufferFormat == PixelFormat::L8 ? Path::Eight : Path::None;
    if (descriptorFormat == PixelFormat::Rgb16 || descriptorFormat == PixelFormat::L)
        return bufferFormat == descriptorFormat ? Path::Sixteen : Path::None;
    return Path::None;
}

// The columns [begin, end) of a row of `width` pixels starting at source column x that lie
// inside a picture `sourceWidth` wide.
void insideColumns(std::int32_t x, std::int32_t width, std::int32_t sourceWidth, std::int32_t& begin,
                   std::int32_t& end)
{
    // Worked in 64 bits so that -x and sourceWidth - x cannot overflow. Example: x = -3, width 10,
    // sourceWidth 5 gives b = 3 and e = 8, so output columns 3..7 read source columns 0..4.
    const std::int64_t b = std::max<std::int64_t>(0, -std::int64_t{x});
    const std::int64_t e = std::min<std::int64_t>(width, std::int64_t{sourceWidth} - x);
    // The clamps keep 0 <= begin <= end <= width even when the rectangle misses the picture: x =
    // 20 gives e = -15 and an empty range at 0, and x = -20 gives an empty range at 10.
    begin = static_cast<std::int32_t>(std::min<std::int64_t>(b, width));
    end = static_cast<std::int32_t>(std::max<std::int64_t>(e, begin));
}

const std::uint8_t* sourceRow(const BgraImage& source, std::int32_t y, std::int32_t row)
{
    // Null for a missing picture or a row above or below it. The row address uses the signed
    // pitch, so bottom-up pictures step backwards.
    const std::int64_t sy = std::int64_t{y} + row;
    if (!source.pixels || sy < 0 || sy >= source.height)
        return nullptr;
    return source.pixels + static_cast<std::ptrdiff_t>(sy) * source.pitchBytes;
}

// Rows and columns outside the picture are converted from a null pixel (black).
template <typename Image, typename Convert>
void copyRows(const BgraImage& source, std::int32_t x, std::int32_t y, Image& image, std::int32_t width,
              std::int32_t height, const Convert& convert)
{
    using Out = typename std::remove_reference<decltype(*image.row(0))>::type;
    // Black is whatever the conversion yields for a null pixel. On the 16-bit path it has been
    // through the gamma table and colour matrix, so it need not be zero.
    Out black[3];
    convert(nullptr, black);
    std::int32_t begin = 0;
    std::int32_t end = 0;
    insideColumns(x, width, source.width, begin, end);
    for (std::int32_t row = 0; row < height; ++row) {
        Out* out = image.row(row);
        const std::uint8_t* in = sourceRow(source, y, row);
        // A row without source data gets first = last = width, so the whole row is black.
        const std::int32_t first = in ? begin : width;
        const std::int32_t last = in ? end : width;
        for (std::int32_t c = 0; c < first; ++c)
            std::copy(black, black + 3, out + c * 3);
        for (std::int32_t c = first; c < last; ++c)
            convert(in + (std::ptrdiff_t{x} + c) * 4, out + c * 3);
        for (std::int32_t c = last; c < width; ++c)
            std::copy(black, black + 3, out + c * 3);
    }
}

} // namespace

bool SectionCopier::copyRegion(const Screen& screen, const FrameInfo& fi, SectionBuffer& writeBuffer,
                               const BgraImage& source, std::int32_t x, std::int32_t y, const GammaTable& gammaTable,
                               const ColourBytes& colourBytes)
{
    // Formats and storage are checked before anything is written, so a false return leaves
    // writeBuffer as it was.
    const Path path = pathFor(fi.format, writeBuffer.frameInfo().format);
    if (path == Path::Eight) {
        Rgb8Image* image = writeBuffer.rgb8();
        if (!image)
            return false;
        // Clamped to the buffer's image so rows and columns never run past it; a negative size
        // writes nothing yet still returns true.
        const std::int32_t width = std::clamp(fi.widthPx, 0, image->width);
        const std::int32_t height = std::clamp(fi.heightPx, 0, image->height);
        // Output order is red, green, blue, taken from bytes 2, 1 and 0 of the source pixel.
        const auto convert = [](const std::uint8_t* in, std::uint8_t* out) {
            out[0] = in ? in[2] : 0;
            out[1] = in ? in[1] : 0;
            out[2] = in ? in[0] : 0;
        };
        copyRows(source, x, y, *image, width, height, convert);
        return true;
    }
    if (path == Path::Sixteen) {
        Rgb16Image* image = writeBuffer.rgb16();
        if (!image)
            return false;
        const std::int32_t width = std::clamp(fi.widthPx, 0, image->width);
        const std::int32_t height = std::clamp(fi.heightPx, 0, image->height);
        // Built once per call from the screen's settings and shared by every pixel of the
        // rectangle.
        const ColourMatrix m = colourMatrix(static_cast<float>(screen.lumBrightness), static_cast<float>(screen.contrast),
                                            static_cast<float>(screen.saturation));
        const auto convert = [&m, &gammaTable, &colourBytes](const std::uint8_t* in, std::uint16_t* out) {
            const std::uint8_t red = in ? in[2] : 0;
            const std::uint8_t green = in ? in[1] : 0;
            const std::uint8_t blue = in ? in[0] : 0;
            // Each level goes through the gamma table column chosen by that colour's byte and is
            // divided by 65535 into 0..1. The matrix then mixes the three values, and scaledWord
            // writes each back on the same 65535 scale.
            const float r = static_cast<float>(gammaTable.at(red, colourBytes[0])) / 65535.0f;
            const float g = static_cast<float>(gammaTable.at(green, colourBytes[1])) / 65535.0f;
            const float b = static_cast<float>(gammaTable.at(blue, colourBytes[2])) / 65535.0f;
            const std::array<float, 3> v = m.apply(r, g, b);
            for (int k = 0; k < 3; ++k)
                out[k] = scaledWord(v[k], 65535.0f);
        };
        copyRows(source, x, y, *image, width, height, convert);
        return true;
    }
    return false;
}

bool SectionCopier::copyCapture(const Screen& screen, const FrameInfo& fi, SectionBuffer& writeBuffer,
                                const std::uint8_t* source, std::int32_t sourceWidthPixels,
                                std::int32_t sourceHeight, std::int32_t x, std::int32_t y,
                                const GammaTable& gammaTable, const ColourBytes& colourBytes)
{
    // A capture frame is packed top-down at four bytes per pixel, so its pitch is width * 4.
    // Negative sizes become 0, which puts every row outside the picture and makes the rectangle
    // black.
    const BgraImage image{source, std::ptrdiff_t{std::max(sourceWidthPixels, 0)} * 4, std::max(sourceWidthPixels, 0),
                          std::max(sourceHeight, 0)};
    return copyRegion(screen, fi, writeBuffer, image, x, y, gammaTable, colourBytes);
}

} // namespace tavrel
