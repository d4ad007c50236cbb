// The packet builders: each frame, every section's picture is cut into its tiles and each tile
// into its Video packets, written into the ring buffer of the section's packet set that the
// transfer threads will send next.

#include "engine/pixels/yuv.h"
#include "engine/realtime/build_workers.h"
#include "engine/realtime/engine.h"
#include "engine/realtime/packet_builders.h"
#include "engine/realtime/packet_set.h"
#include "engine/realtime/proof_feed.h"
#include "engine/realtime/section_slot.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tiles/tile_def.h"
#include "tiles/wire_bytes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace tavrel {

// Pictures hold 16-bit samples in host order; the tiles take them little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Video packets copy 16-bit samples as they lie");

std::uint32_t firstRowOfPacket(std::uint32_t tileHeight, std::uint32_t packets, std::uint32_t k)
{
    // The rows of packets 0..k-1 together: rowsInPacket's split summed up.
    return packets == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t{k} * tileHeight / packets);
}

namespace {

bool accepted(std::int32_t format, std::initializer_list<std::int32_t> formats)
{
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// Where the builder writes: the set's write buffer, prepared for the builder's format. Null
// when the picture cannot be built (wrong format, no storage, no such set).
PacketSet* preparedSet(Engine& engine, ScreenSection& section, SectionSlot& slot, std::int32_t format)
{
    FrameInfo wanted = slot.inUse.frameInfo();
    wanted.format = format;
    const auto index = static_cast<std::size_t>(section.listIndex);
    if (index >= engine.packetSets.size() || !engine.packetSets[index])
        return nullptr;
    PacketSet& set = *engine.packetSets[index];
    std::size_t tiles = 0;
    {
        std::shared_lock<std::shared_mutex> guard(section.lock);
        tiles = std::max<std::size_t>(static_cast<std::size_t>(std::max(section.tileCount(), 0)), section.tiles.size());
    }
    // Held only for the check: the transfer threads read other ring buffers meanwhile, and a
    // buffer one of them still holds survives a new preparation (PacketSet::View).
    std::lock_guard<std::mutex> guard(set.mutex);
    if (set.frameInfo != wanted)
        set.prepare(wanted, tiles);
    return &set;
}

SectionSlot* slotOf(Engine& engine, const ScreenSection& section)
{
    const auto index = static_cast<std::size_t>(section.listIndex);
    if (section.listIndex < 0 || index >= engine.sectionSlots.size())
        return nullptr;
    return engine.sectionSlots[index].get();
}

// Writes every packet of every tile into ring buffer `ring`: first row, pixel count, and, for a
// tile that lies inside the picture (pictureWidth x pictureHeight), its rows through
// copy(destination, x, y, rows) with (x, y) the first pixel of the packet's first row.
template <typename Copy>
void cutTiles(const ScreenSection& section, PacketSet& set, std::size_t ring, std::int32_t pictureWidth,
              std::int32_t pictureHeight, Copy copy)
{
    const FrameInfo& fi = set.frameInfo;
    const TileDef& def = tileTypeTable().at(fi.tileType);
    const std::uint32_t n = packetsPerTile(fi.tileType, fi.format);
    if (n == 0 || set.slotCount() == 0)
        return;
    const auto tw = static_cast<std::int32_t>(def.width);
    const std::size_t tiles = set.slotCount() / n;
    for (std::size_t j = 0; j < tiles; ++j) {
        const PixelPoint at = section.tileGeometry(static_cast<std::int32_t>(j), true);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint8_t* slot = set.slot(ring, j * n + i);
            if (slot == nullptr)
                return;
            // Every row of the tile is sent: packet i carries the rows the split gives it, from
            // where packet i - 1 ended (not i x the first packet's rows, which loses the last rows
            // of a tile whose height the packet count does not divide).
            const auto first = static_cast<std::int32_t>(firstRowOfPacket(def.height, n, i));
            const auto rows = static_cast<std::int32_t>(rowsInPacket(fi.tileType, fi.format, i));
            wire::putU16(slot, VideoPacket::kFirstRow, static_cast<std::uint16_t>(first));
            wire::putU16(slot, VideoPacket::kPixelCount, static_cast<std::uint16_t>(tw * rows));
            if (at.x < 0 || at.y < 0 || pictureHeight < at.y + first + rows || pictureWidth < at.x + tw)
                continue; // outside the picture: the slot keeps its old pixels
            copy(slot + VideoPacket::kPixels, at.x, at.y + first, rows);
        }
    }
}

// Builders that copy rows of the RGB picture as they are (Rgb16: 6 bytes, Rgb8: 3 bytes a pixel).
template <typename Image>
void copyRows(Engine& engine, ScreenSection& section, std::int32_t format, std::initializer_list<std::int32_t> formats,
              Image* (SectionBuffer::*image)() const)
{
    SectionSlot* slot = slotOf(engine, section);
    if (slot == nullptr || !accepted(slot->inUse.frameInfo().format, formats))
        return;
    const Image* picture = (slot->inUse.*image)();
    if (picture == nullptr)
        return;
    PacketSet* set = preparedSet(engine, section, *slot, format);
    if (set == nullptr)
        return;
    const std::size_t tileRowBytes = set->frameInfo.rowBytes();
    cutTiles(section, *set, static_cast<std::size_t>(section.writeSlot), picture->width, picture->height,
             [&](std::uint8_t* out, std::int32_t x, std::int32_t y, std::int32_t rows) {
                 for (std::int32_t k = 0; k < rows; ++k, out += tileRowBytes)
                     std::memcpy(out, picture->row(y + k) + static_cast<std::size_t>(x) * Image::kChannels,
                                 tileRowBytes);
             });
    section.proof.picture = {reinterpret_cast<const std::uint8_t*>(picture->pixels.data()), picture->width,
                             picture->height, static_cast<std::int32_t>(sizeof(picture->pixels[0]) * Image::kChannels)};
}

float gammaOf(const ScreenSection& section)
{
    const std::shared_ptr<Screen> screen = section.screenLink.lock();
    return screen && screen->gamma > 0 ? static_cast<float>(screen->gamma) : 2.2f;
}

} // namespace

