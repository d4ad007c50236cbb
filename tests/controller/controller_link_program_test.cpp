// The real program and its shared-memory link, seen as the daemon sees it (the status block read
// from Python, the daemon's queue), and its window closed by a window manager's request: hidden
// to a tray host under Xvfb, or closed for good where there is none.
#include "platform/process.h"
#include "platform/shared_link.h"
#include "tests/support/controller_process.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>

using namespace tavrel;
using namespace tavrel::test;
using platform::ScriptSegment;
using platform::SharedStatusBlock;

namespace {

std::string runPython(const std::string& script, const std::string& argument)
{
    platform::SpawnOptions options;
    options.captureOutput = true;
    auto process = platform::ProcessHandle::start({"/usr/bin/python3", "-c", script, argument}, options);
    std::string output;
    process.readOutput(output, 30000);
    process.waitForExit(30000);
    return output;
}

// A client of the test's X server that finds the controller's top-level window and asks it to
// close as a window manager would.
class XClient {
public:
    explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~XClient()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    bool connected() const { return display_ != nullptr; }

    bool trayHostRunning()
    {
        return XGetSelectionOwner(display_, XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False)) != None;
    }

    // The top-level window of that name; 0 when there is none.
    Window find(const char* name)
    {
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display_, root, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                char* title = nullptr;
                if (XFetchName(display_, children[i], &title) && title) {
                    if (std::string(title) == name)
                        found = children[i];
                    XFree(title);
                }
            }
            XFree(children);
        }
        return found;
    }

    bool mapped(Window window)
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
    }

    void askToClose(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    Display* display_;
};

// trayer on the test's display, ended with the test case.
struct TrayHost {
    platform::ProcessHandle process;
    // Until it owns the display's tray selection.
    ::testing::AssertionResult start(const std::string& display, XClient& client)
    {
        platform::SpawnOptions options;
        options.replaceEnvironment = true;
        options.environment = platform::currentEnvironment();
        options.environment.push_back("DISPLAY=" + display);
        process = platform::ProcessHandle::start({"/usr/bin/trayer"}, options);
        if (!process.valid())
            return ::testing::AssertionFailure() << "trayer (scripts/install-deps) is missing";
        if (!waitFor([&] { return client.trayHostRunning(); }, 30))
            return ::testing::AssertionFailure() << "trayer took no tray selection";
        return ::testing::AssertionSuccess();
    }
    ~TrayHost()
    {
        if (process.valid()) {
            process.sendSignal(SIGTERM);
            process.waitForExit(10000);
        }
    }
};

// An X server for one case, a client of it and a place for a tray host on it.
struct TrayDisplay {
    XvfbServer x{640, 480};
    XClient client{x.display()};
    TrayHost trayer;
};

TEST(ControllerLink, TheDaemonSeesTheHeartbeatAndGetsTheMonitorCommand)
{
    ControllerProcess tavrel;
    const std::string blockName = std::string(platform::statusBlockBaseName) + "." + tavrel.shmSuffix();
    const std::string segmentName = std::string(platform::scriptSegmentBaseName) + "." + tavrel.shmSuffix();
    {
        // A daemon that runs already.
        auto block = SharedStatusBlock::openOrCreate(blockName);
        block->setByte(SharedStatusBlock::DaemonPresent, 1);
        block->setWord(SharedStatusBlock::DaemonMagic, SharedStatusBlock::daemonMagicValue);
        block->setWord(SharedStatusBlock::DaemonVersion, SharedStatusBlock::versionValue);
    }
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();

    std::string command;
    EXPECT_TRUE(waitFor(
        [&] {
            try {
                return ScriptSegment::openExisting(segmentName)->pop(ScriptSegment::Queue::Daemon, command);
            } catch (const std::exception&) {
                return false;
            }
        },
        60))
        << tavrel.output();
    EXPECT_EQ(command, " { \"command\" : \"monitor\" }");

    const std::string script =
        "import mmap, struct, sys, time\n"
        "def read():\n"
        "    with open('/dev/shm/' + sys.argv[1], 'rb') as f:\n"
        "        return mmap.mmap(f.fileno(), 48, access=mmap.ACCESS_READ)[:]\n"
        "a = read()\n"
        "time.sleep(1.5)\n"
        "b = read()\n"
        "w = lambda m, o: struct.unpack_from('<I', m, o)[0]\n"
        "print(w(b, 12) > w(a, 12), hex(w(b, 24)), hex(w(b, 40)), b[30], hex(w(b, 32)), hex(w(b, 44)))\n";
    EXPECT_EQ(runPython(script, blockName), "True 0xdeadf00e 0x10615 1 0xdeadf00d 0x10615\n");

    // The daemon is there and not ending it, yet a SIGTERM closes without the question.
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
    EXPECT_EQ(tavrel.output().find("Close or Restart?"), std::string::npos) << tavrel.output();
}

