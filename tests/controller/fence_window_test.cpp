// The region overlay on its own: regions and labels from the wall model, the frame hit test,
// and what it paints (from a grab of the widget).
#include "engine/sources/screen_input.h"
#include "engine/wall/fence_window.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/tile_text.h"
#include "foundation/settings_model.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>

#include <mutex>
#include <shared_mutex>

using namespace tavrel;
using namespace tavrel::test;

namespace {

class FenceTest : public ::testing::Test {
protected:
    FenceTest()
    {
        auto& inputs = controllerSettings().inputs;
        savedInputs_ = inputs;
        desktop = std::make_shared<ScreenInput>();
        desktop->dragMode = 1;
        inputs = {desktop};
        savedGui_ = controllerSettings().gui;
    }
    ~FenceTest() override
    {
        controllerSettings().inputs = savedInputs_;
        controllerSettings().gui = savedGui_;
    }

    // Screens of 40 x 40 pixel tiles; each section given as (columns, rows, offset x, offset y).
    void build(const std::vector<std::pair<std::string, std::vector<std::array<int, 4>>>>& screens)
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        clearScreens();
        for (const auto& [name, sections] : screens) {
            auto screen = createScreen().first;
            screen->name = name;
            for (const auto& s : sections) {
                auto section = std::make_shared<ScreenSection>(screen);
                section->tileType = 10;
                section->width = s[0];
                section->height = s[1];
                section->sectionMap.offsetX = s[2];
                section->sectionMap.offsetY = s[3];
                screen->sections.push_back(section);
            }
        }
        rebuildSections(adapterRegistry());
    }

    ScreenListGuard screens_;
    std::shared_ptr<ScreenInput> desktop;
    std::vector<std::shared_ptr<Input>> savedInputs_;
    GuiState savedGui_;
};

} // namespace

TEST_F(FenceTest, NoSectionsGiveAnEmptyWindowAtMinusTwenty)
{
    QFenceWindow fence;
    fence.refit();
    EXPECT_TRUE(fence.rects.empty());
    EXPECT_EQ(fence.bounds, QRect(0, 0, 0, 0));
    EXPECT_EQ(fence.size(), QSize(40, 40));
    EXPECT_EQ(fence.pos(), QPoint(-20, -20));
    EXPECT_EQ(fence.frameAt(QPoint(0, 0)), -1);
}

TEST_F(FenceTest, RegionsLabelsAndColoursFollowTheSections)
{
    desktop->x = 5;
    desktop->y = 7;
    build({{"Left", {{2, 1, 0, 0}, {1, 2, 100, 10}}}, {"", {{1, 1, 0, 0}}}});
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList[1]->x = 300;
        ScreenList[1]->y = 40;
        SectionList[1]->name = "Top";
    }
    QFenceWindow fence;
    fence.refit();
    ASSERT_EQ(fence.rects.size(), 3u);
    struct Expected {
        int x, y, w, h, screen, section;
        const char* label;
    } expected[] = {
        {5, 7, 80, 40, 0, 0, "Left: Sect 1"},
        {105, 17, 40, 80, 0, 1, "Left: Top"},
        {305, 47, 40, 40, 1, 0, "Screen 2: Sect 3"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const FenceRect& r = fence.rects[i];
        EXPECT_EQ(QRect(r.x, r.y, r.width, r.height), QRect(expected[i].x, expected[i].y, expected[i].w, expected[i].h))
            << i;
        EXPECT_EQ(r.colourIndex, static_cast<int>(i));
        EXPECT_EQ(r.screenIndex, expected[i].screen);
        EXPECT_EQ(r.sectionIndex, expected[i].section);
        EXPECT_EQ(r.label.toStdString(), expected[i].label);
    }
    EXPECT_EQ(fence.bounds, QRect(5, 7, 340, 90));
    EXPECT_EQ(fence.geometry(), QRect(-15, -13, 380, 130));

    // Dragging locked: every label says so.
    desktop->dragMode = 0;
    fence.rebuildRects();
    for (const FenceRect& r : fence.rects)
        EXPECT_TRUE(r.label.startsWith(QStringLiteral("?? "))) << r.label.toStdString();
}

TEST_F(FenceTest, OnlyTheFrameStartsADragAndTheFirstRegionWins)
{
    // Two overlapping regions: (0, 0) 80 x 40 and (40, 0) 40 x 40.
    build({{"A", {{2, 1, 0, 0}, {1, 1, 40, 0}}}});
    QFenceWindow fence;
    fence.refit();
    struct Case {
        QPoint p;
        int index;
    } cases[] = {
        {{-20, -20}, 0}, // the outer corner
        {{100, 60}, 0},  // the far corner (inclusive)
        {{101, 60}, -1}, // just outside
        {{10, 20}, -1},  // inside the first section
        {{20, 20}, 1},   // inside the first, on the edge of the second's frame
        {{0, 20}, 0},    // on its edge: not strictly inside
        {{60, 50}, 0},   // on the frames of both: the first wins
        {{60, 20}, -1},  // inside both sections
    };
    for (const Case& c : cases)
        EXPECT_EQ(fence.frameAt(c.p), c.index) << c.p.x() << "," << c.p.y();
}

