/*
 * Wraps each changed value in a shared GuiUpdate event and posts it. Every overload passes through
 * one helper, so a value reaches the event only as an int32, a double or a string.
 */
#include "model/gui_update.h"

#include "engine/realtime/events.h"
#include "foundation/message_hub.h"

#include <memory>
#include <utility>

namespace tavrel {

namespace {

void post(std::int32_t code, std::int64_t object, GuiUpdate::Value value)
{
    postEvent(std::make_shared<GuiUpdate>(code, object, std::move(value)));
}

} // namespace

void postGuiUpdateInt(std::int32_t code, std::int64_t object, std::int32_t value)
{
    post(code, object, value);
}

void postGuiUpdateInt(std::int32_t code, std::int64_t object, std::uint8_t value)
{
    // Unsigned 8- and 16-bit values widen into int32 without loss, so 255 arrives as 255.
    post(code, object, static_cast<std::int32_t>(value));
}

void postGuiUpdateInt(std::int32_t code, std::int64_t object, std::uint16_t value)
{
    post(code, object, static_cast<std::int32_t>(value));
}

void postGuiUpdateReal(std::int32_t code, std::int64_t object, double value)
{
    post(code, object, value);
}

void postGuiUpdateText(std::int32_t code, std::int64_t object, std::string value)
{
    post(code, object, std::move(value));
}

void postGuiUpdateBool(std::int32_t code, std::int64_t object, bool value)
{
    // The bool is stored as an int, 1 for true and 0 for false, like the other flags.
    post(code, object, static_cast<std::int32_t>(value ? 1 : 0));
}

} // namespace tavrel
