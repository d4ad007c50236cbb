#pragma once
// Settings of the built-in media player (the "media" group) and the four fields an on-web playlist
// document sets. Times are in seconds.

#include "foundation/settings_json.h"

#include <cstdint>
#include <string>

namespace tavrel {

struct MediaPlayerSettings {
    std::string fallback;
    std::string localFolder;
    std::string localPlaylist;
    std::int32_t mode = 0; // 0 file, 1 folder, 2 on-web, ...
    float hue = 0.0f;
    float saturation = 0.0f;
    float brightness = 0.0f;
    float contrast = 0.0f;
    bool autoplay = false;
    float dwell = 10.0f;
    float multiplier = 1.0f;
    float transition = 2.0f;
    float modulo = 0.0f;
    std::string allowedTransitions;
    std::int32_t aspect = 0; // 0 fill, 1 keep, 2 expand
    // Set only from a playlist document, never part of the "media" group.
    float onMediaDwell = 10.0f;
    float onMediaTransitionTime = 2.0f;
    std::string onMediaTransitionType = "fade";
    std::string onMediaPlaylist; // compact JSON text

    // Reads the "media" group: present members replace their fields after clamping; `dwell` is held
    // to at least the `transition` in force once "transition" has been read.
    void fromJson(const rapidjson::Value& value);

    // Reads a playlist document ("transitionTime", "dwellTime", "transitionType", "media") into the
    // on-web fields; the lower bound of the dwell is this record's `transition` + 2.
    void readPlaylist(const rapidjson::Value& value);
};

// The "media" group; floats are written as doubles of the same value.
rapidjson::Value mediaPlayerSettingsToJson(const MediaPlayerSettings& settings, JsonAllocator& allocator);

} // namespace tavrel
