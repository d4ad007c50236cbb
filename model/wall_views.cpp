#include "model/wall_views.h"

#include "foundation/settings_model.h"

#include <atomic>

namespace tavrel {

namespace {

// Stands in until the program registers its views: nobody to tell, but the current screen and
// section are still the model's to keep.
class NoWallViews final : public WallViews {
public:
    void screenChanged(const Screen&, std::initializer_list<ScreenNotice>) override {}
    bool sectionChanged(const ScreenSection&, bool, std::initializer_list<SectionNotice>) override { return false; }
    void sectionAdded(const Screen&, const std::shared_ptr<ScreenSection>&) override {}
    void sectionRemoved(const Screen&, const std::shared_ptr<ScreenSection>&) override {}
    void screenAdded(Screen&, int) override {}
    void screenRemoved(const std::shared_ptr<Screen>&) override {}
    void screensRestored() override {}
    void screensCleared() override {}
    void expectedTileCountChanged() override {}
    void selectScreen(int index) override { controllerSettings().gui.currentScreen = index; }
    void selectSection(int index) override { controllerSettings().gui.currentSection = index; }
};

// Never destroyed: a thread may still announce a change while the program ends.
WallViews& noViews()
{
    static WallViews* views = new NoWallViews;
    return *views;
}

std::atomic<WallViews*> registeredViews{nullptr};

} // namespace

void setWallViews(WallViews* views)
{
    registeredViews = views;
}

WallViews& wallViews()
{
    WallViews* views = registeredViews.load();
    return views ? *views : noViews();
}

} // namespace tavrel
