#pragma once
// The applet's media sources pass the sandbox's URL policy wherever they were set. Qt hands a
// source set from JavaScript (MediaPlayer.source, a Playlist's items) to GStreamer without
// asking the engine's URL interceptor, and a "gst-pipeline:" source to GStreamer's pipeline
// parser, which builds whatever elements it names (files written, programs started). Every
// source element GStreamer makes comes from gst_element_make_from_uri, and every pipeline from
// the gst_parse_* calls: this program defines them itself (exported, so the libraries' calls
// land here), lets through only files in the applet's folder and the streams Qt makes for qrc:
// resources, and refuses every pipeline description.

#include <QString>

#include <functional>

namespace tavrel::mediaguard {

// `folder`: the applet's folder as this process sees it; `refused` gets a text for each refused
// source (any thread, also GStreamer's own).
void install(const QString& folder, std::function<void(const QString& what)> refused);

// Whether a source URI passes (for tests of the policy itself).
bool allowed(const char* uri);

} // namespace tavrel::mediaguard
