#pragma once
// Messages between the engine and the rest of the controller, posted on the message hub.
// Consumers tell them apart by typeId() alone and then read the concrete class's fields.
// A message is shared, immutable once posted, and may be read from several threads at once.

#include "engine/realtime/engine_state.h"
#include "engine/sources/screen_input.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavrel {

class Tile;

class Event {
public:
    static constexpr std::int32_t TypeId = 18;
    virtual ~Event() = default;
    virtual std::int32_t typeId() const { return TypeId; }
};

class Command {
public:
    static constexpr std::int32_t TypeId = 6;
    virtual ~Command() = default;
    virtual std::int32_t typeId() const { return TypeId; }
};

// Outcome of enumerating one adapter. adapterIndex is -1 in the record of a refused enumeration.
struct EnumerationResult {
    std::int32_t adapterIndex = 0;
    std::int32_t flags = 0;
    std::int32_t tileCount = 0;
};

// ---- events ----

class StartEvent : public Event {
public:
    static constexpr std::int32_t TypeId = 0;
    std::int32_t typeId() const override { return TypeId; }
};

class StopEvent : public Event {
public:
    static constexpr std::int32_t TypeId = 1;
    std::int32_t typeId() const override { return TypeId; }
};

class EnumerationEvent : public Event {
public:
    static constexpr std::int32_t TypeId = 3;
    std::int32_t typeId() const override { return TypeId; }

    EnumerationEvent() = default;
    explicit EnumerationEvent(std::vector<EnumerationResult> r) : results(std::move(r)) {}
    std::vector<EnumerationResult> results;
};

class StateChangeEvent : public Event {
public:
    static constexpr std::int32_t TypeId = 4;
    std::int32_t typeId() const override { return TypeId; }

    explicit StateChangeEvent(EngineState s = EngineState::Stopped) : state(s) {}
    EngineState state;
};

// Only ever built by the cloud link as the value of its heartbeat; never posted.
class ClientConnected : public Event {
public:
    static constexpr std::int32_t TypeId = 6;
    std::int32_t typeId() const override { return TypeId; }
};

// Tag values of the GUI update's value, as consumers see them.
enum class GuiValueTag : std::int32_t {
    None = 0,
    Real = 1,
    Integer = 2,
    Text = 4,
};

class GuiUpdate : public Event {
public:
    static constexpr std::int32_t TypeId = 8;
    std::int32_t typeId() const override { return TypeId; }

    using Value = std::variant<std::monostate, double, std::int32_t, std::string>;

    GuiUpdate(std::int32_t code, std::int64_t object, Value v = {})
        : controlCode(code), objectId(object), value(std::move(v))
    {
    }

    GuiValueTag tag() const
    {
        static constexpr GuiValueTag tags[] = {GuiValueTag::None, GuiValueTag::Real, GuiValueTag::Integer,
                                               GuiValueTag::Text};
        return tags[value.index()];
    }

    std::int32_t controlCode;
    std::int64_t objectId;
    Value value;
};

class CalibrationEvent : public Event {
public:
    static constexpr std::int32_t TypeId = 9;
    std::int32_t typeId() const override { return TypeId; }

    // The tile's reply status, or this when it did not answer after 3 attempts.
    static constexpr std::uint16_t NoReply = 0xFFFF;

    CalibrationEvent(std::uint16_t s, std::shared_ptr<Tile> t) : status(s), tile(std::move(t)) {}
    std::uint16_t status;
    std::shared_ptr<Tile> tile;
};

class VideoEvent : public Event {
public:
    static constexpr std::int32_t TypeId = 11;
    std::int32_t typeId() const override { return TypeId; }
};

class CalibrationCompleteEvent : public Event {
public:
    static constexpr std::int32_t TypeId = 12;
    std::int32_t typeId() const override { return TypeId; }

    CalibrationCompleteEvent(std::shared_ptr<Tile> t, bool success) : tile(std::move(t)), ok(success) {}
    std::shared_ptr<Tile> tile;
    bool ok;
};

// The end of a scripted run: code -1 when an upgrade run did not start or its image did not
// load, 0 for each tile whose upgrade failed.
class ScriptCompleteEvent : public Event {
public:
    static constexpr std::int32_t TypeId = 14;
    std::int32_t typeId() const override { return TypeId; }

    explicit ScriptCompleteEvent(std::int32_t c = 0) : code(c) {}
    std::int32_t code;
};

class SocketAck : public Event {
public:
    static constexpr std::int32_t TypeId = 15;
    std::int32_t typeId() const override { return TypeId; }
};

class CustomEvent : public Event {
public:
    static constexpr std::int32_t TypeId = 17;
    std::int32_t typeId() const override { return TypeId; }

    CustomEvent(std::string n, std::int32_t v) : name(std::move(n)), value(v) {}
    std::string name;
    std::int32_t value;
};

// ---- commands ----

class StartCommand : public Command {
public:
    static constexpr std::int32_t TypeId = 0;
    std::int32_t typeId() const override { return TypeId; }

    // adapterIndex: -2 start on the present layout, -1 enumerate every adapter first,
    // n >= 0 enumerate adapter n first.
    static constexpr std::int32_t NoEnumeration = -2;
    static constexpr std::int32_t EnumerateAll = -1;

    StartCommand(std::int32_t adapter, bool automatic) : adapterIndex(adapter), autoStart(automatic) {}
    std::int32_t adapterIndex;
    bool autoStart;
};

class StopCommand : public Command {
public:
    static constexpr std::int32_t TypeId = 1;
    std::int32_t typeId() const override { return TypeId; }
};

class EnumerateCommand : public Command {
public:
    static constexpr std::int32_t TypeId = 2;
    std::int32_t typeId() const override { return TypeId; }
};

class RestartCommand : public Command {
public:
    static constexpr std::int32_t TypeId = 3;
    std::int32_t typeId() const override { return TypeId; }
};

class ScrapeUpdateCommand : public Command {
public:
    static constexpr std::int32_t TypeId = 4;
    std::int32_t typeId() const override { return TypeId; }

    explicit ScrapeUpdateCommand(ScreenInput in) : input(std::move(in)) {}
    ScreenInput input;
};

} // namespace tavrel
