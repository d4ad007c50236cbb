// The media folder: pictures made by ImageMagick hashed in the fittings a screen would show them,
// a live record of a picture named after its file, and the watcher's debounced rescans.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/global_settings.h"
#include "proof/frame_proof_record.h"
#include "proof/hash_records.h"
#include "proof/proof_database.h"
#include "proof/proof_manager.h"
#include "proof/proof_tables.h"
#include "tests/support/command_output.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/section_rig.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/wait_for.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

using namespace tavrel;
using namespace tavrel::test;

namespace {

constexpr double kNoon = 1772323200.0 + 12 * 3600;

// A screen of 2 x 1 tiles of 40 x 40 pixels (80 x 40), a media folder and a manager whose
// outlets name that folder.
struct ScanRig {
    TempDataRoot root;
    ScreenListGuard lists;
    SectionRig rig{10, 2, 1, PixelFormat::Rgb8};
    std::string folder = root.path() + "/media";
    ProofManager manager{root.path() + "/proof", 32};
    HubRecorder hub{"media scan", true};

    ScanRig()
    {
        {
            std::lock_guard<std::mutex> guard(hashRecords().mutex);
            hashRecords().records.clear();
        }
        {
            std::lock_guard<std::mutex> guard(mediaTables().mutex);
            mediaTables().files.clear();
            mediaTables().hashFiles.clear();
        }
        std::filesystem::create_directories(folder);
        for (const auto& tile : rig.section->tiles)
            tile->sectionLink = rig.section;
        ScreenList = {rig.screen};
        SectionList = {rig.section};
        manager.wallClock = [] { return kNoon; };
        manager.openDatabase(true);
        manager.uploadProof = false;
        ProofOutlets o;
        o.mediaFolder = [this] { return folder; };
        manager.setOutlets(o);
    }

    // An ImageMagick picture, by default a gradient, so the tiles differ.
    void picture(const std::string& name, const std::string& size, const std::string& format = "",
                 const std::string& source = "gradient:red-blue")
    {
        const std::string out = format.empty() ? folder + "/" + name : format + ":" + folder + "/" + name;
        const std::string result = commandOutput("convert -size " + size + " " + source + " '" + out + "' 2>&1");
        ASSERT_TRUE(std::filesystem::exists(folder + "/" + name)) << result;
    }

    int logCount(const std::string& text) const
    {
        const auto texts = hub.logTexts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }

    // Configured with matching off: the folder is watched, not scanned.
    void watchWithoutMatching(int rescanDelayMs)
    {
        manager.rescanDelayMs = rescanDelayMs;
        GlobalSettings settings;
        settings.useProofOfPlay = true;
        settings.isFileMatching = false;
        manager.configure(settings);
    }

    void scan()
    {
        const int before = logCount("Scanning Complete....");
        manager.queueScan(folder, false);
        ASSERT_TRUE(waitFor([&] { return logCount("Scanning Complete....") > before && !manager.scanning(); }, 30));
    }

    std::set<std::string> fittings(const std::string& name)
    {
        std::set<std::string> out;
        std::lock_guard<std::mutex> guard(mediaTables().mutex);
        for (const auto& record : mediaTables().files[name])
            out.insert(fittingName(record->mode));
        return out;
    }
};

TEST(MediaScan, EachPictureGivesTheFittingsTheScreenNeeds)
{
    const struct {
        const char* name;
        const char* size;
        const char* format;
        const char* source;
        std::set<std::string> fittings;
    } cases[] = {
        {"exact.png", "80x40", "", "gradient:red-blue", {"fill"}},
        {"double.png", "160x80", "", "gradient:red-blue", {"fill"}},
        // A white band at the top: each fitting shows a different picture.
        {"tall.png", "80x120", "", "xc:black -fill white -draw 'rectangle 0,0 79,29'", {"fill", "aspect", "expand"}},
        {"disguised.jpg", "80x40", "png", "gradient:red-blue", {"fill"}},
    };
    ScanRig r;
    for (const auto& c : cases)
        r.picture(c.name, c.size, c.format, c.source);
    r.scan();
    for (const auto& c : cases)
        EXPECT_EQ(r.fittings(c.name), c.fittings) << c.name;
    // Each media record is in the database under its file name.
    std::lock_guard<std::mutex> guard(mediaTables().mutex);
    for (const auto& record : mediaTables().files["tall.png"])
        EXPECT_EQ(r.manager.database()->selectFilename(record->name), "tall.png");
}

TEST(MediaScan, ALiveRecordOfAPictureIsNamedAfterItsFile)
{
    for (const bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "the picture's own hashes" : "one bit off");
        ScanRig r;
        r.picture("shown.png", "80x40");
        r.scan();
        ProofRecordPtr media;
        {
            std::lock_guard<std::mutex> guard(mediaTables().mutex);
            ASSERT_EQ(mediaTables().files["shown.png"].size(), 1u);
            media = *mediaTables().files["shown.png"].begin();
        }
        // The screen shows the picture.
        auto& live = r.rig.section->proof.lastTileHashes;
        for (const auto& [key, proof] : media->tiles)
            live[key] = static_cast<std::uint64_t>(proof.computed);
        if (!exact)
            live.begin()->second ^= 1;
        std::string retiredHash;
        ProofOutlets o;
        o.mediaFolder = [&r] { return r.folder; };
        o.newRecordJson = [&](const std::string& hash, const std::string&, const std::string&, const std::string&,
                              std::int32_t, std::int32_t, std::int32_t, double) {
            retiredHash = hash;
            return std::string("{}");
        };
        r.manager.setOutlets(o);
        r.manager.recordFrame(*r.rig.screen, 43200.0, 43200.0 - 0.02);
        r.manager.recordFrame(*r.rig.screen, 43210.0, 43210.0 - 0.02);
        for (const auto& tile : r.rig.section->tiles) {
            const PixelPoint at = tilePosition(*tile);
            r.manager.findRecordInWindow(tile, 43199.0, 43209.0, live.at(TileKey{at.x, at.y, 0}));
        }
        EXPECT_EQ(retiredHash, media->name);
        std::vector<ProofRow> rows;
        EXPECT_TRUE(waitFor(
            [&] {
                rows = r.manager.database()->selectProofs(media->name, "2026-03-01", "2026-03-02");
                return rows.size() == 1;
            },
            20));
        EXPECT_EQ(r.manager.database()->selectFilename(media->name), "shown.png");
    }
}

