// The proof page's request: a picture hashed as the screens show it, its proofs read from a real
// "proof_database.db3" in the data root, and the rich-text lines the page lists.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/gui_task_queue.h"
#include "proof/frame_hash.h"
#include "proof/frame_proof_record.h"
#include "proof/proof_database.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/proof_page.h"
#include "shell/window/controller_window.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tz_guard.h"
#include "tests/support/wait_for.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Every line opens with this eye icon, followed by the start time.
const QString kEye = QStringLiteral(" &nbsp; <img style=\"vertical-align: top\" width=\"18\" src=\"eye.svg\"/> &nbsp; ");
// The duration part; a row whose start equals its end leaves it out, as the second case shows.
const QString kTime =
    QStringLiteral("&nbsp; &nbsp; &nbsp;  <img style=\"vertical-align: top\" height=\"18\" src=\"time.svg\"/> &nbsp; Time <b>");
const QString kGap = QStringLiteral("&nbsp; &nbsp; &nbsp; ");

// Counts default to zero, so a case names only the counts it checks.
ProofRow row(const char* start, const char* end, int missing = 0, int errors = 0, int hamming = 0)
{
    ProofRow r;
    r.start = start;
    r.end = end;
    r.missing = missing;
    r.errors = errors;
    r.hamming = hamming;
    return r;
}

} // namespace

// The duration is end minus start in whole seconds, padded to three places: 23:59:58.500 to
// 00:16:38.500 the next day gives 1000, too wide for padding, and 1 s gives "  1". Each non-zero
// count adds its own red part; with all of them zero the line ends "(no errors)".
TEST(ProofPageLines, EachRowBecomesOneLine)
{
    struct Case {
        ProofRow row;
        QString line;
    } cases[] = {
        {row("2026-03-04T10:00:00.000Z", "2026-03-04T10:00:30.000Z"),
         kEye + "Mar 04 10:00:00" + kTime + " 30</b>s" + kGap + "(no errors)"},
        {row("2026-03-04T10:00:00.000Z", "2026-03-04T10:00:00.000Z"), kEye + "Mar 04 10:00:00" + kGap + "(no errors)"},
        {row("2026-11-20T23:59:58.500Z", "2026-11-21T00:16:38.500Z", 3, 1),
         kEye + "Nov 20 23:59:58" + kTime + "1000</b>s" + kGap + "<font color=\"red\">Missing:     3</font>" + kGap +
             "<font color=\"red\">Errors:     1</font>"},
        {row("2026-01-02T03:04:05.000Z", "2026-01-02T03:04:06.000Z", 0, 0, 12345),
         kEye + "Jan 02 03:04:05" + kTime + "  1</b>s" + kGap + "<font color=\"red\">Hamming: 12345</font>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proofLines({c.row}).value(0).toStdString(), c.line.toStdString());
    // No rows give no lines.
    EXPECT_TRUE(proofLines({}).isEmpty());
}

TEST(ProofPagePeriods, BoundsAreUtcAndTakeTheWholeLastDay)
{
    // Five hours behind UTC: a day's evening lies in the next UTC day.
    TzGuard zone("XST+5");
    // This local date falls on a Saturday, so period 1 starts on Monday the 26th.
    const QDateTime lastOfMonth(QDate(2026, 1, 31), QTime(15, 0), Qt::LocalTime);
    // Each bound is a local day edge turned into UTC text: local midnight is 05:00Z, and 23:59:59
    // local is 04:59:59Z the next day. Period 3 is a fixed span that ignores the given time.
    struct Case {
        int period;
        const char* from;
        const char* to;
    } cases[] = {
        {0, "2026-01-31T05:00:00Z", "2026-02-01T04:59:59Z"},
        {1, "2026-01-26T05:00:00Z", "2026-02-07T04:59:59Z"}, // from Monday; to today + 6 days
        {2, "2026-01-01T05:00:00Z", "2026-02-01T04:59:59Z"},
        {3, "2000-01-01T05:00:00Z", "2100-01-01T05:00:00Z"},
    };
    for (const Case& c : cases) {
        // The bounds are ISO UTC texts, and their string order is also their time order.
        const auto [from, to] = proofPeriodBounds(c.period, lastOfMonth);
        EXPECT_EQ(from, c.from) << c.period;
        EXPECT_EQ(to, c.to) << c.period;
    }
    // An interval at 23:30 local time on the month's last day is stored as the next UTC day.
    EXPECT_LE(std::string("2026-02-01T04:30:00.000Z"), proofPeriodBounds(2, lastOfMonth).second);
}

class ProofPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Repeats until a pass returns zero, so nothing queued earlier runs during this test.
        while (drainGuiTaskQueue() > 0) {
        }
        window.scriptEngine.stop();
        // The page sets proof_list on GlobalShunt's root context; pointing that at this engine
        // lets proofList() read it. TearDown puts the old context back.
        saved_ = GlobalShunt::instance().rootContext;
        GlobalShunt::instance().rootContext = qml.rootContext();
        // One screen of a 2 x 1 section of 40 x 40 tiles, hashed for proof of play.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        // Edits the screen list only under the exclusive lock.
        clearScreens();
        auto screen = createScreen().first;
        screen->format = 1;
        screen->activeFormat = 1;
        auto section = std::make_shared<ScreenSection>(screen);
        section->tileType = 10;
        section->width = 2;
        section->height = 1;
        screen->sections.push_back(section);
        // After this, SectionList holds the one section that writePicture hashes through at(0).
        rebuildSections(adapterRegistry());
    }
    void TearDown() override { GlobalShunt::instance().rootContext = saved_; }

    QStringList proofList() { return qml.rootContext()->contextProperty(QStringLiteral("proof_list")).toStringList(); }

    // A picture with two differently lit tiles, and the hash id a frame of it is stored under.
    std::string writePicture(const QString& path)
    {
        // 80 x 40 covers both 40 x 40 tiles of the 2 x 1 section.
        QImage image(80, 40, QImage::Format_RGB888);
        image.fill(Qt::black);
        // Both tiles get a checkerboard of 10-pixel squares. Only the right tile can meet x >= 40
        // + y, which adds a lit triangle there, so the two tiles hash differently.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x)
                if ((x / 10 + y / 10) % 2 == 0 || x >= 40 + y)
                    image.setPixelColor(x, y, QColor(220, 180, 40));
        EXPECT_TRUE(image.save(path));
        FrameProofRecord record;
        // A shared lock is enough, because this only reads the section.
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        FrameHasher::hashSectionImage(*SectionList.at(0), packRgbImage(image), record, record.luma);
        return FrameProofRecord::hashText(record);
    }

    TempDataRoot root;
    ScreenListGuard screens;
    ControllerWindow window;
    QQmlEngine qml;
    QQmlContext* saved_ = nullptr;
};

