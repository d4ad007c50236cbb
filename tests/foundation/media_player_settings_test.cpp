/*
 * Checks how MediaPlayerSettings reads JSON: its defaults, the clamping of each field to a range,
 * which keys and types are accepted, writing the player group in a fixed key order and reading it
 * back, and reading a playlist document into the onMedia fields. readMedia applies fromJson over a
 * starting record, so a test can seed earlier state and see which fields a read leaves alone.
 * Several dwell bounds depend on the transition value in effect when dwell is read.
 */
#include "foundation/media_player_settings.h"

#include "tests/support/json_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrel;
using tavrel::test::parse;

namespace {

// The record is taken by value and acts as the starting state: keys missing from the text keep the
// values it already held.
MediaPlayerSettings readMedia(const std::string& text, MediaPlayerSettings s = {})
{
    s.fromJson(parse(text));
    return s;
}

} // namespace

TEST(MediaPlayerSettings, Defaults)
{
    const MediaPlayerSettings s;
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.aspect, 0);
    EXPECT_FALSE(s.autoplay);
    EXPECT_FLOAT_EQ(s.dwell, 10.0f);
    EXPECT_FLOAT_EQ(s.multiplier, 1.0f);
    EXPECT_FLOAT_EQ(s.transition, 2.0f);
    EXPECT_FLOAT_EQ(s.onMediaDwell, 10.0f);
    EXPECT_FLOAT_EQ(s.onMediaTransitionTime, 2.0f);
    EXPECT_EQ(s.onMediaTransitionType, "fade");
    EXPECT_TRUE(s.onMediaPlaylist.empty());
}

TEST(MediaPlayerSettings, ReadClamps)
{
    struct Case {
        const char* json;
        // A pointer to a member lets one table check any float field of the record.
        float MediaPlayerSettings::*field;
        float expected;
    };
    const Case cases[] = {
        {R"({"transition": 12, "dwell": 5})", &MediaPlayerSettings::transition, 10.0f},
        {R"({"transition": 12, "dwell": 5})", &MediaPlayerSettings::dwell, 12.0f}, // against the new transition
        {R"({"dwell": 1})", &MediaPlayerSettings::dwell, 4.0f},
        {R"({"dwell": 5000})", &MediaPlayerSettings::dwell, 3600.0f},
        {R"({"multiplier": 0.5, "modulo": 250})", &MediaPlayerSettings::multiplier, 1.0f},
        {R"({"multiplier": 0.5, "modulo": 250})", &MediaPlayerSettings::modulo, 100.0f},
        {R"({"hue": -3})", &MediaPlayerSettings::hue, -1.0f},
        {R"({"contrast": 0.25})", &MediaPlayerSettings::contrast, 0.25f},
        {R"({"brightness": 2})", &MediaPlayerSettings::brightness, 1.0f},
        // Beyond the range of a float a number is infinite, and the clamp holds it like any other.
        {R"({"modulo": 1e39})", &MediaPlayerSettings::modulo, 100.0f},
        {R"({"hue": -1e300})", &MediaPlayerSettings::hue, -1.0f},
        {R"({"dwell": 1e39})", &MediaPlayerSettings::dwell, 3600.0f},
        {R"({"dwell": -1e39})", &MediaPlayerSettings::dwell, 4.0f},
    };
    // The lower dwell bound is transition + 2, so dwell 1 with the default transition 2 becomes 4.
    // In the first pair of cases, transition 12 is first clamped to 10, and dwell 5 is then raised
    // to 12.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(readMedia(c.json).*c.field, c.expected) << c.json;

    // Mode is held at its upper bound of 4, and aspect at its lower bound of 0.
    const MediaPlayerSettings s = readMedia(R"({"mode": 7, "aspect": -3})");
    EXPECT_EQ(s.mode, 4);
    EXPECT_EQ(s.aspect, 0);
    // The dwell bound above 3600 is still 3600: the upper bound is tested first.
    MediaPlayerSettings odd;
    odd.transition = 3599.5f;
    // Dwell 10 is not above 3600, so the lower bound 3599.5 + 2 = 3601.5 applies. Dwell 4000 is
    // caught by the upper test and stops at 3600.
    EXPECT_FLOAT_EQ(readMedia(R"({"dwell": 10})", odd).dwell, 3601.5f);
    EXPECT_FLOAT_EQ(readMedia(R"({"dwell": 4000})", odd).dwell, 3600.0f);
}

TEST(MediaPlayerSettings, ReadingRules)
{
    MediaPlayerSettings s;
    s.autoplay = true;
    s.fallback = "kept.mp4";
    // A key that is present but is not a bool still overwrites autoplay, giving false over the
    // earlier true. "Fallback" differs in case from the real key, so it is not matched and the
    // earlier fallback stays.
    s = readMedia(R"({"autoplay": "yes", "Fallback": "other.mp4"})", s);
    EXPECT_FALSE(s.autoplay);
    EXPECT_EQ(s.fallback, "kept.mp4");
    EXPECT_TRUE(readMedia(R"({"autoplay": true})").autoplay);
    // An empty object changes nothing, so the default dwell remains.
    EXPECT_FLOAT_EQ(readMedia("{}").dwell, 10.0f);
}

