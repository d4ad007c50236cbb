// The queueing thread: once per displayed frame it copies the desktop, capture-card and window
// frames into the sections' slots, takes every published picture into use, builds all tile
// packets, steps the packet ring and feeds proof of play.

#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/engine_threads.h"
#include "engine/realtime/engine_timing_stats.h"
#include "engine/realtime/frame_timing.h"
#include "engine/realtime/packet_builders.h"
#include "engine/realtime/proof_feed.h"
#include "engine/realtime/section_slot.h"
#include "engine/sources/black_magic.h"
#include "engine/sources/desktop_capture.h"
#include "engine/sources/input.h"
#include "engine/sources/input_list.h"
#include "engine/sources/window_capture.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "tiles/tile_def.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <shared_mutex>
#include <string>

namespace tavrel {

namespace {

// Seconds of the UTC day, to the millisecond.
double utcTimeOfDay()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm utc{};
    gmtime_r(&ts.tv_sec, &utc);
    return utc.tm_hour * 3600.0 + utc.tm_min * 60.0 + utc.tm_sec + (ts.tv_nsec / 1000000) * 0.001;
}

// The proof threshold (ms) of the live settings; the last value read while they are being saved.
std::int32_t liveProofThreshold(std::int32_t previous)
{
    ControllerSettings& live = controllerSettings();
    std::unique_lock<std::mutex> guard(live.fileMutex, std::try_to_lock);
    return guard.owns_lock() ? live.global.proofThreshold : previous;
}

// The section's part of the card's newest frame: at the section's offset plus the capture offset,
// the start clamped to the frame; what lies beyond the frame is black.
bool copyCaptureSection(const BlackMagic& card, const Screen& screen, const ScreenSection& section, const FrameInfo& fi,
                        SectionBuffer& out, const ColourBytes& colour)
{
    const Capture::frame_t& f = card.frontFrame();
    if (!f.pixels || f.width == 0 || f.height == 0)
        return false;
    const std::int32_t offX = card.useScreenOffsets ? section.screenOffsetX() : section.offsetX();
    const std::int32_t offY = card.useScreenOffsets ? section.screenOffsetY() : section.offsetY();
    const std::int32_t height = std::abs(f.height);
    const std::int32_t x = std::clamp(offX + captureOffsetX.load(std::memory_order_relaxed), 0, f.rowLength);
    const std::int32_t y = std::clamp(offY + captureOffsetY.load(std::memory_order_relaxed), 0, height);
    const BgraImage image{f.pixels, std::ptrdiff_t{f.rowLength} * 4, f.width, height};
    return SectionCopier::copyRegion(screen, fi, out, image, x, y, screen.gammaTable, colour);
}

// The section's part of the window's newest frame: its desktop offset plus the capture region's
// origin, which the frame records as where the copy starts.
bool copyWindowSection(const ScrapeSlots* frames, const Screen& screen, const ScreenSection& section,
                       const FrameInfo& fi, SectionBuffer& out, const ColourBytes& colour)
{
    const ScrapeBuffer* frame = frames ? frames->inUse.get() : nullptr; // only this thread replaces it
    if (!frame || frame->texture.empty())
        return false;
    const BgraImage image{frame->texture.data(), std::ptrdiff_t{frame->width} * 4, frame->width, frame->height};
    return SectionCopier::copyRegion(screen, fi, out, image, section.screenOffsetX() + frame->scrapeX,
                                     section.screenOffsetY() + frame->scrapeY, screen.gammaTable, colour);
}

} // namespace

bool Engine::blankingActive()
{
    return tempSections.load(std::memory_order_relaxed) || blanked.load(std::memory_order_relaxed) ||
           tempScreenSetup.load(std::memory_order_relaxed);
}