TEST_F(ProofPageTest, ThePicturesProofsAreListedForThePeriod)
{
    const QString picture = QString::fromStdString(root.file("shown.png"));
    const std::string hash = writePicture(picture);
    {
        // Inside its own block, so the database is destroyed before the page reads the same file.
        ProofDatabase db;
        ASSERT_TRUE(db.open(root.file("proof_database.db3")));
        db.insertHash("tiles [ 2 1 ]", hash, "1 2 ");
        // A zero-length proof with 3 missing and 1 error, then a 30 s proof with no errors; both
        // fall only inside period 3's fixed span.
        db.insertProof(hash, "2001-05-06T09:00:00.000Z", "2001-05-06T09:00:00.000Z", 3, 1, 0);
        db.insertProof(hash, "2001-05-06T10:00:00.000Z", "2001-05-06T10:00:30.000Z", 0, 0, 0);
        // Stored under another hash, so it must not be listed, which leaves two lines.
        db.insertProof("another picture", "2001-05-06T08:00:00.000Z", "2001-05-06T08:00:10.000Z", 0, 0, 0);
    }
    const QString url = QUrl::fromLocalFile(picture).toString();
    window.on_qmlProof(url, 3);
    const QStringList all = proofList();
    // The lines come in start order, 09:00 before 10:00.
    ASSERT_EQ(all.size(), 2) << all.join('\n').toStdString();
    EXPECT_TRUE(all[0].contains("May 06 09:00:00") && all[0].contains("Missing:     3")) << all[0].toStdString();
    EXPECT_TRUE(all[1].contains("May 06 10:00:00") && all[1].contains("(no errors)")) << all[1].toStdString();

    // Another period replaces the list: nothing was shown today.
    window.on_qmlProof(url, 0);
    // Period 0 is the day of the call, and no proof lies in it.
    EXPECT_TRUE(proofList().isEmpty());
    window.on_qmlProof(url, 3);
    // Each call replaces the list rather than adding to it.
    EXPECT_EQ(proofList().size(), 2);
}

TEST_F(ProofPageTest, AnUnreadablePictureGivesAnEmptyListAndALogLine)
{
    // Presetting a stale list shows that the call clears it, not merely that it was never set.
    qml.rootContext()->setContextProperty(QStringLiteral("proof_list"), QStringList{"old"});
    HubRecorder hub("proof page", true);
    window.on_qmlProof(QUrl::fromLocalFile(QString::fromStdString(root.file("missing.png"))).toString(), 3);
    EXPECT_TRUE(proofList().isEmpty());
    // The log line arrives asynchronously, so this waits up to 10 and requires exactly one copy.
    EXPECT_TRUE(waitFor(
        [&] {
            const auto texts = hub.logTexts();
            return std::count(texts.begin(), texts.end(), "Image load error....") == 1;
        },
        10));
}
