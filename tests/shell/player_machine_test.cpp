// The media player's machine against a page that does what it asks as the player page does and
// answers each load as a seeded dice says: a picture, a failure, an end, nothing at all, late or
// twice (TAV_PLAYER_SEED picks another dice). After every step the machine has a way out armed (or waits for the operator), and what
// the page would show is what the player reports.
#include "foundation/settings_model.h"
#include "shell/objects/player_machine.h"
#include "shell/objects/player_shunt.h"
#include "shell/objects/shunts.h"
#include "tests/support/input_settings_guard.h"
#include "tests/support/quick_items.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <unistd.h>

using namespace tavrel;

namespace {

// The two layers as the player page holds them.
class FakePage : public QObject {
public:
    // A layer records which path, kind and load ticket it holds, and whether that load has given a
    // picture.
    struct Layer {
        QString path;
        QString kind;
        int ticket = 0;
        bool picture = false;
        bool answered = false;
    };
    // A load still awaiting its answer: the layer and ticket it went to.
    struct Load {
        int layer;
        int ticket;
    };

    explicit FakePage(PlayerMachine& machine)
    {
        // A load replaces the layer whole, so picture starts false until an answer sets it. Each
        // ticket is also kept so late answers can reuse it.
        connect(&machine, &PlayerMachine::loadLayer, this, [this](int l, const QUrl& url, const QString& kind, int t) {
            layers[l] = {url.toLocalFile(), kind, t, false, false};
            loads.push_back({l, t});
            tickets.push_back(t);
        });
        connect(&machine, &PlayerMachine::clearLayer, this, [this](int l) { layers[l] = {}; });
        // A transition puts the incoming layer on top at once and records its ticket. A settle
        // ends it, leaves layer s on top and empties the other layer.
        connect(&machine, &PlayerMachine::startTransition, this, [this](int in, int, const QString&, int, int t) {
            transition = t;
            shown = in;
            tickets.push_back(t);
        });
        connect(&machine, &PlayerMachine::settleLayers, this, [this](int s) {
            transition = 0;
            shown = s;
            layers[1 - s] = {};
        });
    }

    Layer layers[2];
    int shown = -1;      // the layer on top
    int transition = 0;  // the running transition's ticket
    std::vector<Load> loads;
    std::vector<int> tickets; // every ticket handed out
};

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// The folder `dir` with a.png and b.png, played from the start.
void playTwoPictures(const QTemporaryDir& dir)
{
    // Sets the folder, player mode 1, modulo 0 and autoplay, so start() issues the first load at
    // once.
    ASSERT_TRUE(dir.isValid());
    touch(dir.path() + "/a.png");
    touch(dir.path() + "/b.png");
    controllerSettings().global.mediaFolder = dir.path().toStdString();
    InputShunt::setMediaPlayerMode(1);
    InputShunt::setMediaModulo(0);
    InputShunt::setMediaAutoPlay(true);
}

void runEvents(int ms)
{
    // Keeps the event loop turning for at least ms milliseconds so that machine timers due in that
    // span fire. Each round handles pending events for up to 10 ms, and the do-while runs once
    // even when ms is 0.
    QElapsedTimer clock;
    clock.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    while (clock.elapsed() < ms);
}

} // namespace

