// Sections with known pictures for the packet builders and the transfer threads: a screen with
// one section of fresh tiles, a deterministic picture in any of the six formats, and what each
// tile must show of it, in the sample layout of the simulated wall (tests/support/tile_wall.h):
// Rgb16 6 bytes, Rgb8 3, L 2, L8 1, YUV as Y, Cb, Cr bytes per pixel.
#pragma once

#include "engine/pixels/yuv.h"
#include "engine/realtime/engine.h"
#include "engine/realtime/packet_set.h"
#include "engine/realtime/section_slot.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tests/support/fresh_tile.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrel::test {

struct SectionRig {
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<ScreenSection> section = std::make_shared<ScreenSection>(screen);

    // A columns x rows section of `tileType` tiles (top-left across), its screen in `format`.
    SectionRig(std::int32_t tileType, std::int32_t columns, std::int32_t rows, std::int32_t format,
               std::int32_t listIndex = 0)
    {
        screen->sections.push_back(section);
        screen->format = format;
        screen->activeFormat = format;
        screen->input = 0;
        section->tileType = tileType;
        section->width = columns;
        section->height = rows;
        section->wiring = Wiring::TopLeftAcross;
        section->listIndex = listIndex;
        for (std::int32_t j = 0; j < columns * rows; ++j) {
            auto tile = freshTile();
            tile->tileType = tileType;
            tile->indexInSection = static_cast<std::uint32_t>(j);
            section->tiles.push_back(tile);
        }
    }

    const TileDef& def() const { return tileTypeTable().at(section->tileType); }
};

// Sample c of pixel (x, y) in a picture painted with `seed`: every pixel and channel differ.
inline std::uint16_t paintedSample(std::int32_t x, std::int32_t y, int c, unsigned seed)
{
    return static_cast<std::uint16_t>((x * 977u + y * 6173u + c * 21893u + seed * 40503u) * 2654435761u >> 13);
}

inline void paint(SectionBuffer& buffer, unsigned seed)
{
    if (Rgb16Image* p = buffer.rgb16()) {
        for (std::int32_t y = 0; y < p->height; ++y)
            for (std::int32_t x = 0; x < p->width; ++x)
                for (int c = 0; c < 3; ++c)
                    p->row(y)[x * 3 + c] = paintedSample(x, y, c, seed);
    }
    if (Rgb8Image* p = buffer.rgb8()) {
        for (std::int32_t y = 0; y < p->height; ++y)
            for (std::int32_t x = 0; x < p->width; ++x)
                for (int c = 0; c < 3; ++c)
                    p->row(y)[x * 3 + c] = static_cast<std::uint8_t>(paintedSample(x, y, c, seed));
    }
}

// What a tile at (x0, y0) of the picture shows in `format`; the YUV planes are those of the
// buffer after the builder converted it.
inline std::vector<std::uint8_t> expectedTile(const SectionBuffer& b, std::int32_t x0, std::int32_t y0,
                                              std::int32_t w, std::int32_t h, std::int32_t format, float gamma = 2.2f)
{
    std::vector<std::uint8_t> out;
    for (std::int32_t y = y0; y < y0 + h; ++y) {
        for (std::int32_t x = x0; x < x0 + w; ++x) {
            switch (format) {
            case PixelFormat::Rgb16:
                for (int c = 0; c < 3; ++c) {
                    const std::uint16_t v = b.rgb16()->row(y)[x * 3 + c];
                    out.push_back(static_cast<std::uint8_t>(v));
                    out.push_back(static_cast<std::uint8_t>(v >> 8));
                }
                break;
            case PixelFormat::Rgb8:
                for (int c = 0; c < 3; ++c)
                    out.push_back(b.rgb8()->row(y)[x * 3 + c]);
                break;
            case PixelFormat::L: {
                const std::uint16_t* p = b.rgb16()->row(y) + x * 3;
                const auto l = static_cast<std::uint16_t>(std::min(0.2989 * p[0] + 0.587 * p[1] + 0.114 * p[2], 65535.0));
                out.push_back(static_cast<std::uint8_t>(l));
                out.push_back(static_cast<std::uint8_t>(l >> 8));
                break;
            }
            case PixelFormat::L8: {
                const std::uint8_t* p = b.rgb8()->row(y) + x * 3;
                const auto lin = [&](std::uint8_t v) { return std::pow(v / 255.0f, 1.0f / gamma); };
                const float mix = 0.2989f * lin(p[0]) + 0.587f * lin(p[1]) + 0.114f * lin(p[2]);
                out.push_back(static_cast<std::uint8_t>(std::min(255L, std::lround(255.0f * std::pow(mix, gamma)))));
                break;
            }
            case PixelFormat::Yuv422: {
                const Yuv422Image& p = *b.yuv422();
                const std::uint16_t word = p.pixels[static_cast<std::size_t>(y) * p.width + x];
                const std::int32_t pair = x & ~1;
                const std::uint16_t cb = p.pixels[static_cast<std::size_t>(y) * p.width + pair];
                const std::uint16_t cr = p.pixels[static_cast<std::size_t>(y) * p.width + pair + 1];
                out.push_back(static_cast<std::uint8_t>(word));
                out.push_back(static_cast<std::uint8_t>(cb >> 8));
                out.push_back(static_cast<std::uint8_t>(cr >> 8));
                break;
            }
            case PixelFormat::Yuv420: {
                const Yuv420Image& p = *b.yuv420();
                const std::uint16_t chroma = p.chroma[static_cast<std::size_t>(y / 2) * p.chromaWidth + x / 2];
                out.push_back(p.luma[static_cast<std::size_t>(y) * p.width + x]);
                out.push_back(static_cast<std::uint8_t>(chroma));
                out.push_back(static_cast<std::uint8_t>(chroma >> 8));
                break;
            }
            default:
                break;
            }
        }
    }
    return out;
}

// One frame of a producer and the queueing thread for these sections: paint each section's
// write picture with `seed`, publish it, take it, build every packet and advance the ring.
inline void buildFrame(Engine& engine, const std::vector<std::shared_ptr<ScreenSection>>& sections, unsigned seed)
{
    for (const auto& s : sections) {
        SectionSlot& slot = *engine.sectionSlots.at(static_cast<std::size_t>(s->listIndex));
        slot.write.ensure(s->frameInfo());
        paint(slot.write, seed);
        Engine::publishSection(slot);
        Engine::takeSection(slot);
    }
    engine.beginPacketBuild(sections);
    for (const auto& s : sections)
        engine.buildSectionPackets(*s);
    engine.advancePacketIndex();
}

} // namespace tavrel::test
