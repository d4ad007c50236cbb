#include "scripting/modules/input_module.h"

#include "scripting/lua_binding.h"
#include "shell/shunts.h"

#include <glm/vec2.hpp>

#include <string>
#include <utility>

namespace tavrel {

namespace {

glm::vec2 vec(std::pair<float, float> pair)
{
    return glm::vec2(pair.first, pair.second);
}

// `name` read without arguments and written with the setter's arguments.
template <class Get, class Set>
void value(const lua::Module& m, const char* name, Get get, Set set)
{
    m.def(name, get).def(name, set);
}

template <class Get>
void pair(const lua::Module& m, const char* name, Get get, void (*set)(int, int))
{
    m.def(name, [get] { return vec(get()); }).def(name, set);
}

void registerScrape(const lua::Module& input)
{
    const lua::Module m = input.module("scrape");
    pair(m, "pos", &InputShunt::scrapeOffset, &InputShunt::setScrapeOffset);
    value(m, "method", &InputShunt::scrapeMethod, &InputShunt::setScrapeMethod);
    value(m, "frameRate", &InputShunt::frameRate, &InputShunt::setFrameRate);
    value(m, "fixedCapture", &InputShunt::scrapeResize, &InputShunt::setScrapeResize);
    pair(m, "captureSize", &InputShunt::scrapeSize, &InputShunt::setScrapeSize);
    pair(m, "destinationSize", &InputShunt::destination, &InputShunt::setDestination);
    value(m, "showRegions", &InputShunt::showRegions, &InputShunt::setShowRegions);
    value(m, "mouseDrag", &InputShunt::mouseDrag, &InputShunt::setMouseDrag);
}

void registerCapture(const lua::Module& input)
{
    const lua::Module m = input.module("capture");
    m.def("available", &InputShunt::captureAvailable);
    value(m, "use", &InputShunt::useCapture, &InputShunt::setUseCapture);
    value(m, "useScreenGeometry", &InputShunt::useScreenOffsets, &InputShunt::setUseScreenOffsets);
    value(m, "format", &InputShunt::captureFormat, &InputShunt::setCaptureFormat);
    value(m, "input", &InputShunt::captureInput, &InputShunt::setCaptureInput);
    value(m, "resizeMethod", &InputShunt::captureResize, &InputShunt::setCaptureResize);
    pair(m, "size", &InputShunt::captureSize, &InputShunt::setCaptureSize);
    pair(m, "offset", &InputShunt::captureOffset, &InputShunt::setCaptureOffset);
    value(m, "deinterlaceMethod", &InputShunt::deinterlacedMethod, &InputShunt::setDeinterlacedMethod);
    value(m, "previewWindow", &InputShunt::previewWindow, &InputShunt::setPreviewWindow);
}

void registerRenderer(const lua::Module& input)
{
    const lua::Module m = input.module("renderer");
    value(m, "use", &InputShunt::useRenderer, &InputShunt::setUseRenderer);
    value(m, "renderer", &InputShunt::renderer, &InputShunt::setRenderer);
    value(m, "sizeMethod", &InputShunt::rendererSizeMethod, &InputShunt::setRendererSizeMethod);
    pair(m, "size", &InputShunt::rendererSize, &InputShunt::setRendererSize);
    m.def("width", &InputShunt::mediaSizeX);
    m.def("height", &InputShunt::mediaSizeY);
    m.def("internal", &InputShunt::rendererInternal);
}

void registerMedia(const lua::Module& input)
{
    const lua::Module m = input.module("media");
    value(m, "mode", &InputShunt::mediaPlayerMode, &InputShunt::setMediaPlayerMode);
    value(m, "playlist", &InputShunt::mediaPlaylist, &InputShunt::setMediaPlaylist);
    value(m, "dwell", &InputShunt::mediaDwell, &InputShunt::setMediaDwell);
    value(m, "multiplier", &InputShunt::mediaDwellMultiplier, &InputShunt::setMediaDwellMultiplier);
    value(m, "modulo", &InputShunt::mediaModulo, &InputShunt::setMediaModulo);
    value(m, "aspect", &InputShunt::mediaAspect, &InputShunt::setMediaAspect);
    value(m, "transition", &InputShunt::mediaTransitionTime, &InputShunt::setMediaTransitionTime);
    value(m, "onDwell", &InputShunt::onMediaDwell, &InputShunt::setOnMediaDwell);
    value(m, "onTransition", &InputShunt::onMediaTransitionTime, &InputShunt::setOnMediaTransitionTime);
    value(m, "onTransitionType", &InputShunt::onMediaTransitionType, &InputShunt::setOnMediaTransitionType);
    value(m, "onPlaylist", &InputShunt::onMediaPlaylist, &InputShunt::setOnMediaPlaylist);
    value(m, "hue", &InputShunt::mediaHue, &InputShunt::setMediaHue);
    value(m, "saturation", &InputShunt::mediaSaturation, &InputShunt::setMediaSaturation);
    value(m, "brightness", &InputShunt::mediaBrightness, &InputShunt::setMediaBrightness);
    value(m, "contrast", &InputShunt::mediaContrast, &InputShunt::setMediaContrast);
}

void registerWindow(const lua::Module& input)
{
    const lua::Module m = input.module("window");
    value(m, "use", &InputShunt::useWindowCapture, &InputShunt::setUseWindowCapture);
    m.def("list", &InputShunt::listWindows);
    m.def("attach", &InputShunt::attachWindow);
    value(m, "surfaceCapture", &InputShunt::surfaceCapture, &InputShunt::setSurfaceCapture);
    value(m, "frontSurfaceCapture", &InputShunt::surfaceCapture, &InputShunt::setSurfaceCapture);
    m.def("windowFound", &InputShunt::windowFound);
    value(m, "windowTitle", &InputShunt::windowTitle, &InputShunt::setWindowTitle);
    value(m, "windowClass", &InputShunt::windowClass, &InputShunt::setWindowClass);
    value(m, "windowExe", &InputShunt::windowExe, &InputShunt::setWindowExe);
    value(m, "windowMatch", &InputShunt::windowMatch, &InputShunt::setWindowMatch);
    value(m, "windowSizeMethod", &InputShunt::windowSizeMethod, &InputShunt::setWindowSizeMethod);
    // The screen and size setters go by names of their own, so the plain names only read.
    m.def("windowScreen", &InputShunt::windowScreen).def("setWindowScreen", &InputShunt::setWindowScreen);
    m.def("windowSizeX", &InputShunt::windowSizeX).def("setWindowSizeX", &InputShunt::setWindowSizeX);
    m.def("windowSizeY", &InputShunt::windowSizeY).def("setWindowSizeY", &InputShunt::setWindowSizeY);
}

} // namespace

void registerInputModule(lua_State* L)
{
    const lua::Module input(L, "input");
    input.def("player", &InputShunt::playerName);
    registerScrape(input);
    registerCapture(input);
    registerRenderer(input);
    registerMedia(input);
    registerWindow(input);
}

} // namespace tavrel
