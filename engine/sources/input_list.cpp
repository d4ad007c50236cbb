/*
 * Completes the settings' input list so every kind exists, then orders it by kind and numbers it.
 * It also points the frame timer's capture timing at the first capture input. All of this runs
 * under the settings' fileMutex, and firstOfKind is the lookup used for the timing.
 */
#include "engine/sources/input_list.h"

#include "engine/sources/black_magic.h"
#include "engine/sources/input.h"
#include "engine/sources/screen_input.h"
#include "foundation/settings_model.h"

#include <algorithm>
#include <mutex>

namespace tavrel {

namespace {

bool hasKind(const std::vector<std::shared_ptr<Input>>& inputs, std::int32_t kind)
{
    return std::any_of(inputs.begin(), inputs.end(), [kind](const auto& in) { return in->kind == kind; });
}

} // namespace

void InputList::ensureDefaults(ControllerSettings& settings)
{
    std::lock_guard<std::mutex> guard(settings.fileMutex);
    auto& inputs = settings.inputs;
    // Empty entries are removed first, so the kind checks below can dereference every element.
    inputs.erase(std::remove(inputs.begin(), inputs.end(), nullptr), inputs.end());

    if (!hasKind(inputs, InputKind::Display))
        inputs.insert(inputs.begin(), std::make_shared<ScreenInput>());
    if (!hasKind(inputs, InputKind::Pattern))
        inputs.insert(inputs.begin() + std::min<std::size_t>(1, inputs.size()), std::make_shared<PatternInput>());

    auto captures = static_cast<std::size_t>(
        std::count_if(inputs.begin(), inputs.end(), [](const auto& in) { return in->kind == InputKind::Capture; }));
    while (captures < captureCards().size()) {
        // The last argument is the number of capture inputs so far, so each added card gets the
        // next number.
        auto card = std::make_shared<BlackMagicInput>(0, 0, static_cast<std::int32_t>(captures));
        // Trace: two cards and none saved, starting from Display and Pattern, give Display, card
        // 1, card 0, Pattern. After Window is added, the stable sort yields Display, Pattern, card
        // 1, card 0, Window.
        inputs.insert(inputs.begin() + 1, card);
        card->start();
        ++captures;
    }

    if (!hasKind(inputs, InputKind::Window))
        inputs.push_back(std::make_shared<WindowInput>());

    // The sort is stable, so inputs of one kind keep their order, and the indexes then equal list
    // positions.
    std::stable_sort(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) { return a->kind < b->kind; });
    for (std::size_t i = 0; i < inputs.size(); ++i)
        inputs[i]->index = static_cast<std::int32_t>(i);

    // The frame timer's Capture timing follows the first card.
    std::shared_ptr<CaptureTimingSource> timing;
    if (const auto first = std::dynamic_pointer_cast<BlackMagicInput>(firstOfKind(inputs, InputKind::Capture)))
        timing = std::shared_ptr<CaptureTimingSource>(first, static_cast<BlackMagic*>(first.get()));
    setCaptureTimingSource(std::move(timing));
}

std::shared_ptr<Input> InputList::firstOfKind(const std::vector<std::shared_ptr<Input>>& inputs, std::int32_t kind)
{
    // Null entries are skipped.
    for (const auto& in : inputs)
        if (in && in->kind == kind)
            return in;
    return nullptr;
}

} // namespace tavrel