void Engine::buildSectionSlots(const std::vector<std::shared_ptr<ScreenSection>>& sections)
{
    sectionSlots.clear();
    sectionSlots.reserve(sections.size());
    for (const auto& section : sections) {
        FrameInfo fi;
        {
            std::shared_lock<std::shared_mutex> guard(section->lock);
            fi = section->frameInfo();
        }
        sectionSlots.push_back(std::make_shared<SectionSlot>(fi));
    }
    packetIndex.assign(sections.size(), 0);
}

void Engine::resetPacketSets(const std::vector<std::shared_ptr<ScreenSection>>& sections)
{
    packetSets.resize(sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!packetSets[i])
            packetSets[i] = std::make_shared<PacketSet>();
        packetSets[i]->prepare(*sections[i]);
    }
}

void Engine::publishSection(SectionSlot& slot)
{
    publishSection(slot, slot.write);
}

void Engine::publishSection(SectionSlot& slot, SectionBuffer& finished)
{
    std::lock_guard<std::mutex> guard(slot.mutex);
    std::swap(finished, slot.ready);
    slot.readyFlag = true;
}

bool Engine::takeSection(SectionSlot& slot)
{
    std::lock_guard<std::mutex> guard(slot.mutex);
    if (!slot.readyFlag)
        return false;
    std::swap(slot.ready, slot.inUse);
    slot.readyFlag = false;
    return true;
}

void Engine::beginPacketBuild(const std::vector<std::shared_ptr<ScreenSection>>& sections)
{
    std::lock_guard<std::mutex> guard(packetIndexMutex);
    for (const auto& section : sections) {
        const auto index = static_cast<std::size_t>(section->listIndex);
        section->writeSlot = index < packetIndex.size() ? packetIndex[index] : 0;
    }
}

void Engine::advancePacketIndex()
{
    // Under the mutex the transfer threads read the index with, so none sees half a step.
    std::lock_guard<std::mutex> guard(packetIndexMutex);
    for (auto& index : packetIndex)
        index = (index + 1) % static_cast<std::int32_t>(PacketSet::kRingSize);
}

void Engine::buildSectionPackets(ScreenSection& section)
{
    try {
        std::int32_t format = PixelFormat::Rgb8;
        {
            std::shared_lock<std::shared_mutex> guard(section.lock);
            format = section.frameInfo().format;
        }
        switch (format) {
        case PixelFormat::Rgb16:
            buildRgb16Packets(section);
            break;
        case PixelFormat::Rgb8:
            buildRgb8Packets(section);
            break;
        case PixelFormat::L:
            buildLumaPackets(section);
            break;
        case PixelFormat::L8:
            buildLuma8Packets(section);
            break;
        case PixelFormat::Yuv422:
            buildYuv422Packets(section);
            break;
        case PixelFormat::Yuv420:
            buildYuv420Packets(section);
            break;
        default:
            break;
        }
    } catch (...) {
        // The section keeps last frame's packets; the next frame tries again.
    }
}

