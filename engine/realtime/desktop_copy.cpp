/*
 * Copies one section's rectangle of the desktop capture's current picture into the section's write
 * buffer. The rectangle starts at the picture's scrape origin plus the section's offset on its
 * screen. Whenever the copy is not made, the capture frame is released.
 */
#include "engine/realtime/engine.h"
#include "engine/sources/desktop_capture.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"

namespace tavrel {

bool Engine::copyDesktopRegion(const ScreenSection& section, const FrameInfo& fi, SectionBuffer& writeBuffer,
                               const GammaTable& gammaTable, const ColourBytes& colourBytes)
{
    DuplicationCapture* capture = desktopCapture.get();
    if (!capture)
        return false;
    DuplicationCapture::Picture picture;
    if (!capture->currentPicture(picture))
        return false;
    // A section whose screen no longer exists gives false, which also releases the frame.
    const std::shared_ptr<Screen> screen = section.screenLink.lock();
    bool ok = false;
    if (screen) {
        const BgraImage image{picture.base, picture.pitchBytes, picture.width, picture.height};
        ok = SectionCopier::copyRegion(*screen, fi, writeBuffer, image, picture.scrapeX + section.screenOffsetX(),
                                       picture.scrapeY + section.screenOffsetY(), gammaTable, colourBytes);
    }
    if (!ok)
        capture->releaseFrame(); // the next capture starts clean
    return ok;
}

} // namespace tavrel