// Decoding, fitting and hashing a picture can take long; the frame loop and the tiles' reports
// must not wait for it, so only the filing of the finished records takes the live records' lock.
TEST(MediaScan, APictureIsHashedAndStoredWithoutHoldingUpTheLiveRecords)
{
    ScanRig r;
    r.picture("shown.png", "80x40");
    const std::string config = mediaConfigText(*r.rig.screen, 0);
    {
        std::unique_lock<std::shared_mutex> guard(r.manager.pendingLock);
        r.manager.queueScan(r.folder, false);
        EXPECT_TRUE(waitFor([&] { return r.manager.database()->selectHashesByConfig(config).size() == 1; }, 30));
        EXPECT_TRUE(r.fittings("shown.png").empty()) << "filed only under the lock";
    }
    ASSERT_TRUE(waitFor([&] { return r.logCount("Scanning Complete....") == 1 && !r.manager.scanning(); }, 30));
    EXPECT_EQ(r.fittings("shown.png"), std::set<std::string>{"fill"});
}

// Polls while the event loop runs, for the watcher and its timer.
bool waitWithEvents(const std::function<bool()>& done, double seconds)
{
    return waitFor(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        seconds);
}

TEST(MediaScan, FolderChangesInABurstGiveOneRescanAndABusyScanWaits)
{
    ScanRig r;
    r.watchWithoutMatching(5000);
    // Matching is off: configuring scans nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(r.logCount("Scanning Complete...."), 0);

    r.picture("one.png", "80x40");
    ASSERT_TRUE(waitWithEvents([&] { return r.logCount("Directory changed queuing scan process....") >= 1; }, 20));
    r.picture("two.png", "80x40");
    ASSERT_TRUE(waitWithEvents([&] { return r.logCount("Scanning Complete....") == 1; }, 30));
    EXPECT_EQ(r.logCount("Scanning...."), 1);
    EXPECT_EQ(r.fittings("one.png"), std::set<std::string>{"fill"});
    EXPECT_EQ(r.fittings("two.png"), std::set<std::string>{"fill"});
    // No second rescan follows the burst.
    waitWithEvents([] { return false; }, 3);
    EXPECT_EQ(r.logCount("Scanning...."), 1);

    // While a queued scan has not ended, the rescan waits another round.
    r.manager.scanQueued = true;
    r.picture("three.png", "80x40");
    ASSERT_TRUE(waitWithEvents([&] { return r.logCount("re queueing....") >= 1; }, 30));
    r.manager.scanQueued = false;
    ASSERT_TRUE(waitWithEvents([&] { return r.logCount("Scanning Complete....") == 2; }, 30));
    EXPECT_EQ(r.fittings("three.png"), std::set<std::string>{"fill"});
}

TEST(MediaScan, TheWatcherFollowsTheFolderWhenItChanges)
{
    ScanRig r;
    r.watchWithoutMatching(1000);
    r.folder = r.root.path() + "/media2";
    std::filesystem::create_directories(r.folder);
    r.manager.followFolder(r.folder);
    ASSERT_TRUE(waitWithEvents([&] { return r.logCount("Scanning Complete....") == 1 && !r.manager.scanning(); }, 30));

    // A change of the new folder is heard there and rescans it.
    r.picture("one.png", "80x40");
    ASSERT_TRUE(waitWithEvents([&] { return r.logCount("Directory changed queuing scan process....") >= 1; }, 20));
    ASSERT_TRUE(waitWithEvents([&] { return r.logCount("Scanning Complete....") == 2; }, 30));
    EXPECT_EQ(r.fittings("one.png"), std::set<std::string>{"fill"});
}

} // namespace
