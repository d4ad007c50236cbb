// Proof of play against the simulated wall (walls/transfer.json, tiles 0.0-0.3 a 2 x 2 section of
// 40 x 40 tiles): the engine streams a still picture with proof of play on, and every tile hash
// computed on the packet-build workers equals the one the tile computes from what it shows (its
// own kernel, tests/support/tilewall/hashes.py) and the one a PNG of the picture gives.
#include "engine/pixels/yuv.h"
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/wall/screen_list.h"
#include "foundation/settings_model.h"
#include "proof/frame_hash.h"
#include "proof/frame_proof_record.h"
#include "proof/proof_manager.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/section_rig.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wait_for.h"
#include "tests/support/wall_section.h"

#include <QImage>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const char* const kTiles[] = {"0.0", "0.1", "0.2", "0.3"};

// The proof manager as the engine's feed, keeping a copy of the section's tile hashes after each
// build for the test to read.
class WatchingFeed : public ProofFeed {
public:
    explicit WatchingFeed(ProofManager& m) : manager(m) {}
    ProofManager& manager;

    std::map<TileKey, std::uint64_t> lastHashes()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return last_;
    }

    bool enabled() const override { return manager.enabled(); }
    bool uploading() const override { return manager.uploading(); }
    void clearRecords() override { manager.clearRecords(); }
    void hashSection(ScreenSection& section) override
    {
        manager.hashSection(section);
        std::lock_guard<std::mutex> guard(mutex_);
        last_ = section.proof.lastTileHashes;
    }
    std::string recordFrame(Screen& screen, double t, double f) override { return manager.recordFrame(screen, t, f); }
    void publishLiveHash(const std::string& h, const std::string& u, const std::string& s) override
    {
        manager.publishLiveHash(h, u, s);
    }
    void startSnapshot(Engine& engine) override { manager.startSnapshot(engine); }
    void startProofImage(Engine& engine) override { manager.startProofImage(engine); }

private:
    std::mutex mutex_;
    std::map<TileKey, std::uint64_t> last_;
};

// A 2 x 2 section on the wall's first strand showing a still pattern, with proof of play on.
struct ProofRig {
    TileWall& wall;
    TempDataRoot root;
    ScreenListGuard lists;
    IoThreads io;
    SectionRig rig;
    WallSection onWall;
    ProofManager manager{root.path() + "/proof", 21};
    std::shared_ptr<WatchingFeed> feed = std::make_shared<WatchingFeed>(manager);
    Engine engine;

    ProofRig(TileWall& w, std::int32_t format)
        : wall(w), rig(10, 2, 2, format, 0), onWall(w, rig.section, {kTiles, kTiles + 4})
    {
        extraFrameSkip = 0;
        rig.screen->input = InputKind::Pattern;
        rig.screen->patternRenderer.setPattern(kPattern);
        rig.screen->patternRenderer.motion = 0;
        rig.screen->patternRenderer.angle = kAngle;
        ScreenList = {rig.screen};
        SectionList = {rig.section};
        manager.useProof = true;
        installProofFeed(feed);
        engine.transferIo = io.service;
        engine.engineThreadBody = [this](std::int32_t i) { engine.engineThreadMain(i); };
    }

    ~ProofRig()
    {
        engine.stop();
        if (engine.engineThread.joinable())
            engine.engineThread.join();
        installProofFeed(nullptr);
    }

    // Tile j's key on the screen.
    TileKey keyOf(std::size_t j) const
    {
        const PixelPoint at = rig.section->tileGeometry(static_cast<std::int32_t>(j), true);
        return TileKey{at.x, at.y, 0};
    }

