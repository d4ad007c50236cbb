// What the real program's media player makes in GStreamer, from GStreamer's own record of the
// elements it creates: it draws through its own surface, so no sink that draws into a window of
// its own is made (trying one meant seconds on the GUI thread where there is no DRM device); and
// on a machine without a sound device, no audio sink that would look for one, at any video start.
#include "platform/media_outputs.h"
#include "tests/support/command_output.h"
#include "tests/support/controller_process.h"
#include "tests/support/log_files.h"
#include "tests/support/media_files.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace tavrel::test {
namespace {

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The factories of the elements GStreamer made, each once.
std::set<std::string> elementsMade(const std::string& debugLog)
{
    std::set<std::string> names;
    static const std::regex creating("creating element \"([A-Za-z0-9_-]+)\"");
    for (auto it = std::sregex_iterator(debugLog.begin(), debugLog.end(), creating); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST(MediaOutputsProgram, ThePlayerMakesNoWindowSinkAndLooksForNoSoundDeviceThatIsNotThere)
{
    XvfbServer server(320, 240);
    if (!server.running())
        GTEST_SKIP() << "no X server for the test: " << server.failure();
    QTemporaryDir media;
    ASSERT_TRUE(writeSolidVideo(media.filePath("a.avi"), "0xff20c040", 30) &&
                writeSolidVideo(media.filePath("b.avi"), "0xffc03020", 30))
        << "gst-launch-1.0 could not make the clips";

    ControllerOptions options;
    options.display = server.display();
    options.settings = ControllerProcess::defaultSettings(false);
    setGlobal(options.settings, "\"mediaFolder\": \"" + media.path().toStdString() + "\"");
    addMediaPlayer(options.settings, "\"size\": 1, \"x\": 0, \"y\": 0, \"width\": 160, \"height\": 90",
                   "\"mode\": 1, \"dwell\": 2, \"transition\": 0, \"autoplay\": true");
    QTemporaryDir gst;
    const std::string debugFile = gst.filePath("gst.log").toStdString();
    // The program chooses its media outputs itself (empty counts as unset).
    options.environment = {{"GST_DEBUG", "GST_ELEMENT_FACTORY:4"},
                           {"GST_DEBUG_FILE", debugFile},
                           {"GST_DEBUG_NO_COLOR", "1"},
                           {"QT_GSTREAMER_WINDOW_VIDEOSINK", ""},
                           {"QT_GSTREAMER_WIDGET_VIDEOSINK", ""},
                           {"QT_GSTREAMER_PLAYBIN_AUDIOSINK", ""}};
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    ASSERT_TRUE(tavrel.waitForLog("Renderer window shows Media Player")) << tavrel.log();
    // The two clips of the folder take turns: a demuxer for each start.
    EXPECT_TRUE(waitFor([&] { return count(readText(debugFile), "creating element \"avidemux\"") >= 3; }, 90))
        << tavrel.log();
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();

    const std::set<std::string> made = elementsMade(readText(debugFile));
    ASSERT_TRUE(made.count("playbin")) << readText(debugFile).substr(0, 4000);
    platform::SoundPlaces places = platform::SoundPlaces::fromEnvironment();
    places.runtimeDir = tavrel.folder() + "/runtime";
    const bool sound = platform::soundOutputPresent(places);
    for (const std::string& name : made) {
        const std::string about = commandOutput("gst-inspect-1.0 " + shellQuoted(name) + " 2>/dev/null");
        const bool videoSink = std::regex_search(about, std::regex("Klass +(Sink/Video|Video/Sink)"));
        EXPECT_FALSE(videoSink && about.find("GstVideoOverlay") != std::string::npos)
            << name << " draws into a window of its own";
        const bool audioSink = std::regex_search(about, std::regex("Klass +(Sink/Audio|Audio/Sink)"));
        if (!sound) {
            EXPECT_FALSE(audioSink && name != "fakeaudiosink") << name << " looks for a sound device";
        }
    }
    if (sound) {
        std::printf("This machine has a sound device: what happens without one is not tried here.\n");
        return;
    }
    EXPECT_EQ(count(tavrel.log(), "No sound device: videos play without sound"), 1u) << tavrel.log();
    const std::string output = tavrel.output();
    for (const char* noise : {"ALSA lib", "AL lib", "Failed to connect"})
        EXPECT_EQ(output.find(noise), std::string::npos) << output;
}

} // namespace
} // namespace tavrel::test
