/*
 * Checks soundOutputPresent against a SoundPlaces whose paths point into a temporary folder. Each
 * case starts from nowhere(), where every file path is missing, and sets a single place. That
 * place alone decides the result: a server socket, a playback-capable card line, an OSS device or
 * a named server counts, while a capture-only card or a runtime folder without pulse/native does
 * not.
 */
#include "platform/media_outputs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <string>

using tavrel::platform::SoundPlaces;
using tavrel::platform::soundOutputPresent;

namespace {

// A sound server's socket, a card with a playback device or an OSS device is somewhere for
// sound to go; a card that only records, or nothing, is not.
TEST(MediaOutputs, SoundHasSomewhereToGoOnlyWithAServerOrAPlaybackDevice)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    QDir().mkpath(dir.filePath("run/pulse"));
    std::ofstream(root + "/run/pulse/native");
    // This card's line lists "playback 1", so it can play; the next file's line lists capture
    // only.
    std::ofstream(root + "/pcm-playback") << "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n";
    std::ofstream(root + "/pcm-capture") << "00-02: ALC892 Alt Analog : ALC892 Alt Analog : capture 1\n";
    // An empty file is enough to stand for the OSS device.
    std::ofstream(root + "/dsp");

    // The three file paths point at names never created, and runtimeDir and pulseServer keep their
    // defaults, so in the "nothing" case nothing counts as present.
    auto nowhere = [&] {
        SoundPlaces p;
        p.systemPulse = root + "/missing-native";
        p.cardDevices = root + "/missing-pcm";
        p.ossDevice = root + "/missing-dsp";
        return p;
    };
    const struct {
        const char* name;
        void (*set)(SoundPlaces&, const std::string&);
        bool present;
    } cases[] = {
        {"nothing", [](SoundPlaces&, const std::string&) {}, false},
        {"a capture-only card", [](SoundPlaces& p, const std::string& r) { p.cardDevices = r + "/pcm-capture"; }, false},
        {"a runtime folder without a server", [](SoundPlaces& p, const std::string& r) { p.runtimeDir = r; }, false},
        {"a playback device", [](SoundPlaces& p, const std::string& r) { p.cardDevices = r + "/pcm-playback"; }, true},
        {"a server in the runtime folder", [](SoundPlaces& p, const std::string& r) { p.runtimeDir = r + "/run"; }, true},
        {"a system-wide server", [](SoundPlaces& p, const std::string& r) { p.systemPulse = r + "/run/pulse/native"; }, true},
        {"a named server", [](SoundPlaces& p, const std::string&) { p.pulseServer = "tcp:speakers"; }, true},
        {"an OSS device", [](SoundPlaces& p, const std::string& r) { p.ossDevice = r + "/dsp"; }, true},
    };
    for (const auto& c : cases) {
        // A fresh nowhere() for each case keeps one case's setting from leaking into the next.
        SoundPlaces places = nowhere();
        c.set(places, root);
        EXPECT_EQ(soundOutputPresent(places), c.present) << c.name;
    }
}

} // namespace
