#include "model/screen_operations.h"

#include "engine/events.h"
#include "engine/screen.h"
#include "foundation/deferred_saves.h"
#include "foundation/message_hub.h"

#include <algorithm>
#include <atomic>

namespace tavrel::screen_operations {

namespace {

// GuiUpdate control codes of the screen settings.
enum : std::int32_t {
    InputCode = 4100,
    PatternCode = 4101,
    PatternStatCode = 4102,
    AngleCode = 4104,
};

// The renderer's fields are atomics (the engine threads read them while a page writes).
template <typename T>
struct StoredType {
    using type = T;
};
template <typename T>
struct StoredType<std::atomic<T>> {
    using type = T;
};

template <typename Field>
void setInt(const Screen& screen, Field& field, std::int32_t value, std::int32_t low, std::int32_t high,
            std::int32_t code)
{
    const std::int32_t stored = std::clamp(value, low, high);
    if (static_cast<std::int32_t>(field) == stored)
        return;
    field = static_cast<typename StoredType<Field>::type>(stored);
    postEvent(std::make_shared<GuiUpdate>(code, screen.index, stored));
    armSettingsSave();
}

} // namespace

void setInput(const std::shared_ptr<Screen>& screen, std::int32_t value)
{
    setInt(*screen, screen->input, value, 0, 3, InputCode);
}

void setPattern(const std::shared_ptr<Screen>& screen, std::int32_t value)
{
    setInt(*screen, screen->patternRenderer.pattern, value, 0, 28, PatternCode);
}

void setPatternStat(const std::shared_ptr<Screen>& screen, std::int32_t value)
{
    setInt(*screen, screen->patternRenderer.patternStat, value, 0, 37, PatternStatCode);
}

void setAngle(const std::shared_ptr<Screen>& screen, std::int32_t value)
{
    setInt(*screen, screen->patternRenderer.angle, value, 0, 100, AngleCode);
}

} // namespace tavrel::screen_operations
