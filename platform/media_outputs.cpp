#include "platform/media_outputs.h"

#include <atomic>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

namespace tavrel::platform {

namespace {

bool exists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1", one line per device.
bool listsPlayback(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    for (int lines = 0; lines < 1024 && std::getline(in, line); ++lines)
        if (line.find(": playback ") != std::string::npos)
            return true;
    return false;
}

std::atomic<bool> soundPlays{true};

// Sets `name` unless the operator did.
void offer(const char* name, const char* value)
{
    if (environment(name).empty())
        ::setenv(name, value, 1);
}

} // namespace

SoundPlaces SoundPlaces::fromEnvironment()
{
    SoundPlaces places;
    places.pulseServer = environment("PULSE_SERVER");
    places.runtimeDir = environment("XDG_RUNTIME_DIR");
    return places;
}

bool soundOutputPresent(const SoundPlaces& places)
{
    if (!places.pulseServer.empty() || exists(places.systemPulse))
        return true;
    if (!places.runtimeDir.empty() &&
        (exists(places.runtimeDir + "/pulse/native") || exists(places.runtimeDir + "/pipewire-0")))
        return true;
    return listsPlayback(places.cardDevices) || exists(places.ossDevice);
}

bool chooseMediaOutputs()
{
    // A sink that opens nothing: the back end offers it for windows nobody asks it to draw in.
    offer("QT_GSTREAMER_WINDOW_VIDEOSINK", "fakesink");
    offer("QT_GSTREAMER_WIDGET_VIDEOSINK", "fakesink");
    const bool sound = !environment("QT_GSTREAMER_PLAYBIN_AUDIOSINK").empty() || soundOutputPresent();
    // Keeps the clock as a sound device would, so a clip lasts as long as its sound.
    if (!sound)
        ::setenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakeaudiosink", 1);
    soundPlays = sound;
    return sound;
}

bool mediaSoundPlays()
{
    return soundPlays.load();
}

} // namespace tavrel::platform