void Engine::buildRgb16Packets(ScreenSection& section)
{
    copyRows(*this, section, PixelFormat::Rgb16, {PixelFormat::Rgb16}, &SectionBuffer::rgb16);
}

void Engine::buildRgb8Packets(ScreenSection& section)
{
    // A YUV picture still holds its 8-bit RGB original.
    copyRows(*this, section, PixelFormat::Rgb8, {PixelFormat::Rgb8, PixelFormat::Yuv422, PixelFormat::Yuv420},
             &SectionBuffer::rgb8);
}

void Engine::buildLumaPackets(ScreenSection& section)
{
    SectionSlot* slot = slotOf(*this, section);
    if (slot == nullptr || slot->inUse.frameInfo().format != PixelFormat::L || slot->inUse.rgb16() == nullptr)
        return;
    const Rgb16Image& picture = *slot->inUse.rgb16();
    PacketSet* set = preparedSet(*this, section, *slot, PixelFormat::L);
    if (set == nullptr)
        return;
    const std::int32_t tw = static_cast<std::int32_t>(tileTypeTable().at(set->frameInfo.tileType).width);
    cutTiles(section, *set, static_cast<std::size_t>(section.writeSlot), picture.width, picture.height,
             [&](std::uint8_t* out, std::int32_t x, std::int32_t y, std::int32_t rows) {
                 for (std::int32_t k = 0; k < rows; ++k) {
                     const std::uint16_t* p = picture.row(y + k) + static_cast<std::size_t>(x) * 3;
                     for (std::int32_t c = 0; c < tw; ++c, p += 3, out += 2)
                         wire::putU16(out, 0, lumaOf(p[0], p[1], p[2]));
                 }
             });
}

void Engine::buildLuma8Packets(ScreenSection& section)
{
    SectionSlot* slot = slotOf(*this, section);
    if (slot == nullptr || slot->inUse.frameInfo().format != PixelFormat::L8 || slot->inUse.rgb8() == nullptr)
        return;
    const Rgb8Image& picture = *slot->inUse.rgb8();
    PacketSet* set = preparedSet(*this, section, *slot, PixelFormat::L8);
    if (set == nullptr)
        return;
    const Luma8Table table(gammaOf(section));
    const std::int32_t tw = static_cast<std::int32_t>(tileTypeTable().at(set->frameInfo.tileType).width);
    cutTiles(section, *set, static_cast<std::size_t>(section.writeSlot), picture.width, picture.height,
             [&](std::uint8_t* out, std::int32_t x, std::int32_t y, std::int32_t rows) {
                 for (std::int32_t k = 0; k < rows; ++k) {
                     const std::uint8_t* p = picture.row(y + k) + static_cast<std::size_t>(x) * 3;
                     for (std::int32_t c = 0; c < tw; ++c, p += 3)
                         *out++ = table(p[0], p[1], p[2]);
                 }
             });
}

void Engine::buildYuv422Packets(ScreenSection& section)
{
    SectionSlot* slot = slotOf(*this, section);
    if (slot == nullptr || slot->inUse.frameInfo().format != PixelFormat::Yuv422 || slot->inUse.rgb8() == nullptr ||
        slot->inUse.yuv422() == nullptr)
        return;
    Yuv422Image& plane = *slot->inUse.yuv422();
    YuvConverter::convert422(*slot->inUse.rgb8(), plane);
    PacketSet* set = preparedSet(*this, section, *slot, PixelFormat::Yuv422);
    if (set == nullptr)
        return;
    const std::size_t tileRowBytes = set->frameInfo.rowBytes();
    cutTiles(section, *set, static_cast<std::size_t>(section.writeSlot), plane.width, plane.height,
             [&](std::uint8_t* out, std::int32_t x, std::int32_t y, std::int32_t rows) {
                 for (std::int32_t k = 0; k < rows; ++k, out += tileRowBytes)
                     std::memcpy(out, plane.pixels.data() + static_cast<std::size_t>(y + k) * plane.width + x,
                                 tileRowBytes);
             });
    section.proof.picture = {reinterpret_cast<const std::uint8_t*>(plane.pixels.data()), plane.width, plane.height, 2};
}