ColourBytes Engine::colourBytesFor(const FrameInfo& fi, const Screen& screen) const
{
    switch (fi.format) {
    case PixelFormat::Rgb8:
    case PixelFormat::L8:
    case PixelFormat::Yuv422:
    case PixelFormat::Yuv420:
        return {255, 255, 255};
    default:
        break;
    }
    const float b = static_cast<float>(timing.brightness.load(std::memory_order_relaxed));
    const float gains[3] = {timing.redBrightness.load(std::memory_order_relaxed) * b,
                            timing.greenBrightness.load(std::memory_order_relaxed) * b,
                            timing.blueBrightness.load(std::memory_order_relaxed) * b};
    const double own[3] = {screen.red, screen.green, screen.blue};
    ColourBytes out{};
    for (int c = 0; c < 3; ++c) {
        const long v = std::lround(static_cast<double>(gains[c]) * screen.brightness * 255.0 * own[c]);
        out[c] = static_cast<std::uint8_t>(std::clamp(v, 0L, 255L));
    }
    return out;
}

void Engine::startQueueingThread()
{
    queueingThread = std::thread([this] { queueingThreadBody(); });
}

void Engine::joinQueueingThread()
{
    queueStop = true;
    if (queueingThread.joinable())
        queueingThread.join();
}

