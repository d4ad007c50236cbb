/*
 * Builds the Lua module `input` and five submodules under it, binding each script name to an
 * InputSettings function. Most names get a reader and a writer under one name through value().
 * pair() does the same for two-component settings: the reader turns a float pair into a glm::vec2
 * and the writer takes two ints. A few names get only a reader or a single action.
 * registerInputModule creates the table and then calls each register step.
 */
#include "scripting/modules/input_module.h"

#include "model/input_operations.h"
#include "scripting/lua_binding.h"

#include <glm/vec2.hpp>

#include <string>
#include <utility>

namespace tavrel {

namespace {

// Keeps the order, with first as x and second as y; for example {1920.f, 1080.f} gives vec2(1920,
// 1080).
glm::vec2 vec(std::pair<float, float> pair)
{
    return glm::vec2(pair.first, pair.second);
}

// `name` read without arguments and written with the setter's arguments.
template <class Get, class Set>
void value(const lua::Module& m, const char* name, Get get, Set set)
{
    // def returns the module, so the reader and then the writer are registered on the same table
    // under the same name.
    m.def(name, get).def(name, set);
}

// Like value(), but for two-component settings. The reader is a lambda that converts the returned
// float pair with vec(), and the writer must take two ints. A script calling pos(10, 20) therefore
// reaches setScrapeOffset(10, 20).
template <class Get>
void pair(const lua::Module& m, const char* name, Get get, void (*set)(int, int))
{
    // get is captured by value, so the lambda does not depend on pair's parameters after pair
    // returns.
    m.def(name, [get] { return vec(get()); }).def(name, set);
}

// Several script names differ from their settings functions: fixedCapture binds scrapeResize and
// destinationSize binds destination.
void registerScrape(const lua::Module& input)
{
    const lua::Module m = input.module("scrape");
    pair(m, "pos", &InputSettings::scrapeOffset, &InputSettings::setScrapeOffset);
    value(m, "method", &InputSettings::scrapeMethod, &InputSettings::setScrapeMethod);
    value(m, "frameRate", &InputSettings::frameRate, &InputSettings::setFrameRate);
    value(m, "fixedCapture", &InputSettings::scrapeResize, &InputSettings::setScrapeResize);
    pair(m, "captureSize", &InputSettings::scrapeSize, &InputSettings::setScrapeSize);
    pair(m, "destinationSize", &InputSettings::destination, &InputSettings::setDestination);
    value(m, "showRegions", &InputSettings::showRegions, &InputSettings::setShowRegions);
    value(m, "mouseDrag", &InputSettings::mouseDrag, &InputSettings::setMouseDrag);
}

// available has only a reader. useScreenGeometry binds the useScreenOffsets pair, and
// deinterlaceMethod binds deinterlacedMethod.
void registerCapture(const lua::Module& input)
{
    const lua::Module m = input.module("capture");
    m.def("available", &InputSettings::captureAvailable);
    value(m, "use", &InputSettings::useCapture, &InputSettings::setUseCapture);
    value(m, "useScreenGeometry", &InputSettings::useScreenOffsets, &InputSettings::setUseScreenOffsets);
    value(m, "format", &InputSettings::captureFormat, &InputSettings::setCaptureFormat);
    value(m, "input", &InputSettings::captureInput, &InputSettings::setCaptureInput);
    value(m, "resizeMethod", &InputSettings::captureResize, &InputSettings::setCaptureResize);
    pair(m, "size", &InputSettings::captureSize, &InputSettings::setCaptureSize);
    pair(m, "offset", &InputSettings::captureOffset, &InputSettings::setCaptureOffset);
    value(m, "deinterlaceMethod", &InputSettings::deinterlacedMethod, &InputSettings::setDeinterlacedMethod);
    value(m, "previewWindow", &InputSettings::previewWindow, &InputSettings::setPreviewWindow);
}

// width, height and internal are registered with a reader only, bound to mediaSizeX, mediaSizeY
// and rendererInternal.
void registerRenderer(const lua::Module& input)
{
    const lua::Module m = input.module("renderer");
    value(m, "use", &InputSettings::useRenderer, &InputSettings::setUseRenderer);
    value(m, "renderer", &InputSettings::renderer, &InputSettings::setRenderer);
    value(m, "sizeMethod", &InputSettings::rendererSizeMethod, &InputSettings::setRendererSizeMethod);
    pair(m, "size", &InputSettings::rendererSize, &InputSettings::setRendererSize);
    m.def("width", &InputSettings::mediaSizeX);
    m.def("height", &InputSettings::mediaSizeY);
    m.def("internal", &InputSettings::rendererInternal);
}

// Every media name has both a reader and a writer. The on... names bind their own onMedia
// functions, separate from dwell, transition and playlist.
void registerMedia(const lua::Module& input)
{
    const lua::Module m = input.module("media");
    value(m, "mode", &InputSettings::mediaPlayerMode, &InputSettings::setMediaPlayerMode);
    value(m, "playlist", &InputSettings::mediaPlaylist, &InputSettings::setMediaPlaylist);
    value(m, "dwell", &InputSettings::mediaDwell, &InputSettings::setMediaDwell);
    value(m, "multiplier", &InputSettings::mediaDwellMultiplier, &InputSettings::setMediaDwellMultiplier);
    value(m, "modulo", &InputSettings::mediaModulo, &InputSettings::setMediaModulo);
    value(m, "aspect", &InputSettings::mediaAspect, &InputSettings::setMediaAspect);
    value(m, "transition", &InputSettings::mediaTransitionTime, &InputSettings::setMediaTransitionTime);
    value(m, "onDwell", &InputSettings::onMediaDwell, &InputSettings::setOnMediaDwell);
    value(m, "onTransition", &InputSettings::onMediaTransitionTime, &InputSettings::setOnMediaTransitionTime);
    value(m, "onTransitionType", &InputSettings::onMediaTransitionType, &InputSettings::setOnMediaTransitionType);
    value(m, "onPlaylist", &InputSettings::onMediaPlaylist, &InputSettings::setOnMediaPlaylist);
    value(m, "hue", &InputSettings::mediaHue, &InputSettings::setMediaHue);
    value(m, "saturation", &InputSettings::mediaSaturation, &InputSettings::setMediaSaturation);
    value(m, "brightness", &InputSettings::mediaBrightness, &InputSettings::setMediaBrightness);
    value(m, "contrast", &InputSettings::mediaContrast, &InputSettings::setMediaContrast);
}

// list and attach are single functions with no paired setter, and windowFound only reads.
void registerWindow(const lua::Module& input)
{
    const lua::Module m = input.module("window");
    value(m, "use", &InputSettings::useWindowCapture, &InputSettings::setUseWindowCapture);
    m.def("list", &InputSettings::listWindows);
    m.def("attach", &InputSettings::attachWindow);
    value(m, "surfaceCapture", &InputSettings::surfaceCapture, &InputSettings::setSurfaceCapture);
    // Binds the same reader and writer as surfaceCapture, so both names read and change one
    // setting.
    value(m, "frontSurfaceCapture", &InputSettings::surfaceCapture, &InputSettings::setSurfaceCapture);
    m.def("windowFound", &InputSettings::windowFound);
    value(m, "windowTitle", &InputSettings::windowTitle, &InputSettings::setWindowTitle);
    value(m, "windowClass", &InputSettings::windowClass, &InputSettings::setWindowClass);
    value(m, "windowExe", &InputSettings::windowExe, &InputSettings::setWindowExe);
    value(m, "windowMatch", &InputSettings::windowMatch, &InputSettings::setWindowMatch);
    value(m, "windowSizeMethod", &InputSettings::windowSizeMethod, &InputSettings::setWindowSizeMethod);
    // The screen and size setters go by names of their own, so the plain names only read.
    m.def("windowScreen", &InputSettings::windowScreen).def("setWindowScreen", &InputSettings::setWindowScreen);
    m.def("windowSizeX", &InputSettings::windowSizeX).def("setWindowSizeX", &InputSettings::setWindowSizeX);
    m.def("windowSizeY", &InputSettings::windowSizeY).def("setWindowSizeY", &InputSettings::setWindowSizeY);
}

} // namespace

// player sits directly on the top-level table and only reads playerName. Each submodule is then
// built from this same `input` module, in the order scrape, capture, renderer, media, window.
void registerInputModule(lua_State* L)
{
    const lua::Module input(L, "input");
    input.def("player", &InputSettings::playerName);
    registerScrape(input);
    registerCapture(input);
    registerRenderer(input);
    registerMedia(input);
    registerWindow(input);
}

} // namespace tavrel