TEST(ControllerLink, ClosingHidesToATrayHostOnlyWhenOneIsThere)
{
    struct Case {
        const char* name;
        bool trayHost;
        bool noTrayOption;
        bool hides;
    } cases[] = {
        {"tray host", true, false, true},
        {"no tray host", false, false, false},
        {"no_tray", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayDisplay screen;
        if (!screen.x.running())
            GTEST_SKIP() << screen.x.failure();
        ASSERT_TRUE(screen.client.connected());
        if (c.trayHost) {
            ASSERT_TRUE(screen.trayer.start(screen.x.display(), screen.client));
        }
        XvfbServer& x = screen.x;
        XClient& client = screen.client;

        ControllerOptions options;
        options.display = x.display();
        options.settings = "{\"version\": 67093, \"global\": {\"useLogging\": true, \"minimizeToTray\": true}, "
                           "\"adapters\": []}\n";
        if (c.noTrayOption)
            options.arguments = {"--no_tray"};
        ControllerProcess tavrel(options);
        ASSERT_TRUE(tavrel.start()) << tavrel.failure();
        ASSERT_TRUE(tavrel.waitForLog("CMD: ")) << tavrel.output();
        Window window = 0;
        ASSERT_TRUE(waitFor([&] { return (window = client.find("Tavrel 1.6.21")) && client.mapped(window); }, 60))
            << tavrel.output();

        client.askToClose(window);
        if (!c.hides) {
            EXPECT_EQ(tavrel.waitForExit(60), 0) << tavrel.output();
            continue;
        }
        EXPECT_TRUE(waitFor([&] { return !client.mapped(window); }, 30));
        EXPECT_TRUE(tavrel.running());
        auto block =
            SharedStatusBlock::openOrCreate(std::string(platform::statusBlockBaseName) + "." + tavrel.shmSuffix());
        const std::uint32_t before = block->word(SharedStatusBlock::HeartbeatCounter);
        EXPECT_TRUE(waitFor([&] { return block->word(SharedStatusBlock::HeartbeatCounter) - before >= 10; }, 30))
            << "the hidden controller's heartbeat goes on";
        EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
    }
}

// Started minimized, the window closes to the tray once the settings allow it and a tray host
// is there; elsewhere it stays as it is and the program runs on.
TEST(ControllerLink, StartedMinimizedTheWindowClosesToATrayHostAndOtherwiseRunsOnRatherThanEnding)
{
    struct Case {
        const char* name;
        bool trayHost;
        bool minimizeToTray;
        bool hides;
    } cases[] = {
        {"tray host", true, true, true},
        {"no tray host", false, true, false},
        {"minimizeToTray off", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayDisplay screen;
        if (!screen.x.running())
            GTEST_SKIP() << screen.x.failure();
        ASSERT_TRUE(screen.client.connected());
        if (c.trayHost) {
            ASSERT_TRUE(screen.trayer.start(screen.x.display(), screen.client));
        }
        XvfbServer& x = screen.x;
        XClient& client = screen.client;

        ControllerOptions options;
        options.display = x.display();
        options.settings = std::string("{\"version\": 67093, \"global\": {\"useLogging\": true, \"minimizeToTray\": ") +
                           (c.minimizeToTray ? "true" : "false") + "}, \"adapters\": []}\n";
        options.arguments = {"--minimized"};
        ControllerProcess tavrel(options);
        ASSERT_TRUE(tavrel.start()) << tavrel.failure();
        ASSERT_TRUE(tavrel.waitForLog("CMD: ")) << tavrel.output();
        Window window = 0;
        ASSERT_TRUE(waitFor([&] { return (window = client.find("Tavrel 1.6.21")) != 0; }, 60)) << tavrel.output();
        if (c.hides) {
            EXPECT_TRUE(waitFor([&] { return !client.mapped(window); }, 30));
        } else {
            // Without a window manager a minimized window stays on the screen.
            EXPECT_TRUE(waitFor([&] { return client.mapped(window); }, 30));
            // The end of the set-up, which the queued close follows in the same tick.
            EXPECT_TRUE(tavrel.waitForLog("No Adapters set up for enumeration...")) << tavrel.log();
            QThread::msleep(500);
            EXPECT_TRUE(client.mapped(window));
        }
        EXPECT_TRUE(tavrel.running());
        EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
    }
}


// The refusal of a second copy is a message box wherever a display can show one, also for a copy
// started without windows; the first copy runs on.
TEST(ControllerLink, ASecondCopyOnADisplayShowsItsRefusalInABoxAlsoWithoutWindows)
{
    TrayDisplay screen;
    if (!screen.x.running())
        GTEST_SKIP() << screen.x.failure();
    ASSERT_TRUE(screen.client.connected());
    ControllerOptions options;
    options.display = screen.x.display();
    ControllerProcess first(options);
    ASSERT_TRUE(first.start()) << first.failure();
    ASSERT_TRUE(first.waitForLog("CMD: ")) << first.output();

    ControllerProcess second(first, {"--no_windows"});
    ASSERT_TRUE(second.start()) << second.failure();
    Window box = 0;
    EXPECT_TRUE(waitFor([&] { return (box = screen.client.find("Application running")) && screen.client.mapped(box); }, 60))
        << second.output();
    EXPECT_TRUE(second.running()) << "waits for the box to be answered";
    second.stop();
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.stop(), 0) << first.output();
}

} // namespace
