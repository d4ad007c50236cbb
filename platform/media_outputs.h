#pragma once
// What QtMultimedia's GStreamer back end makes beside each player. By default every player it
// makes also looks for a video sink that draws into a window of its own (twice: for a widget
// and for a window), trying each such sink the registry has until one starts; on a machine
// without XVideo, a DRM device or Wayland that means a KMS sink waiting seconds for a DRM
// device that is not there, on the thread that makes the player. The player draws through its
// own surface and never uses such a sink. Its audio goes to an automatic sink that, without a
// sound device, tries every audio sink at every video start, each printing its failure.

#include <string>

namespace tavrel::platform {

// Where a sound server or a sound card would be seen.
struct SoundPlaces {
    std::string pulseServer;  // $PULSE_SERVER
    std::string runtimeDir;   // $XDG_RUNTIME_DIR: a PulseAudio or PipeWire socket in it
    std::string systemPulse = "/run/pulse/native";
    std::string cardDevices = "/proc/asound/pcm"; // one line per PCM device of every card
    std::string ossDevice = "/dev/dsp";
    static SoundPlaces fromEnvironment();
};

// True when a player's sound has somewhere to go: a sound server's socket, a sound card with a
// playback device, or an OSS device.
bool soundOutputPresent(const SoundPlaces& places = SoundPlaces::fromEnvironment());

// Tells the back end, through its environment, to make no window sink (a fake one stands in)
// and, without a sound device, to send sound to a silent sink. Variables the operator set are
// left to rule. Call first in main, before any thread runs and before the first player is
// made. Returns whether sound plays (false when it goes to the silent sink).
bool chooseMediaOutputs();

// What the last chooseMediaOutputs() returned; true before it ran.
bool mediaSoundPlays();

} // namespace tavrel::platform