TEST(PlayerMachine, EveryStateHasItsWayOutAndThePageShowsWhatThePlayerReports)
{
    test::InputSettingsGuard saved;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    // Four playable files plus a fallback picture. e-missing.png is a dangling link and "empty" is
    // a folder with nothing in it, giving loads that fail and lists with nothing to play.
    for (const char* name : {"a.png", "b.png", "c.mp4", "d.mp4", "fallback.png"})
        touch(d + "/" + name);
    ASSERT_EQ(::symlink((d + "/gone").toLocal8Bit().constData(), (d + "/e-missing.png").toLocal8Bit().constData()), 0);
    QDir().mkpath(d + "/empty");
    controllerSettings().global.mediaFolder = d.toStdString();
    controllerSettings().media.fallback = (d + "/fallback.png").toStdString();
    InputShunt::setMediaPlayerMode(1);
    // Short dwell and transition times, so timers fall due within the walk's waits of up to 199
    // ms.
    InputShunt::setMediaDwell(0.5f);
    InputShunt::setMediaDwellMultiplier(1);
    InputShunt::setMediaModulo(0);
    InputShunt::setMediaTransitionTime(0.3f);
    InputShunt::setAllowedTransitions("fade slide cut");
    InputShunt::setMediaAutoPlay(true);

    PlayerMachine machine;
    FakePage page(machine);
    PlayerShunt& player = PlayerShunt::instance();
    machine.start();

    // The seed defaults to 7; setting TAV_PLAYER_SEED to the same number replays a failing walk
    // step for step.
    unsigned seed = 7;
    if (const char* chosen = std::getenv("TAV_PLAYER_SEED"))
        seed = static_cast<unsigned>(std::strtoul(chosen, nullptr, 10));
    std::mt19937 random(seed);
    // pick(n) gives 0 to n-1.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // how 0 to 2 reports ready, 3 a failure, 4 an end, and anything higher no answer. The picture
    // is marked only if the layer still holds that ticket, so a stale ready leaves the page
    // unchanged while the machine is still told.
    auto answer = [&](const FakePage::Load& load, int how) {
        FakePage::Layer& l = page.layers[load.layer];
        const bool current = l.ticket == load.ticket;
        switch (how) {
        case 0:
        case 1:
        case 2:
            if (current)
                l.picture = true;
            machine.layerReady(load.layer, load.ticket);
            break;
        case 3:
            machine.layerFailed(load.layer, load.ticket, "broken");
            break;
        case 4:
            machine.layerEnded(load.layer, load.ticket);
            break;
        default:
            break; // never answers: the load deadline has to
        }
    };

    QStringList steps;
    std::set<int> visited;
    for (int step = 0; step < 1000; ++step) {
        QString what;
        // Draws 12 and 13 fall to the default wait, so two of every fourteen steps let timers run.
        switch (pick(14)) {
        case 0:
            what = "next";
            machine.next();
            break;
        case 1:
            what = "play";
            machine.play();
            break;
        case 2:
            what = "pause";
            machine.pause();
            break;
        case 3: {
            const int choice = pick(4);
            what = QStringLiteral("list %1").arg(choice);
            // Choice 0 plays the folder in mode 1. Choices 1 to 3 use mode 0 with playlist text: a
            // picture's path, a json file that is never written, or nothing. Choice 3 also points
            // the folder at the empty one.
            InputShunt::setMediaPlayerMode(choice == 0 ? 1 : 0);
            InputShunt::setMediaPlaylistText(choice == 1   ? d + "/a.png"
                                             : choice == 2 ? d + "/broken.json"
                                                           : QString());
            controllerSettings().global.mediaFolder = (choice == 3 ? d + "/empty" : d).toStdString();
            machine.listChanged();
            break;
        }
        case 4:
            what = "fallback";
            // One draw in three picks a fallback file that does not exist.
            InputShunt::setFallbackMedia(pick(3) == 0 ? d + "/none.png" : d + "/fallback.png");
            break;
        case 5:
        case 6:
        case 7:
        case 8: {
            // The newest load, answered (or not) as the dice says.
            if (page.loads.empty())
                break;
            // The newest load is popped, so it is answered here at most once; older loads stay for
            // later draws.
            const FakePage::Load load = page.loads.back();
            page.loads.pop_back();
            const int how = pick(6);
            what = QStringLiteral("answer %1 with %2").arg(load.ticket).arg(how);
            answer(load, how);
            break;
        }
        case 9: {
            // An old load's late answer.
            if (page.tickets.empty())
                break;
            // Any ticket ever issued, sent to either layer at random, so it may match nothing
            // current. pick(5) means a late answer always says something.
            const int ticket = page.tickets[pick(static_cast<int>(page.tickets.size()))];
            const int layer = pick(2);
            what = QStringLiteral("late %1 on %2").arg(ticket).arg(layer);
            answer({layer, ticket}, pick(5));
            break;
        }
        case 10:
            what = "transition done";
            // One time in three this sends the first ticket ever issued, usually stale. Otherwise
            // it sends the running transition's ticket, which is 0 when none runs.
            machine.transitionDone(pick(3) == 0 && !page.tickets.empty() ? page.tickets.front() : page.transition);
            break;
        case 11:
            // The video on show ends.
            if (page.shown >= 0 && page.layers[page.shown].kind == "video") {
                what = "ended";
                machine.layerEnded(page.shown, page.layers[page.shown].ticket);
            }
            break;
        default: {
            const int ms = pick(200);
            what = QStringLiteral("wait %1").arg(ms);
            runEvents(ms);
            break;
        }
        }
        // Lets queued signals reach the page before the checks below read it.
        QCoreApplication::processEvents();
        steps << what;
        // Keeps the last twelve steps for the failure message.
        if (steps.size() > 12)
            steps.removeFirst();
        const auto trail = [&] {
            return "state " + std::to_string(machine.state()) + " after " + steps.join(", ").toStdString();
        };

        ASSERT_TRUE(machine.wayOutArmed()) << trail();
        const int state = machine.state();
        visited.insert(state);
        // In these three states the top layer must have given a picture and hold the path the
        // player reports. A transition runs exactly in Changing, and outside Changing, Fallback
        // holds exactly when the player's kind is "fallback".
        if (state == PlayerMachine::Showing || state == PlayerMachine::Fallback || state == PlayerMachine::Changing) {
            ASSERT_GE(page.shown, 0) << trail();
            const FakePage::Layer& on = page.layers[page.shown];
            EXPECT_TRUE(on.picture) << trail();
            EXPECT_EQ(on.path, player.current()) << trail();
            EXPECT_EQ(state == PlayerMachine::Changing, page.transition != 0) << trail();
            if (state != PlayerMachine::Changing) {
                EXPECT_EQ(state == PlayerMachine::Fallback, player.kind() == "fallback") << trail();
            }
        } else if (state == PlayerMachine::Waiting) {
            // Waiting means both layers are empty and the player reports nothing current.
            EXPECT_TRUE(page.layers[0].path.isEmpty() && page.layers[1].path.isEmpty()) << trail();
            EXPECT_TRUE(player.current().isEmpty()) << trail();
        } else if (state == PlayerMachine::Loading && page.shown >= 0 && !player.current().isEmpty()) {
            EXPECT_EQ(page.layers[page.shown].path, player.current()) << trail();
        }
        // Stops at the first failure, so the trail ends at the step that caused it.
        if (testing::Test::HasFailure())
            return;
    }
    // The walk went through every state but the one before the first Play.
    EXPECT_EQ(visited, (std::set<int>{PlayerMachine::Loading, PlayerMachine::Changing, PlayerMachine::Showing,
                                      PlayerMachine::Fallback, PlayerMachine::Waiting}));
}

