#pragma once
// Completing and searching the settings' input list.

#include <cstdint>
#include <memory>
#include <vector>

namespace tavrel {

class Input;
struct ControllerSettings;

struct InputList {
    // Makes every kind present: a Display input at the front and a Pattern input at position 1
    // when missing, one capture input per installed card beyond the saved ones (each new one
    // inserted at position 1 and its card started), a Window input at the end when missing; then
    // sorts stably by kind and numbers the inputs by position; the first capture input becomes
    // the frame timer's capture source. Empty entries are dropped. Takes the settings' fileMutex.
    static void ensureDefaults(ControllerSettings& settings);

    // The first input of that kind in list order, or empty.
    static std::shared_ptr<Input> firstOfKind(const std::vector<std::shared_ptr<Input>>& inputs, std::int32_t kind);
};

} // namespace tavrel
