// The pages' two palettes (light and dark), one table for the controller, the daemon and the
// remote-control program, whose pages share the same controls.
#pragma once

namespace tavrel {

struct PaletteEntry {
    const char* key;
    const char* light;
    const char* dark;
};

// In the order the entries are inserted. The light palette repeats shade0/shade1 and
// light2/light3 where the dark one steps evenly: the pages were drawn with these values.
inline constexpr PaletteEntry kPalette[] = {
    {"background", "qrc:///resource/light_escher.png", "qrc:///resource/dark_escher.png"},
    {"toolbar", "qrc:///resource/light_dotted.png", "qrc:///resource/dark_dotted.png"},
    {"captionColor", "#000000", "#ffffff"},
    {"textLightColor", "#333333", "#cccccc"},
    {"textMediumColor", "#555555", "#aaaaaa"},
    {"textDisabledColor", "#888888", "#888888"},
    {"backgroundColor", "#aaaaaa", "#555555"},
    {"darkColor", "#cccccc", "#333333"},
    {"darkerColor", "#dddddd", "#222222"},
    {"darkestColor", "#ffffff", "#000000"},
    {"shade7Color", "#dd000000", "#ddffffff"},
    {"shade6Color", "#bb000000", "#bbffffff"},
    {"shade5Color", "#99000000", "#99ffffff"},
    {"shade4Color", "#77000000", "#77ffffff"},
    {"shade3Color", "#55000000", "#55ffffff"},
    {"shade2Color", "#33000000", "#33ffffff"},
    {"shade1Color", "#11000000", "#11ffffff"},
    {"shade0Color", "#11000000", "#00FFFFFF"},
    {"light7Color", "#ddffffff", "#dd000000"},
    {"light6Color", "#bbffffff", "#bb000000"},
    {"light5Color", "#99ffffff", "#99000000"},
    {"light4Color", "#77ffffff", "#77000000"},
    {"light3Color", "#55ffffff", "#55000000"},
    {"light2Color", "#55ffffff", "#33000000"},
    {"light1Color", "#33ffffff", "#11000000"},
    {"light0Color", "#00ffffff", "#00000000"},
    {"comboColor", "#aaaaaaaa", "#aa555555"},
    {"fillColor", "#15ffffff", "#15000000"},
    {"fillLightColor", "#11ffffff", "#11000000"},
    {"highliteColor", "#15000000", "#15ffffff"},
    {"highliteLightColor", "#11000000", "#11ffffff"},
    {"menuColor", "#C7cad0", "#141518"},
    {"deepColor", "#ebebeb", "#121212"},
    {"deepRedColor", "#ebe9e9", "#161212"},
    {"deepBlueColor", "#d2d2dE", "#1b1d21"},
    {"lightBlue", "#297785", "#328e9f"},
    {"lightGreen", "#118811", "#55cc55"},
    {"tavBlue", "#238DD9", "#165a8b"},
    {"tavOrange", "#C9561C", "#bc501b"},
    {"tavRed", "#C91C1C", "#bc1b1b"},
    {"tavGreen", "#355C1C", "#53902c"},
    {"tavYellow", "#665500", "#f2d600"},
    {"gaugeRed", "#802634", "#ff4c66"},
    {"linkColor", "#238DD9", "#636FA2"},
};

} // namespace tavrel