    // Each tile's hash of what it shows, in hexadecimal; empty for a tile without one.
    std::vector<std::string> wallHashes()
    {
        const QJsonObject hashes = wall.command(QJsonObject{{"cmd", "hashes"}})["hashes"].toObject();
        std::vector<std::string> out;
        for (const char* name : kTiles)
            out.push_back(hashes[name].toString().toStdString());
        return out;
    }
    // The last hash of each tile computed on the packet-build workers; empty before the first.
    std::vector<std::string> liveHashes()
    {
        const std::map<TileKey, std::uint64_t> last = feed->lastHashes();
        std::vector<std::string> out;
        for (std::size_t j = 0; j < 4; ++j) {
            const auto it = last.find(keyOf(j));
            char text[20] = "";
            if (it != last.end())
                std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(it->second));
            out.push_back(text);
        }
        return out;
    }

    static constexpr std::uint32_t kPattern = 11; // slanted colour bars: the tiles differ
    static constexpr std::int32_t kAngle = 30;
};

// The still pattern as the engine draws it, saved as a PNG and read back, as a screen picture.
QImage patternPng(ScreenSection& section, const std::string& path)
{
    FrameInfo fi = section.frameInfo();
    fi.format = PixelFormat::Rgb8;
    SectionBuffer picture(fi);
    PatternRenderer renderer;
    renderer.motion = 0;
    renderer.angle = ProofRig::kAngle;
    renderer.render(ProofRig::kPattern, section, fi, picture, {255, 255, 255}, 0.0f);
    const Rgb8Image& p = *picture.rgb8();
    QImage image(p.pixels.data(), p.width, p.height, p.width * 3, QImage::Format_RGB888);
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return QImage(QString::fromStdString(path));
}

TEST(ProofOnWall, LiveTileHashesEqualTheTilesOwnAndThoseOfAPictureFile)
{
    TAV_REQUIRE_WALL(wall);
    const struct {
        std::int32_t format;
        const char* name;
    } formats[] = {{PixelFormat::Rgb8, "Rgb8"}, {PixelFormat::Rgb16, "Rgb16"}, {PixelFormat::Yuv422, "Yuv422"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        wall->reset();
        ProofRig p(*wall, f.format);
        p.engine.start(-2);
        std::vector<std::string> live, shown;
        const bool agreed = waitFor(
            [&] {
                live = p.liveHashes();
                shown = p.wallHashes();
                return live == shown && std::count(shown.begin(), shown.end(), "") == 0;
            },
            15.0);
        ASSERT_TRUE(agreed) << "live " << ::testing::PrintToString(live) << " shown "
                            << ::testing::PrintToString(shown) << " engine state "
                            << static_cast<int>(p.engine.state.load());
        EXPECT_GE(std::set<std::string>(live.begin(), live.end()).size(), 3u) << "the picture must differ across tiles";
        p.engine.stop();
        if (f.format == PixelFormat::Rgb16)
            continue; // pictures are 8-bit: no file gives 16-bit hashes

        // The PNG as a screen-sized picture, hashed as its format would show it.
        const QImage png = patternPng(*p.rig.section, p.root.file("picture.png"));
        ASSERT_FALSE(png.isNull());
        FrameProofRecord record;
        if (f.format == PixelFormat::Rgb8) {
            FrameHasher::hashSectionImage(*p.rig.section, packRgbImage(png), record, record.luma);
        } else {
            const QImage rgb = png.convertToFormat(QImage::Format_RGB888);
            Rgb8Image source(rgb.width(), rgb.height());
            for (std::int32_t y = 0; y < rgb.height(); ++y)
                std::copy(rgb.constScanLine(y), rgb.constScanLine(y) + rgb.width() * 3, source.row(y));
            Yuv422Image yuv(rgb.width(), rgb.height());
            YuvConverter::convert422(source, yuv);
            FrameHasher::hashSectionImageDirect(*p.rig.section, packYuvImage(yuv), record, record.luma);
        }
        ASSERT_EQ(record.tiles.size(), 4u);
        for (std::size_t j = 0; j < 4; ++j)
            EXPECT_EQ(static_cast<std::uint64_t>(record.tiles.at(p.keyOf(j)).computed), std::stoull(live[j], nullptr, 16))
                << kTiles[j];
    }
}

} // namespace