// An item that never gives a picture is given up after the load deadline; the next one plays.
TEST(PlayerMachine, AnItemThatNeverShowsAPictureIsGivenUp)
{
    test::InputSettingsGuard saved;
    QTemporaryDir dir;
    playTwoPictures(dir);
    // A long dwell and a zero transition leave the load deadline as the only timer that can move
    // on from a.png.
    InputShunt::setMediaDwell(10);
    InputShunt::setMediaTransitionTime(0);

    PlayerMachine machine;
    FakePage page(machine);
    machine.start();
    ASSERT_EQ(page.loads.size(), 1u);
    EXPECT_EQ(machine.state(), PlayerMachine::Loading);
    EXPECT_TRUE(machine.wayOutArmed());
    // a.png never answers.
    QElapsedTimer clock;
    clock.start();
    // Waits for the second load, for at most kLoadMs plus 10 s, handling events in 50 ms slices.
    while (page.loads.size() < 2 && clock.elapsed() < PlayerMachine::kLoadMs + 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(page.loads.size(), 2u);
    // The second load must not come much before the deadline; one second of slack is allowed.
    EXPECT_GE(clock.elapsed(), PlayerMachine::kLoadMs - 1000);
    EXPECT_TRUE(page.layers[page.loads[1].layer].path.endsWith("/b.png"));
    page.layers[page.loads[1].layer].picture = true;
    machine.layerReady(page.loads[1].layer, page.loads[1].ticket);
    EXPECT_EQ(machine.state(), PlayerMachine::Showing);
    EXPECT_TRUE(PlayerShunt::instance().current().endsWith("/b.png"));
}

// Timings a script stored as anything at all (no number, endless) still give working timers: the
// picture changes, cut, and moves on.
TEST(PlayerMachine, TimingsThatAreNoNumbersStillMoveItOn)
{
    test::InputSettingsGuard saved;
    QTemporaryDir dir;
    playTwoPictures(dir);
    MediaPlayerSettings& media = controllerSettings().media;
    // A NaN dwell, an infinite multiplier and a NaN transition time.
    media.dwell = std::numeric_limits<float>::quiet_NaN();
    media.multiplier = std::numeric_limits<float>::infinity();
    media.transition = std::numeric_limits<float>::quiet_NaN();

    PlayerMachine machine;
    FakePage page(machine);
    machine.start();
    for (int n = 1; n <= 3; ++n) {
        // Each following load must come from the machine's own timers within 5 s. Each ready goes
        // straight to Showing, as a cut would.
        ASSERT_TRUE(test::processUntil([&] { return page.loads.size() == static_cast<std::size_t>(n); }, 5000)) << n;
        const FakePage::Load load = page.loads.back();
        page.layers[load.layer].picture = true;
        machine.layerReady(load.layer, load.ticket);
        EXPECT_EQ(machine.state(), PlayerMachine::Showing) << "a cut";
        EXPECT_TRUE(machine.wayOutArmed());
    }
}
