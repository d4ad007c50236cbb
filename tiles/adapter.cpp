#include "tiles/adapter.h"

#include "engine/screen.h"
#include "engine/screen_section.h"
#include "shell/adapter_qml.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <QMetaObject>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace tavrel {

namespace {

std::int64_t bitsPerPixel(std::int32_t format)
{
    switch (format) {
    case PixelFormat::Rgb8:
        return 24;
    case PixelFormat::L:
        return 16;
    case PixelFormat::L8:
        return 8;
    case PixelFormat::Yuv422:
        return 16;
    case PixelFormat::Yuv420:
        return 12;
    default:
        return 48;
    }
}

void linkTileToSection(Tile& tile, const std::shared_ptr<ScreenSection>& section, std::uint32_t firstId,
                       bool strandNames)
{
    tile.sectionLink = section;
    tile.screenLink = section->screenLink;
    tile.indexInSection = tile.id - firstId;
    tile.strandName = strandNames;
}

} // namespace

void Adapter::copySettings(const Adapter& from)
{
    autoEnumerate = from.autoEnumerate;
    sendVsync = from.sendVsync;
    proxy = from.proxy;
    if (&from != this)
        sections = from.sections;
    useStrands = from.useStrands.load();
    useDhcp = from.useDhcp;
    minOctet = from.minOctet;
    maxOctet = from.maxOctet;
    flowControl = from.flowControl;
    flowAmount = from.flowAmount;
    autoFlowAmount = from.autoFlowAmount;
    missing = from.missing;
}

std::uint32_t Adapter::bytesPerFrame() const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    std::int64_t sum = 0;
    for (const auto& section : sections) {
        const TileDef& def = tileTypeTable().at(section->tileType);
        const std::shared_ptr<Screen> screen = section->screenLink.lock();
        if (!screen)
            continue; // its screen is gone: no frame goes out for it
        // Auto takes the first section's format, and 24 bits when that is Auto too.
        const std::int64_t bits = bitsPerPixel(screen->effectiveFormat());
        sum += bits * def.height * def.width * static_cast<std::int64_t>(section->tiles.size()) / 8;
    }
    return static_cast<std::uint32_t>(sum);
}

std::vector<std::shared_ptr<Screen>> Adapter::screens() const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    std::vector<std::shared_ptr<Screen>> result;
    for (const auto& section : sections) {
        std::shared_ptr<Screen> screen = section->screenLink.lock();
        if (screen && std::find(result.begin(), result.end(), screen) == result.end())
            result.push_back(std::move(screen));
    }
    return result;
}

std::uint32_t Adapter::tileCapacity() const
{
    std::uint32_t capacity = 0;
    for (const auto& section : sections) {
        if (!section->screenIsExtra())
            capacity += static_cast<std::uint32_t>(std::max(section->tileCount(), 0));
    }
    return capacity;
}

std::set<std::uint16_t> Adapter::ledFirmwareVersions() const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    std::set<std::uint16_t> versions;
    for (const auto& tile : tiles) {
        if (tile && tile->status.result != 0)
            versions.insert(tile->status.ledBoardFirmware);
    }
    return versions;
}

std::set<std::uint16_t> Adapter::firmwareVersions() const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    std::set<std::uint16_t> versions;
    for (const auto& tile : tiles) {
        if (tile)
            versions.insert(tile->firmware);
    }
    return versions;
}

std::string Adapter::bandwidthText() const
{
    static const char* const units[] = {"Eb", "Pb", "Tb", "Gb", "Mb", "Kb", "B"};
    const std::uint64_t value = bandwidth;
    std::uint64_t divisor = 1000000000000000000ull;
    int unit = 0;
    while (value < divisor) {
        divisor /= 1000;
        if (++unit == 7)
            return "0";
    }
    if (value % divisor == 0)
        return std::to_string(value / divisor) + units[unit];
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<float>(value) / static_cast<float>(divisor));
    return text + std::string(units[unit]);
}

bool Adapter::isStatic() const
{
    return !adapterInfo || !adapterInfo->dhcpEnabled;
}

bool Adapter::tileCompatible() const
{
    return ip != 0 && gateway == 0 && (ntohl(ip) >> 24) != 127 && isStatic();
}

void Adapter::distributeTiles()
{
    std::vector<std::shared_ptr<Tile>> remaining = tiles;
    const bool strandNames = strands.size() > 1;
    std::int32_t chain = 0;
    for (std::size_t pass = 0; pass < sections.size(); ++pass) {
        auto found = std::find_if(sections.begin(), sections.end(),
                                  [chain](const std::shared_ptr<ScreenSection>& s) { return s->chainIndex == chain; });
        if (found == sections.end())
            break; // a gap in the chain: the sections after it keep their tiles
        const std::shared_ptr<ScreenSection>& section = *found;
        // The extra screen's sections take nothing here and hold the chain where it is.
        if (section->screenIsExtra())
            continue;
        const std::size_t capacity = static_cast<std::size_t>(std::max(section->tileCount(), 0));
        const std::size_t count = std::min(capacity, remaining.size());
        section->tiles.assign(remaining.begin(), remaining.begin() + static_cast<std::ptrdiff_t>(count));
        remaining.erase(remaining.begin(), remaining.begin() + static_cast<std::ptrdiff_t>(count));
        ++chain;
        const auto firstId = static_cast<std::uint32_t>(section->firstTileId());
        for (const auto& tile : section->tiles) {
            if (tile)
                linkTileToSection(*tile, section, firstId, strandNames);
        }
    }
    extraTiles = std::move(remaining);
}

