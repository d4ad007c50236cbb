/*
 * Turns four picture settings into a fixed-point 3 x 3 colour matrix plus a 256-entry lookup
 * table, then runs each pixel of an RGB32 picture through them. set() must run before apply(),
 * since the table starts all zero. set() clamps the inputs, multiplies a saturation matrix by a
 * hue turn about the luma grey, scales the product so 4096 means 1.0, and fills the table with
 * contrast about 128 plus brightness. apply() runs the matrix only for a non-zero hue or
 * saturation, then maps each channel through the table; applied() skips the pixel work when
 * nothing changes.
 */
#include "shell/objects/media_colour.h"

#include <algorithm>
#include <cmath>

namespace tavrel {

namespace {

float clampUnit(float v)
{
    // NaN becomes 0; for example 1.7 becomes 1 and -3 becomes -1.
    return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
}

// Rec. 709 luma weights: the grey that hue turns around and saturation moves towards.
constexpr double kLr = 0.2126, kLg = 0.7152, kLb = 0.0722;

using Matrix = std::array<double, 9>;

// Row-major product a x b; as multiply(saturate, turn), a pixel column is turned first and then
// saturated.
Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c[r * 3 + k] = a[r * 3] * b[k] + a[r * 3 + 1] * b[3 + k] + a[r * 3 + 2] * b[6 + k];
    return c;
}

// Saturates a matrix or table result into a byte, for example -12 to 0 and 300 to 255.
inline std::uint8_t clampByte(std::int32_t v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

void ColourAdjust::set(float hue, float saturation, float brightness, float contrast)
{
    hue = clampUnit(hue);
    saturation = clampUnit(saturation);
    brightness = clampUnit(brightness);
    contrast = clampUnit(contrast);
    // matrix_ tells apply() whether to run the matrix; identity_ lets applied() skip the pixel
    // loop.
    matrix_ = hue != 0.0f || saturation != 0.0f;
    identity_ = !matrix_ && brightness == 0.0f && contrast == 0.0f;

    // Hue 1 or -1 gives an angle of plus or minus pi, half a turn; hue 0 gives c = 1, s = 0, and
    // turn is the identity.
    const double angle = static_cast<double>(hue) * M_PI;
    const double c = std::cos(angle), s = std::sin(angle);
    const Matrix turn = {kLr + c * (1 - kLr) - s * kLr,       kLg - c * kLg - s * kLg,       kLb - c * kLb + s * (1 - kLb),
                         kLr - c * kLr + s * 0.143,           kLg + c * (1 - kLg) + s * 0.140, kLb - c * kLb - s * 0.283,
                         kLr - c * kLr - s * (1 - kLr),       kLg - c * kLg + s * kLg,       kLb + c * (1 - kLb) + s * kLb};
    // k runs from 0 to 2: at k = 1 saturate is the identity; at k = 0 each row holds only the luma
    // weights, so every channel becomes the same grey.
    const double k = 1.0 + saturation;
    const Matrix saturate = {kLr + (1 - kLr) * k, kLg - kLg * k,       kLb - kLb * k,
                             kLr - kLr * k,       kLg + (1 - kLg) * k, kLb - kLb * k,
                             kLr - kLr * k,       kLg - kLg * k,       kLb + (1 - kLb) * k};
    // Hue 0 and saturation -1 give m_[1] = lround(0.7152 * 4096) = 2929; the three luma entries
    // 871 + 2929 + 296 sum to 4096, so grey stays grey.
    const Matrix both = multiply(saturate, turn);
    for (std::size_t i = 0; i < 9; ++i)
        m_[i] = static_cast<std::int32_t>(std::lround(both[i] * 4096.0));

    // Contrast 0.5 with brightness 0 maps 200 to 72 * 1.5 + 128 = 236, and 20 to -34, stored as 0;
    // brightness 1 adds 255, making every entry 255.
    const double gain = 1.0 + contrast;
    const double lift = static_cast<double>(brightness) * 255.0;
    for (int v = 0; v < 256; ++v)
        lut_[static_cast<std::size_t>(v)] =
            clampByte(static_cast<std::int32_t>(std::lround((v - 128.0) * gain + 128.0 + lift)));
}

void ColourAdjust::apply(const std::uint32_t* from, std::uint32_t* to, int count) const
{
    for (int i = 0; i < count; ++i) {
        const std::uint32_t p = from[i];
        std::int32_t r = static_cast<std::int32_t>((p >> 16) & 0xff);
        std::int32_t g = static_cast<std::int32_t>((p >> 8) & 0xff);
        std::int32_t b = static_cast<std::int32_t>(p & 0xff);
        if (matrix_) {
            // Adding 2048 before the shift by 12 rounds to nearest: grey 100 at saturation -1
            // gives (4096 * 100 + 2048) >> 12 = 100. Results can leave 0..255, so they are clamped
            // before indexing lut_.
            const std::int32_t r2 = (m_[0] * r + m_[1] * g + m_[2] * b + 2048) >> 12;
            const std::int32_t g2 = (m_[3] * r + m_[4] * g + m_[5] * b + 2048) >> 12;
            const std::int32_t b2 = (m_[6] * r + m_[7] * g + m_[8] * b + 2048) >> 12;
            r = clampByte(r2);
            g = clampByte(g2);
            b = clampByte(b2);
        }
        // The top byte of the source pixel is kept, and every channel goes through the table even
        // without the matrix, so brightness or contrast alone still applies.
        to[i] = (p & 0xff000000u) | (std::uint32_t{lut_[static_cast<std::size_t>(r)]} << 16) |
                (std::uint32_t{lut_[static_cast<std::size_t>(g)]} << 8) | lut_[static_cast<std::size_t>(b)];
    }
}

QImage ColourAdjust::applied(const QImage& picture) const
{
    // The RGB32 copy is returned as is when the settings change nothing or the picture is null.
    QImage out = picture.convertToFormat(QImage::Format_RGB32);
    if (identity_ || out.isNull())
        return out;
    for (int y = 0; y < out.height(); ++y) {
        // Works in place: apply() reads each word before writing it, so from and to may be the
        // same row of width() words.
        auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        apply(row, row, out.width());
    }
    return out;
}

} // namespace tavrel
