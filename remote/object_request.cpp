/*
 * Evaluates one object request. The kind text picks the snapshot, selectors find an adapter,
 * screen, section or tile by position from 1 or by name, and answer wraps the converted value with
 * the kind for the transport's sink. Registry lists and settings are copied under their locks
 * before conversion, so no lock is held while JSON is built. The "gui" kind and the WebSocket
 * "system" kind read QML-facing objects through the registered bridge, so they run on the GUI
 * thread through runOnGuiThreadAndWait while the request thread waits.
 */
#include "remote/object_request.h"

#include "engine/realtime/engine.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_record.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/section_record.h"
#include "engine/wall/tile_placement.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "remote/hub_json.h"
#include "remote/object_bridge.h"
#include "tiles/adapter_record.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"
#include "tiles/tile_status.h"
#include "tiles/udp_device.h"

#include <chrono>
#include <future>
#include <mutex>
#include <optional>

namespace tavrel {

namespace {

using rapidjson::Value;

// A selector counts from 1 when it is a whole number within 32 bits.
std::optional<int> selectorIndex(const Value& selector)
{
    // A selector of 1 gives index 0 and 0 gives -1, which every select function below turns into
    // null. A number such as 2.5 is no index, and since it is no text either it selects nothing.
    if (selector.IsInt())
        return selector.GetInt() - 1;
    return std::nullopt;
}

std::optional<std::string> selectorName(const Value& selector)
{
    if (selector.IsString())
        return std::string(selector.GetString(), selector.GetStringLength());
    return std::nullopt;
}

std::shared_ptr<Adapter> selectAdapter(const Value& selector)
{
    AdapterRegistry& registry = adapterRegistry();
    if (const auto n = selectorIndex(selector))
        return *n < 0 ? nullptr : registry.adapterAt(static_cast<unsigned>(*n));
    if (const auto name = selectorName(selector))
        return registry.adapterByName(*name);
    return nullptr;
}

std::shared_ptr<Screen> selectScreen(const Value& selector)
{
    if (const auto n = selectorIndex(selector))
        return *n < 0 ? nullptr : screenAt(*n);
    if (const auto name = selectorName(selector))
        return screenById(*name);
    return nullptr;
}

std::shared_ptr<ScreenSection> selectSection(const Value& selector, const Screen* screen)
{
    if (const auto n = selectorIndex(selector)) {
        if (*n < 0)
            return nullptr;
        // With a screen, the position or name counts within that screen's sections; without one,
        // it counts across the list of all sections.
        return screen ? screen->sectionAt(*n) : sectionAt(*n);
    }
    if (const auto name = selectorName(selector))
        return screen ? screen->sectionByName(*name) : sectionByName(*name);
    return nullptr;
}

std::shared_ptr<Tile> selectTile(const Value& selector)
{
    AdapterRegistry& registry = adapterRegistry();
    if (const auto n = selectorIndex(selector))
        return *n < 0 ? nullptr : registry.tileAt(static_cast<unsigned>(*n));
    if (const auto name = selectorName(selector))
        return registry.tileByName(*name);
    return nullptr;
}

// The status asked anew; an adapter that is gone or cannot be reached leaves it unanswered.
TileStatus freshStatus(Tile& tile)
{
    TileStatus status;
    // The status starts as no reply, so every path that does not get a fresh answer returns it.
    status.result = TileStatus::kNoReply;
    const std::shared_ptr<Adapter> adapter = tile.adapter();
    if (!adapter)
        return status;
    // Opening the device or asking it may throw; either way the caller gets the unanswered status
    // instead of an exception leaving the request.
    try {
        UdpDevice device(*adapter);
        TileStatus fresh;
        // fresh is returned only when requestStatus reports success; otherwise whatever it partly
        // filled is discarded.
        if (device.requestStatus(tile, fresh))
            return fresh;
    } catch (const std::exception&) {
    }
    return status;
}

Value adaptersArray(JsonAllocator& allocator)
{
    // The list is copied under the registry's shared lock and converted afterwards, so conversion
    // does not hold the lock; null entries are skipped.
    AdapterList copy;
    {
        AdapterRegistry& registry = adapterRegistry();
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        copy = registry.adapters;
    }
    Value list(rapidjson::kArrayType);
    for (const auto& adapter : copy)
        if (adapter)
            list.PushBack(adapterToJson(*adapter, allocator), allocator);
    return list;
}

Value settingsValue(JsonAllocator& allocator)
{
    // The global settings are copied under the file mutex, and the copy is converted without the
    // lock.
    GlobalSettings copy;
    {
        ControllerSettings& settings = controllerSettings();
        std::lock_guard<std::mutex> guard(settings.fileMutex);
        copy = settings.global;
    }
    // Replies leave the machine: never with the password.
    return globalSettingsToJson(copy, allocator, GlobalJsonOmitPassword);
}

Value systemValue(RequestTransport transport, JsonAllocator& allocator, const std::atomic<bool>* stop, bool& ok)
{
    Value result(rapidjson::kObjectType);
    // The cloud transport builds the answer from the engine's own data on this thread and needs no
    // GUI thread, so ok keeps the caller's value.
    if (transport == RequestTransport::Cloud) {
        result.AddMember("settings", settingsValue(allocator), allocator);
        result.AddMember("adapters", adaptersArray(allocator), allocator);
        result.AddMember("screens", screensToJson(allocator), allocator);
        return result;
    }
    // Without a registered bridge the work adds nothing and the answer is an empty object. ok
    // turns false only when the GUI task never ran.
    ok = runOnGuiThreadAndWait(
        [&] {
            if (ObjectBridge* bridge = objectBridge())
                bridge->addSystemObjects(result, allocator);
        },
        stop);
    return result;
}

} // namespace

bool runOnGuiThreadAndWait(const std::function<void()>& work, const std::atomic<bool>* stop)
{
    // The GUI thread serves the queue itself, so waiting here for queued work would never end; the
    // work runs inline instead.
    if (isGuiThread()) {
        work();
        return true;
    }
    // A task dropped unrun breaks the promise, so the wait below always ends. A waiter that gives
    // up marks the task cancelled under its mutex, so the work (which refers to the waiter's
    // stack) never runs after the waiter has returned.
    struct Shared {
        std::mutex mutex;
        bool cancelled = false;
    };
    auto shared = std::make_shared<Shared>();
    // work is captured by reference. The cancelled flag, read under the mutex, is what keeps it
    // from running after this frame has returned.
    auto task = std::make_shared<std::packaged_task<void()>>([shared, &work] {
        std::lock_guard<std::mutex> guard(shared->mutex);
        if (!shared->cancelled)
            work();
    });
    std::future<void> done = task->get_future();
    // The queue holds the only reference, so dropping the task breaks the promise.
    runOnGuiThread([task = std::move(task)] { (*task)(); });
    // The wait polls every 100 ms so that a set stop is noticed while the GUI thread is busy.
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (stop && stop->load()) {
            std::lock_guard<std::mutex> guard(shared->mutex);
            // The task is checked again under the mutex. If it finished between the poll and the
            // lock, its work is complete and the result is taken as usual. If it is running its
            // work now, the lock waits for it, and this check then sees it ready.
            if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                break;
            shared->cancelled = true;
            return false;
        }
    }
    try {
        // A task destroyed unrun surfaces here as std::future_error. Only that exception is
        // caught, so an exception thrown by work itself passes out of get.
        done.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

int handleObjectRequest(const Value& request, RequestTransport transport, rapidjson::Document& document,
                        ObjectRequestSink& sink, const std::atomic<bool>* stop)
{
    auto fail = [&](const char* text) {
        sink.error(text);
        return -1;
    };
    if (!request.IsObject())
        return fail("Error Parsing Request: expected object");
    const char* kindKey = "object";
    // "object" is looked up first, so a WebSocket request carrying both members is evaluated by
    // "object".
    auto kindMember = request.FindMember("object");
    if (kindMember == request.MemberEnd() && transport == RequestTransport::WebSocket) {
        kindKey = "setting";
        kindMember = request.FindMember("setting");
    }
    if (kindMember == request.MemberEnd())
        return fail("Error Parsing Request: no setting/object field found");
    // A kind that is not a text matches no kind.
    if (!kindMember->value.IsString())
        return 0;
    const std::string kind(kindMember->value.GetString(), kindMember->value.GetStringLength());

    JsonAllocator& allocator = document.GetAllocator();
    // Returns a pointer into the request, or null when the member is absent.
    auto member = [&](const char* name) -> const Value* {
        const auto it = request.FindMember(name);
        return it == request.MemberEnd() ? nullptr : &it->value;
    };
    // result is moved into the payload by AddMember. For a tile the order is "result", the kind,
    // then "tile"; otherwise the kind comes first. The payload's strings live in document's
    // allocator, which the sink receives along with it.
    auto answer = [&](Value result, const std::string* tileName = nullptr) {
        Value payload(rapidjson::kObjectType);
        if (tileName) {
            payload.AddMember("result", result, allocator);
            payload.AddMember(rapidjson::StringRef(kindKey), jsonString(kind, allocator), allocator);
            payload.AddMember("tile", jsonString(*tileName, allocator), allocator);
        } else {
            payload.AddMember(rapidjson::StringRef(kindKey), jsonString(kind, allocator), allocator);
            payload.AddMember("result", result, allocator);
        }
        sink.reply(payload, document);
        return 0;
    };

    if (kind == "adapter") {
        const Value* selector = member("adapter");
        if (!selector)
            return fail("Missing adapter field");
        const auto adapter = selectAdapter(*selector);
        if (!adapter)
            return fail("No such adapter");
        return answer(adapterToJson(*adapter, allocator));
    }
    if (kind == "screen") {
        const Value* selector = member("screen");
        if (!selector)
            return fail("Missing screen field");
        const auto screen = selectScreen(*selector);
        if (!screen)
            return fail("No such screen");
        return answer(screenToJson(*screen, allocator, 0));
    }
    if (kind == "section") {
        const Value* selector = member("section");
        if (!selector)
            return fail("Missing section field");
        std::shared_ptr<Screen> screen;
        // The "screen" member is optional. When present but naming no screen, the request fails
        // instead of falling back to all sections.
        if (const Value* screenSelector = member("screen")) {
            screen = selectScreen(*screenSelector);
            if (!screen)
                return fail("No such screen");
        }
        const auto section = selectSection(*selector, screen.get());
        if (!section)
            return fail("No such section");
        return answer(sectionToJson(*section, allocator, 0));
    }
    if (kind == "screens")
        return answer(screensToJson(allocator));
    if (kind == "sections")
        return answer(sectionsToJson(allocator));
    if (kind == "tile") {
        const Value* selector = member("tile");
        if (!selector)
            return fail("Missing tile field");
        const auto tile = selectTile(*selector);
        if (!tile)
            return fail("No such tile");
        // Any "refresh" member, even false or null, asks the tile anew; without one the stored
        // status is used.
        const TileStatus status = member("refresh") ? freshStatus(*tile) : tile->status;
        // The name is held in a local so the pointer handed to answer stays valid while the
        // payload is built.
        const std::string name = tile->name();
        return answer(tileInfoToJson(status, allocator), &name);
    }
    if (kind == "tiles")
        return answer(ledBoardUidsToJson(allocator));
    if (kind == "settings")
        return answer(settingsValue(allocator));
    if (kind == "status") {
        const Engine* engine = engineInstance();
        // A missing engine counts as not running.
        return answer(isRunningToJson(engine && engine->isActive(), allocator));
    }
    if (kind == "adapters")
        return answer(adaptersArray(allocator));
    if (kind == "system") {
        bool ok = true;
        Value result = systemValue(transport, allocator, stop, ok);
        // When ok is false the request ends with 0 and no answer, like an unknown kind; a stopped
        // or dropped GUI task sends nothing.
        return ok ? answer(std::move(result)) : 0;
    }
    if (kind == "gui") {
        Value result(rapidjson::kObjectType);
        const bool ok = runOnGuiThreadAndWait(
            [&] {
                if (ObjectBridge* bridge = objectBridge())
                    bridge->addGuiObjects(result, allocator);
            },
            stop);
        return ok ? answer(std::move(result)) : 0;
    }
    // An unknown kind gets neither a reply nor an error.
    return 0;
}

} // namespace tavrel