void Engine::queueingThreadBody()
{
    std::vector<std::shared_ptr<ScreenSection>> sections;
    std::vector<std::shared_ptr<Screen>> screens;
    try {
        nameThread("queueing", platform::ThreadPriority::Normal, 0, priorityCalls);
        FrameClock& c = *clock;
        double frameStart = c.now();
        {
            std::shared_lock<std::shared_mutex> guard(screenListLock);
            sections = SectionList;
            screens = ScreenList;
        }
        for (const auto& screen : screens) {
            screen->proof.staticCount = 0;
            screen->proof.staticDuration = 0;
        }
        const std::shared_ptr<ProofFeed> feed = proofFeed();
        std::int32_t thresholdMs = 2000;
        // The run's inputs do not change while it lasts: the first card is the one capture
        // sections show.
        std::shared_ptr<BlackMagicInput> card;
        {
            std::lock_guard<std::mutex> guard(settingsMutex);
            card = std::dynamic_pointer_cast<BlackMagicInput>(InputList::firstOfKind(settings.inputs, InputKind::Capture));
        }
        WindowCapture& windows = windowCaptureObject();

        double ref = frameStart;
        while (!queueStop.load(std::memory_order_relaxed)) {
            bool captureFlag = false;
            bool desktopFlag = false;
            bool windowFlag = false;
            // The window's frame records, looked up once a frame when a window section needs them.
            std::shared_ptr<ScrapeSlots> windowFrames;
            bool windowLooked = false;

            // A tick is due when its counter is a multiple of the frame divider.
            if (!followTick(ref, queueStop, -1))
                break;
            frameStart = c.now();
            // While the engine stops, the engine thread draws every section black: nothing is
            // copied over it, and a pause does not keep the black pictures from the tiles.
            const bool stopping = engineStop.load() || stopCountdown.load() > 0;
            if (paused.load(std::memory_order_relaxed) && !stopping)
                continue;

            for (const auto& section : sections) {
                const std::shared_ptr<Screen> screen = section->screenLink.lock();
                if (!screen || screen->input == InputKind::Pattern || blankingActive() || stopping)
                    continue;
                SectionSlot* slotPointer = slotFor(*section);
                if (!slotPointer)
                    continue;
                SectionSlot& slot = *slotPointer;
                FrameInfo fi;
                {
                    std::shared_lock<std::shared_mutex> guard(section->lock);
                    fi = section->frameInfo();
                }
                slot.write.ensure(fi);
                const ColourBytes colour = colourBytesFor(fi, *screen);
                bool ok = false;
                switch (screen->input) {
                case InputKind::Display:
                    ok = copyDesktopRegion(*section, fi, slot.write, screen->gammaTable, colour);
                    desktopFlag = ok;
                    break;
                case InputKind::Capture:
                    captureFlag = true;
                    ok = card && copyCaptureSection(*card, *screen, *section, fi, slot.write, colour);
                    break;
                case InputKind::Window:
                    if (!windowLooked) {
                        windowFrames = windows.frames();
                        windowLooked = true;
                    }
                    ok = copyWindowSection(windowFrames.get(), *screen, *section, fi, slot.write, colour);
                    windowFlag = ok;
                    if (!ok && windowFrames)
                        windowFrames->take(); // the next copy starts from the newest frame
                    break;
                default:
                    break;
                }
                if (ok)
                    publishSection(slot);
            }
            if (desktopFlag && desktopCapture)
                desktopCapture->releaseFrame();
            if (windowFlag && windowFrames)
                windowFrames->take();

            for (const auto& screen : screens) {
                screen->proof.allUnchanged = true;
                screen->proof.frameHash = 0;
                screen->proof.counters = LumaStats{};
            }
            // Picks up this frame's copies and the engine thread's pattern renders alike.
            for (const auto& slot : sectionSlots)
                takeSection(*slot);

            const bool proofing = feed && feed->enabled();
            beginPacketBuild(sections);
            buildSectionsParallel(sections, *this, proofing ? feed.get() : nullptr);
            for (const auto& section : sections) {
                if (!section->generateProofs)
                    continue;
                const std::shared_ptr<Screen> screen = section->screenLink.lock();
                if (!screen)
                    continue;
                screen->proof.allUnchanged = screen->proof.allUnchanged && section->proof.unchanged;
                screen->proof.frameHash ^= section->proof.hash;
                screen->proof.counters += section->proof.counters;
            }
            // The next frame reads the card's newest frame.
            if (captureFlag && card)
                card->takeNewestFrame();
            advancePacketIndex();
            queueFrames.fetch_add(1);

            // Proof of play: a screen whose picture stood still for the threshold is recorded
            // once per still run. Frames fed only by capture cards neither count nor reset runs.
            if (proofing && (desktopFlag || windowFlag)) {
                thresholdMs = liveProofThreshold(thresholdMs);
                const std::int32_t skips = timing.vsyncSkips.load(std::memory_order_relaxed) +
                                           extraFrameSkip.load(std::memory_order_relaxed);
                const double cycleFrame = timing.cycleFrame.load(std::memory_order_relaxed);
                const std::int32_t frames = proofRunFrames(thresholdMs, skips, cycleFrame);
                const double timeOfDay = utcTimeOfDay();
                const double now = c.now();
                for (const auto& screen : screens) {
                    ScreenProofState& p = screen->proof;
                    if (!p.allUnchanged) {
                        p.staticCount = 0;
                        p.staticDuration = 0;
                        continue;
                    }
                    if (p.staticCount == 0)
                        p.staticStart = now;
                    p.staticDuration = now - p.staticStart;
                    if (++p.staticCount != frames)
                        continue;
                    const double frameTime = timeOfDay - (skips + 1) * cycleFrame;
                    const std::string hash = feed->recordFrame(*screen, timeOfDay, frameTime);
                    if (feed->uploading())
                        feed->publishLiveHash(hash, screen->uid, liveHashStartTime(std::time(nullptr)));
                }
            }
            if (feed) {
                bool snapshot = false;
                bool proofImage = false;
                {
                    std::lock_guard<std::mutex> guard(snapshotMutex);
                    snapshot = !pendingSnapshot.expired();
                    proofImage = !pendingProofImage.expired();
                }
                if (snapshot)
                    feed->startSnapshot(*this);
                if (proofImage)
                    feed->startProofImage(*this);
            }

            queueTime.add(c.now() - frameStart);
            std::lock_guard<std::mutex> guard(timingStatsMutex());
            engineTimingStats().queueTime = queueTime.average();
        }
    } catch (const std::exception& e) {
        forceStop();
        log(std::string("Exception thrown in queue thread: ") + e.what(), LogLevel::Error);
    } catch (...) {
        forceStop();
        log("Exception thrown in queue thread...", LogLevel::Error);
    }
    log("queue thread exited...", LogLevel::Plain);
}

} // namespace tavrel