void Engine::buildYuv420Packets(ScreenSection& section)
{
    SectionSlot* slot = slotOf(*this, section);
    if (slot == nullptr || slot->inUse.frameInfo().format != PixelFormat::Yuv420 || slot->inUse.rgb8() == nullptr ||
        slot->inUse.yuv420() == nullptr)
        return;
    Yuv420Image& plane = *slot->inUse.yuv420();
    YuvConverter::convert420(*slot->inUse.rgb8(), plane);
    PacketSet* set = preparedSet(*this, section, *slot, PixelFormat::Yuv420);
    if (set == nullptr)
        return;
    const auto tw = static_cast<std::size_t>(tileTypeTable().at(set->frameInfo.tileType).width);
    // Rows follow the plane's own width: a picture may be wider than the frame's pixel width.
    cutTiles(section, *set, static_cast<std::size_t>(section.writeSlot), plane.width, plane.height,
             [&](std::uint8_t* out, std::int32_t x, std::int32_t y, std::int32_t rows) {
                 for (std::int32_t k = 0; k < rows; ++k, out += tw)
                     std::memcpy(out, plane.luma.data() + static_cast<std::size_t>(y + k) * plane.width + x, tw);
                 const std::int32_t chromaRow = y / 2;
                 for (std::int32_t k = 0; k < rows / 2 && chromaRow + k < plane.chromaHeight; ++k, out += tw)
                     std::memcpy(out,
                                 plane.chroma.data() + static_cast<std::size_t>(chromaRow + k) * plane.chromaWidth +
                                     x / 2,
                                 tw); // tile width / 2 words of Cb | Cr << 8
             });
}

std::uint16_t lumaOf(std::uint16_t r, std::uint16_t g, std::uint16_t b)
{
    const double y = 0.2989 * r + 0.587 * g + 0.114 * b;
    return static_cast<std::uint16_t>(std::min(y, 65535.0));
}

Luma8Table::Luma8Table(float gamma) : gamma_(gamma)
{
    for (int v = 0; v < 256; ++v)
        linear_[static_cast<std::size_t>(v)] = std::pow(static_cast<float>(v) / 255.0f, 1.0f / gamma);
}

std::uint8_t Luma8Table::operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const
{
    const float mix = 0.2989f * linear_[r] + 0.587f * linear_[g] + 0.114f * linear_[b];
    return static_cast<std::uint8_t>(std::min(255L, std::lround(255.0f * std::pow(mix, gamma_))));
}

void buildSectionsParallel(const std::vector<std::shared_ptr<ScreenSection>>& sections, Engine& engine,
                           ProofFeed* feed)
{
    const auto build = [&engine, feed](ScreenSection& section) {
        section.proof.counters = LumaStats{};
        section.proof.picture = ProofPicture{};
        engine.buildSectionPackets(section);
        if (!feed)
            return;
        try {
            feed->hashSection(section);
        } catch (...) {
            section.proof.unchanged = false; // an unhashed frame never extends a still run
        }
    };
    const std::size_t count = sections.size();
    const unsigned threads = std::thread::hardware_concurrency();
    if (threads <= 1 || count <= 1) {
        for (const auto& section : sections)
            build(*section);
        return;
    }
    // Chunks of sections are claimed one at a time by the workers and by this thread.
    const std::size_t maxChunks = std::size_t{32} * threads;
    const std::size_t chunkSize = (count + maxChunks - 1) / maxChunks;
    const std::size_t chunks = (count + chunkSize - 1) / chunkSize;
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::size_t chunks;
        std::size_t chunkSize;
        std::size_t count;
        const std::vector<std::shared_ptr<ScreenSection>>* sections;
        const decltype(build)* buildOne;
    } shared{{0}, chunks, chunkSize, count, &sections, &build};
    const auto work = [](void* context) {
        Shared& s = *static_cast<Shared*>(context);
        for (std::size_t c; (c = s.next.fetch_add(1)) < s.chunks;) {
            const std::size_t end = std::min(s.count, (c + 1) * s.chunkSize);
            for (std::size_t i = c * s.chunkSize; i < end; ++i)
                (*s.buildOne)(*(*s.sections)[i]);
        }
    };
    BuildWorkers& workers = BuildWorkers::shared();
    workers.start(std::min(workers.size(), chunks - 1), {work, &shared});
    work(&shared);
    // The helpers refer to this frame's state: wait until the last has left it.
    workers.finish();
}

} // namespace tavrel