TEST(MediaPlayerSettings, GroupWrittenInOrderAndReadBack)
{
    MediaPlayerSettings s;
    s.fallback = "fallback.png";
    s.localFolder = "/srv/media";
    s.localPlaylist = "list.json";
    s.mode = 1;
    s.brightness = 0.25f;
    s.hue = -0.5f;
    s.saturation = 0.1f;
    s.contrast = 0.3f;
    s.autoplay = true;
    s.dwell = 30.0f;
    s.multiplier = 2.0f;
    s.modulo = 4.0f;
    s.aspect = 2;
    s.transition = 1.5f;
    s.allowedTransitions = "fade,wipe";
    // The written value is built with this document's allocator, so the document must outlive
    // json.
    rapidjson::Document doc;
    const rapidjson::Value json = mediaPlayerSettingsToJson(s, doc.GetAllocator());
    std::vector<std::string> keys;
    for (const auto& m : json.GetObject())
        keys.emplace_back(m.name.GetString());
    EXPECT_EQ(keys, (std::vector<std::string>{"fallback", "localFolder", "localPlaylist", "mode", "brightness",
                                              "hue", "saturation", "contrast", "autoplay", "dwell", "multiplier",
                                              "modulo", "aspect", "transition", "allowedTransitions"}));
    // Float fields are written as JSON doubles. Saturation comes back as 0.1f widened to double,
    // not as the decimal 0.1.
    EXPECT_TRUE(json["dwell"].IsDouble());
    EXPECT_EQ(json["saturation"].GetDouble(), static_cast<double>(0.1f));

    MediaPlayerSettings back;
    back.fromJson(json);
    EXPECT_EQ(back.fallback, s.fallback);
    EXPECT_EQ(back.localFolder, s.localFolder);
    EXPECT_EQ(back.localPlaylist, s.localPlaylist);
    EXPECT_EQ(back.mode, 1);
    EXPECT_EQ(back.brightness, s.brightness);
    EXPECT_EQ(back.hue, s.hue);
    EXPECT_EQ(back.saturation, s.saturation);
    EXPECT_EQ(back.contrast, s.contrast);
    EXPECT_TRUE(back.autoplay);
    EXPECT_EQ(back.dwell, 30.0f);
    EXPECT_EQ(back.multiplier, 2.0f);
    EXPECT_EQ(back.modulo, 4.0f);
    EXPECT_EQ(back.aspect, 2);
    EXPECT_EQ(back.transition, 1.5f);
    EXPECT_EQ(back.allowedTransitions, s.allowedTransitions);
    // The onMedia fields belong to the playlist document and are not part of the player group that
    // gets written.
    EXPECT_FALSE(json.HasMember("onMediaDwell"));
}

TEST(MediaPlayerSettings, PlaylistDocument)
{
    MediaPlayerSettings fresh;
    // The dwell lower bound uses the record's own transition (2), not the playlist's
    // transitionTime of 1.
    fresh.readPlaylist(parse(R"({"dwellTime": 3, "transitionTime": 1})"));
    EXPECT_FLOAT_EQ(fresh.onMediaDwell, 4.0f); // the record's transition 2 + 2
    EXPECT_FLOAT_EQ(fresh.onMediaTransitionTime, 1.0f);
    EXPECT_EQ(fresh.onMediaTransitionType, "fade");
    EXPECT_TRUE(fresh.onMediaPlaylist.empty());

    MediaPlayerSettings s;
    // transitionTime 30 is clamped to 10 and dwellTime 9000 to 3600. The media array is kept as
    // compact JSON text.
    s.readPlaylist(parse(R"({"transitionTime": 30, "dwellTime": 9000, "transitionType": "wipe",
                             "media": [1, 2]})"));
    EXPECT_FLOAT_EQ(s.onMediaTransitionTime, 10.0f);
    EXPECT_FLOAT_EQ(s.onMediaDwell, 3600.0f);
    EXPECT_EQ(s.onMediaTransitionType, "wipe");
    EXPECT_EQ(s.onMediaPlaylist, "[1,2]");
    EXPECT_FLOAT_EQ(s.transition, 2.0f); // the player's own fields stay

    // A second read with no transitionType leaves the earlier "wipe" in place, while the media
    // text is replaced in full and keeps its key order.
    s.readPlaylist(parse(R"({"media": [ {"file": "a.mp4", "dwell": 5} ]})"));
    EXPECT_EQ(s.onMediaPlaylist, R"([{"file":"a.mp4","dwell":5}])");
    EXPECT_EQ(s.onMediaTransitionType, "wipe");
}
