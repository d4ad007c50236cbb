#pragma once
// The media player's picture adjustments: hue, saturation, brightness and contrast, each -1 to 1
// with 0 leaving the picture as it is. Applied on the processor to 32-bit RGB pictures (video
// frames and stills alike), so that every scene-graph backend shows the same colours.

#include <QImage>

#include <array>
#include <cstdint>

namespace tavrel {

class ColourAdjust {
public:
    // Hue turns the colour wheel by up to half a turn either way; saturation scales the distance
    // from grey (0 at -1, doubled at 1); contrast scales the distance from mid-grey the same
    // way; brightness adds up to a full step of white or black. Values beyond -1..1 are clamped;
    // a value that is not a number counts as 0.
    void set(float hue, float saturation, float brightness, float contrast);
    bool identity() const { return identity_; }

    // `pixels` rows of 0xffRRGGBB words; the alpha byte is kept.
    void apply(const std::uint32_t* from, std::uint32_t* to, int count) const;
    // A copy of `picture` in Format_RGB32 with the adjustments applied.
    QImage applied(const QImage& picture) const;

private:
    bool identity_ = true;
    bool matrix_ = false;              // hue or saturation: the 3 x 3 colour matrix runs
    std::array<std::int32_t, 9> m_{};  // row-major, 1.0 = 4096
    std::array<std::uint8_t, 256> lut_{};
};

} // namespace tavrel