TEST_F(FenceTest, HatchingOnlyWhileStoppedAndTheNinthColourRepeats)
{
    std::vector<std::array<int, 4>> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back({1, 1, i * 100, 0});
    build({{"Row", nine}});
    QFenceWindow fence;
    fence.setAttribute(Qt::WA_TranslucentBackground);
    fence.refit();
    ASSERT_EQ(fence.rects.size(), 9u);
    EXPECT_EQ(sectionColour(fence.rects[8].colourIndex).rgb(), sectionColour(fence.rects[0].colourIndex).rgb());

    // The top band of region i is its colour; inside a highlighted region some pixels are hatched.
    auto hatched = [&](const QImage& image, int i) {
        int n = 0;
        const int u = fence.rects[static_cast<std::size_t>(i)].x - fence.bounds.x();
        for (int y = 21; y < 59; ++y)
            for (int x = u + 21; x < u + 59; ++x)
                n += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
        return n;
    };
    auto band = [&](const QImage& image, int i) {
        const int u = fence.rects[static_cast<std::size_t>(i)].x - fence.bounds.x();
        return image.pixelColor(u + 30, 10);
    };
    fence.outlineMode = QFenceWindow::kOutlineAll;
    QImage stopped = fence.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    for (int i : {0, 8}) {
        EXPECT_GT(hatched(stopped, i), 100) << i;
        EXPECT_EQ(band(stopped, i).rgb() & 0xFFFFFF, band(stopped, 0).rgb() & 0xFFFFFF) << "same colour " << i;
        EXPECT_EQ(band(stopped, i).alpha(), 200);
    }
    EXPECT_NE(band(stopped, 1).rgb() & 0xFFFFFF, band(stopped, 0).rgb() & 0xFFFFFF);

    // The current screen only: screen 0 here, so a current screen of 1 hatches nothing.
    controllerSettings().gui.currentScreen = 1;
    fence.outlineMode = QFenceWindow::kOutlineScreen;
    QImage other = fence.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(hatched(other, 0), 0);
    EXPECT_EQ(band(other, 0).alpha(), 120);

    fence.outlineMode = QFenceWindow::kOutlineAll;
    fence.engineRunning = true;
    QImage running = fence.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(hatched(running, i), 0) << "nothing hatched while the engine runs: " << i;
    EXPECT_EQ(band(running, 0).alpha(), 120);
}

TEST_F(FenceTest, OutlinesAreTheLighterColourAtFullStrengthWhateverTheBandsAlpha)
{
    build({{"One", {{1, 1, 0, 0}}}});
    QFenceWindow fence;
    fence.setAttribute(Qt::WA_TranslucentBackground);
    fence.refit();
    ASSERT_EQ(fence.rects.size(), 1u);
    const QColor c = sectionColour(0);
    const QRgb lighter = qRgb(std::min(c.red() + 32, 255), std::min(c.green() + 32, 255), std::min(c.blue() + 32, 255));
    for (int mode : {QFenceWindow::kOutlineAll, QFenceWindow::kOutlineScreen}) {
        controllerSettings().gui.currentScreen = 1; // screen mode: not highlighted, band alpha 120
        fence.outlineMode = mode;
        const QImage image = fence.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // On the inner outline's top edge, and on the outer one's left edge.
        for (const QPoint p : {QPoint(30, 19), QPoint(0, 30)}) {
            EXPECT_EQ(image.pixelColor(p).alpha(), 255) << mode << " " << p.x() << "," << p.y();
            EXPECT_EQ(image.pixel(p) & 0xFFFFFF, lighter & 0xFFFFFF) << mode << " " << p.x() << "," << p.y();
        }
    }
}

// The geometry of an unknown tile type throws; in the paint path that would end the program.
TEST_F(FenceTest, ASectionWithAnUnknownTileTypeIsLeftOutInsteadOfEndingTheProgram)
{
    build({{"Two", {{1, 1, 0, 0}, {1, 1, 100, 0}}}});
    SectionList[0]->tileType = 999;
    QFenceWindow fence;
    fence.refit();
    ASSERT_EQ(fence.rects.size(), 1u);
    EXPECT_EQ(fence.rects[0].sectionIndex, 1);
    EXPECT_EQ(fence.bounds, QRect(100, 0, 40, 40));
}
