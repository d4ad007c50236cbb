#pragma once
// The live input settings (the input list, the renderer, media and global groups, the renderer's
// running copy) put back after a test that changes them, and what a hub recorder saw of the
// "inputs" object: the engine commands and the broadcasts of one property.

#include "foundation/settings_model.h"
#include "model/renderer_state.h"
#include "tests/support/hub_recorder.h"

#include <memory>
#include <string>
#include <vector>

namespace tavrel::test {

class InputSettingsGuard {
public:
    InputSettingsGuard()
        : inputs_(controllerSettings().inputs), renderer_(controllerSettings().renderer),
          media_(controllerSettings().media), global_(controllerSettings().global),
          state_(RendererState::instance().settings)
    {
    }
    ~InputSettingsGuard()
    {
        ControllerSettings& settings = controllerSettings();
        settings.inputs = inputs_;
        settings.renderer = renderer_;
        settings.media = media_;
        settings.global = global_;
        RendererState::instance().settings = state_;
    }
    InputSettingsGuard(const InputSettingsGuard&) = delete;
    InputSettingsGuard& operator=(const InputSettingsGuard&) = delete;

private:
    std::vector<std::shared_ptr<Input>> inputs_;
    RendererSettings renderer_;
    MediaPlayerSettings media_;
    GlobalSettings global_;
    RendererSettings state_;
};

inline std::vector<std::shared_ptr<Command>> recordedCommands(const HubRecorder& recorder)
{
    std::vector<std::shared_ptr<Command>> found;
    for (const auto& r : recorder.records())
        if (r.kind == HubRecord::Command)
            found.push_back(r.command);
    return found;
}

inline std::vector<PropertyValue> inputsBroadcasts(const HubRecorder& recorder, const std::string& property)
{
    std::vector<PropertyValue> values;
    for (const auto& r : recorder.records())
        if (r.kind == HubRecord::Property && r.object == "inputs" && r.text == property)
            values.push_back(r.values.at(0));
    return values;
}

} // namespace tavrel::test
