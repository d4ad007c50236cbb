#pragma once
// A screen's test patterns: 29 of them, drawn by the engine thread straight into a section's
// write buffer. Solids, noise, moving bars and ramps, grids and strips are one integer pass
// over the buffer; the text pages (19 to 28) are painted into a persistent per-section image,
// a time-bounded share of the tiles per frame, and then copied in.
//
// The parameters are written by the GUI and script threads while the engine thread draws: each is
// an atomic, read once per render (the three latched channels travel together); phase and
// frameCount belong to the engine thread; `overlays` only under `mutex`.

#include "engine/wall/tile_text.h"

#include <QFont>
#include <QImage>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>

namespace tavrel {

struct FrameInfo;
class ScreenSection;
class SectionBuffer;
struct Rgb16Image;
struct Rgb8Image;
class Tile;

class PatternRenderer {
public:
    static constexpr std::uint32_t kPatternCount = 29;
    static constexpr std::uint32_t kLastPattern = 28;
    // Fixed patterns the engine draws while it blanks or identifies the wall.
    static constexpr std::uint32_t kSectionsPattern = 20;
    static constexpr std::uint32_t kBlackPattern = 8;
    static constexpr std::uint32_t kIdentifyPattern = 28;

    using Colour = std::array<std::uint8_t, 3>;

    PatternRenderer() = default;
    PatternRenderer(const PatternRenderer&) = delete;
    PatternRenderer& operator=(const PatternRenderer&) = delete;

    std::atomic<std::uint32_t> backgroundMode{0}; // text pages: 0 section colour, 1 darker, 2 black
    std::map<std::shared_ptr<Tile>, TileOverlay> overlays; // under `mutex`
    // Settings keep the number they read; render draws anything above 28 as 20.
    std::atomic<std::int32_t> pattern{0};
    std::atomic<std::uint32_t> patternStat{0}; // statistic of pattern 22
    std::atomic<bool> heat{false};             // pattern 22 colours tiles by value
    std::atomic<std::int32_t> angle{0};    // slant, 0..100
    std::atomic<std::int32_t> motion{100}; // speed, 0..100; also the strip spacing
    double stepPeriod = 1.0 / 60.0; // seconds per step of Grid and Pixel Crawl
    double phase = 0;               // pattern time in seconds
    std::int32_t frameCount = 0;    // drives bars and ramps; wraps
    std::mutex mutex;               // guards `overlays`
    // Seconds a text page may draw per frame, shared by the sections of the screen.
    double frameBudget = 0.033;

    // Red, green and blue; any non-zero value replaces the colour of the solid patterns.
    std::array<std::uint16_t, 3> latchedColour() const;
    void setLatchedColour(const std::array<std::uint16_t, 3>& rgb);

    // The screen page's name of a pattern; empty for 23 and above.
    static const char* patternLabel(std::uint32_t n);
    void setPattern(std::uint32_t n);

    // Once per frame for every screen, before any section is drawn.
    void advance(double frameIntervalSeconds, std::int32_t vsyncSkips);

    // Draws `n` into the section's write buffer in the layout of `target.format` (0 and 2
    // 16-bit, 1 and 3..5 8-bit), every pattern colour multiplied by `colour`. Throws
    // std::runtime_error "Unknown screen format" for any other format; a buffer without the
    // layout's storage or with no pixels draws nothing. The caller holds the section's screen
    // and section locks shared. Engine thread only.
    void render(std::uint32_t n, ScreenSection& section, const FrameInfo& target, SectionBuffer& buffer,
                const Colour& colour, float time);
    void renderRgb16(std::uint32_t n, ScreenSection& section, const FrameInfo& target, Rgb16Image& image,
                     const Colour& colour, float time);
    void renderRgb8(std::uint32_t n, ScreenSection& section, const FrameInfo& target, Rgb8Image& image,
                    const Colour& colour, float time);

    // Units the bars or ramps have moved at this motion and frameCount (32-bit, wrapping).
    std::int32_t motionOffset(double threshold, double maxSpeed) const;

    // Overlay entries; any thread. overlayFor expects the caller to hold `mutex`.
    void setTileColour(const std::shared_ptr<Tile>& tile, const QColor& colour);
    void setTileText(const std::shared_ptr<Tile>& tile, const QString& text);
    TileOverlay& overlayFor(const std::shared_ptr<Tile>& tile);
    void clearOverlays();

    // Text page `mode` (0..9) or the statistics page of `stat` into the section's image
    // (sectionImage of its listIndex). Engine thread only.
    void drawTileInfo(const FrameInfo& frameInfo, ScreenSection& section, std::int32_t mode);
    void drawTileStats(const FrameInfo& frameInfo, ScreenSection& section, std::uint32_t stat);

private:
    template <typename Layout, typename Image>
    void draw(std::uint32_t n, ScreenSection& section, const FrameInfo& target, Image& image, const Colour& colour,
              float time);
    template <typename Layout, typename Image>
    void drawPage(std::uint32_t n, ScreenSection& section, const FrameInfo& target, Image& image,
                  const Colour& colour, float time);
    // The 16-bit grey of each level 0..255 through the screen's gamma table and colour matrix.
    void buildGreyLevels(const ScreenSection& section, const Colour& colour);

    TileOverlay overlayCopy(const std::shared_ptr<Tile>& tile);
    // Tile image and blurred copies of it, kept so that a page allocates only when the tile
    // size changes.
    QImage& tileImage(int width, int height);
    void drawGlowText(int tileWidth);
    void drawGlowItems(const TextItem* items, int count, int tileWidth);

    std::atomic<std::uint64_t> latched_{0}; // red | green << 16 | blue << 32
    std::array<std::array<std::uint16_t, 3>, 256> greyLevels_{};
    std::random_device randomDevice_;
    std::mt19937 noise_;
    QImage tileImage_;
    QImage blurWide_;
    QImage blurNarrow_;
};

} // namespace tavrel