std::int32_t Adapter::pacingTotal() const
{
    std::int32_t total = 0;
    for (const auto& section : sections) {
        // rows() is the strand length for auto wiring, 1 for custom maps, else the height; at least 1.
        const std::int32_t expected = section->strandCount() * section->rows();
        total += section->videoPacketsPerTile() * std::max(expected, static_cast<std::int32_t>(section->tiles.size()));
    }
    return total;
}

std::vector<std::shared_ptr<ScreenSection>> Adapter::sectionsInChainOrder() const
{
    std::vector<std::shared_ptr<ScreenSection>> ordered;
    {
        std::shared_lock<std::shared_mutex> guard(lock);
        ordered = sections;
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a->chainIndex < b->chainIndex; });
    return ordered;
}

void Adapter::rebuildChain()
{
    // Each index 0..n-1 once: the first holder of an index keeps it, the rest take the
    // smallest free ones in list order.
    const auto n = static_cast<std::int32_t>(sections.size());
    std::vector<bool> taken(static_cast<std::size_t>(n), false);
    std::vector<bool> unassigned(sections.size(), false);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::int32_t chain = sections[i]->chainIndex;
        if (chain >= 0 && chain < n && !taken[static_cast<std::size_t>(chain)])
            taken[static_cast<std::size_t>(chain)] = true;
        else
            unassigned[i] = true;
    }
    std::int32_t next = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!unassigned[i])
            continue;
        while (taken[static_cast<std::size_t>(next)])
            ++next;
        taken[static_cast<std::size_t>(next)] = true;
        sections[i]->chainIndex = next;
    }
    for (std::size_t i = 0; i < sections.size(); ++i)
        sections[i]->adapterPosition = static_cast<std::int32_t>(i);

    distributeTiles();

    maxFirmware = 0;
    minFirmware = 0xFFFF;
    for (const auto& tile : tiles) {
        if (!tile)
            continue;
        maxFirmware = std::max(maxFirmware, tile->firmware);
        minFirmware = std::min(minFirmware, tile->firmware);
    }
    updateSingleScreen();
}

std::shared_ptr<ScreenSection> Adapter::addSection(const std::shared_ptr<Screen>& screen)
{
    auto section = std::make_shared<ScreenSection>(screen);
    section->adapterLink = shared_from_this(); // std::bad_weak_ptr when not held by a shared_ptr
    section->adapterPosition = -1;

    const bool strandNames = strands.size() > 1;
    const std::uint32_t firstId = extraTiles.empty() || !extraTiles.front() ? 0 : extraTiles.front()->id;
    for (const auto& tile : extraTiles) {
        if (!tile)
            continue;
        linkTileToSection(*tile, section, firstId, strandNames);
        section->tiles.push_back(tile);
    }

    if (!section->tiles.empty()) {
        section->tileType = section->tiles.back()->tileType;
        const TileDef& def = tileTypeTable().at(section->tileType);
        const std::int32_t preference[] = {PixelFormat::Yuv420, PixelFormat::Yuv422, PixelFormat::Rgb8,
                                           PixelFormat::Rgb16};
        section->detectedFormat = PixelFormat::Auto;
        for (std::int32_t format : preference) {
            if (def.supports[static_cast<std::size_t>(format)]) {
                section->detectedFormat = format;
                break;
            }
        }
        // The smallest square grid that holds them: 5 tiles give 3 x 3.
        std::int32_t side = 1;
        while (static_cast<std::size_t>(side) * static_cast<std::size_t>(side) < section->tiles.size())
            ++side;
        section->width = side;
        section->height = side;
    }

    section->adapterPosition = static_cast<std::int32_t>(sections.size());
    sections.push_back(section);
    section->applyForcedTileType();
    updateSingleScreen();
    return section;
}

void Adapter::updateSingleScreen()
{
    std::vector<Screen*> distinct;
    for (const auto& section : sections) {
        std::shared_ptr<Screen> screen = section->screenLink.lock();
        if (screen && std::find(distinct.begin(), distinct.end(), screen.get()) == distinct.end())
            distinct.push_back(screen.get());
    }
    singleScreen = distinct.size() < 2;
}

std::string ipv4ToString(std::uint32_t addressNetworkOrder)
{
    if (addressNetworkOrder == 0)
        return "0.0.0.0";
    in_addr address{};
    address.s_addr = addressNetworkOrder;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof text))
        return "0.0.0.0";
    return text;
}

// By name through the meta-object system: the tile libraries need no link to the shell.
void Adapter::emitQmlSignal(const char* signal) const
{
    if (qml != nullptr)
        QMetaObject::invokeMethod(static_cast<QObject*>(qml), signal, Qt::DirectConnection);
}

void Adapter::emitQmlSignal(const char* signal, bool value) const
{
    if (qml != nullptr)
        QMetaObject::invokeMethod(static_cast<QObject*>(qml), signal, Qt::DirectConnection, Q_ARG(bool, value));
}

void Adapter::emitQmlSignal(const char* signal, int value) const
{
    if (qml != nullptr)
        QMetaObject::invokeMethod(static_cast<QObject*>(qml), signal, Qt::DirectConnection, Q_ARG(int, value));
}

void Adapter::emitQmlSignal(const char* signal, const std::string& text) const
{
    if (qml != nullptr)
        QMetaObject::invokeMethod(static_cast<QObject*>(qml), signal, Qt::DirectConnection,
                                  Q_ARG(QString, QString::fromStdString(text)));
}

} // namespace tavrel
