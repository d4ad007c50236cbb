/*
 * Each HubRecorder builds a ClientMessageHandler whose callbacks turn each log line, event,
 * command, property change and signal into a HubRecord and append it to a State object. The
 * handler's lambdas share that State by shared_ptr, so it outlives the recorder; the destructor
 * clears `active` under the mutex, and later callbacks then drop their records. records() copies
 * the list under the same lock, so a test thread can read while callbacks arrive on other threads.
 * Sequence numbers come from one static counter, so records of several recorders can be merged
 * into one order.
 */
#pragma once
// A hub handler that records everything it receives, for tests. Handlers can never be removed from
// the hub, so a recorder that goes out of scope only detaches: its handler stays registered and inert.

#include "foundation/message_hub.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::test {

// One struct for every kind; only the fields of its kind are filled: Log sets text, level and
// flags; Event and Command set their pointer; Property and the SignalN kinds set object, text and
// values (one value for Property, N for SignalN).
struct HubRecord {
    enum Kind { Log, Event, Command, Property, Signal0, Signal1, Signal2, Signal3 };
    Kind kind = Log;
    std::string text; // log text, or the property or signal name
    LogLevel level = LogLevel::Plain;
    int flags = 0;
    std::shared_ptr<tavrel::Event> event;
    std::shared_ptr<tavrel::Command> command;
    std::string object;
    std::vector<PropertyValue> values;
    std::thread::id thread;
    std::uint64_t sequence = 0; // order across all recorders
};

class HubRecorder {
public:
    // With logOnly only onLog is assigned, so such a recorder only ever holds Log records.
    explicit HubRecorder(std::string name = "Recorder", bool logOnly = false) : state_(std::make_shared<State>())
    {
        auto handler = std::make_unique<ClientMessageHandler>(std::move(name));
        // The lambdas capture this copy of the State pointer, not `this`, so a callback that runs
        // after the recorder is destroyed touches only the State.
        auto s = state_;
        handler->onLog = [s](std::string text, LogLevel level, int flags) {
            HubRecord r;
            r.kind = HubRecord::Log;
            r.text = std::move(text);
            r.level = level;
            r.flags = flags;
            s->add(std::move(r));
        };
        if (!logOnly) {
            handler->onEvent = [s](std::shared_ptr<tavrel::Event> e) {
                HubRecord r;
                r.kind = HubRecord::Event;
                r.event = std::move(e);
                s->add(std::move(r));
            };
            handler->onCommand = [s](std::shared_ptr<tavrel::Command> c) {
                HubRecord r;
                r.kind = HubRecord::Command;
                r.command = std::move(c);
                s->add(std::move(r));
            };
            handler->onPropertyChanged = [s](std::string_view object, std::string_view property, PropertyValue v) {
                s->add(named(HubRecord::Property, object, property, {std::move(v)}));
            };
            handler->onSignal0 = [s](std::string_view object, std::string_view signal) {
                s->add(named(HubRecord::Signal0, object, signal, {}));
            };
            handler->onSignal1 = [s](std::string_view object, std::string_view signal, PropertyValue a) {
                s->add(named(HubRecord::Signal1, object, signal, {std::move(a)}));
            };
            handler->onSignal2 = [s](std::string_view object, std::string_view signal, PropertyValue a,
                                     PropertyValue b) {
                s->add(named(HubRecord::Signal2, object, signal, {std::move(a), std::move(b)}));
            };
            handler->onSignal3 = [s](std::string_view object, std::string_view signal, PropertyValue a,
                                     PropertyValue b, PropertyValue c) {
                s->add(named(HubRecord::Signal3, object, signal, {std::move(a), std::move(b), std::move(c)}));
            };
        }
        addClientHandler(std::move(handler));
    }

    // Taking the mutex means a callback already inside add() either stores its record before this
    // point or sees active false and drops it.
    ~HubRecorder()
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->active = false;
    }

    HubRecorder(const HubRecorder&) = delete;
    HubRecorder& operator=(const HubRecorder&) = delete;

    // Returns a copy, so callers iterate without holding the lock while callbacks keep adding.
    std::vector<HubRecord> records() const
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        return state_->records;
    }

    std::vector<std::string> logTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& r : records())
            if (r.kind == HubRecord::Log)
                texts.push_back(r.text);
        return texts;
    }

    // Log lines that hold `part`.
    int logLinesWith(const std::string& part) const
    {
        int lines = 0;
        for (const auto& text : logTexts())
            lines += text.find(part) != std::string::npos;
        return lines;
    }

    // The sequence counter is not reset; records added later keep getting higher numbers.
    void clear()
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->records.clear();
    }

private:
    static inline std::atomic<std::uint64_t> nextSequence{1};

    struct State {
        std::mutex mutex;
        bool active = true;
        std::vector<HubRecord> records;

        // The thread id is taken on the delivering thread, before the lock. The sequence is drawn
        // inside the lock and only for kept records, so within one recorder it rises in vector
        // order.
        void add(HubRecord r)
        {
            r.thread = std::this_thread::get_id();
            std::lock_guard<std::mutex> guard(mutex);
            if (!active)
                return;
            r.sequence = nextSequence.fetch_add(1);
            records.push_back(std::move(r));
        }
    };

    static HubRecord named(HubRecord::Kind kind, std::string_view object, std::string_view name,
                           std::vector<PropertyValue> values)
    {
        HubRecord r;
        r.kind = kind;
        r.object = std::string(object);
        r.text = std::string(name);
        r.values = std::move(values);
        return r;
    }

    std::shared_ptr<State> state_;
};

} // namespace tavrel::test
