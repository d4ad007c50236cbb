/*
 * Runs the built-in player's course as a state machine over two layers. Timers, the page's reports
 * and Play, Pause and Next all become events that post runs one at a time. Each round, rebuild
 * reads the list from the current mode's settings. advance walks the list and skips items that
 * fail their checks, and load puts the next item into the hidden layer. When that layer is ready,
 * beginChange swaps the shown layer and starts a transition, then settle and enterShown arm the
 * dwell or the stall check. When the list yields nothing, showFallback or wait take over until the
 * retry timer starts the list again.
 */
#include "shell/objects/player_machine.h"

#include "shell/objects/global_shunt.h"
#include "shell/objects/media_frame.h"
#include "shell/objects/player_shunt.h"
#include "shell/objects/settings_shunt.h"
#include "shell/objects/shunts.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tavrel {

namespace {

const QString kImage = QStringLiteral("image");
const QString kVideo = QStringLiteral("video");

// A timer's interval from settings a script may have set to anything (NaN among it).
int timerMs(double ms, int least)
{
    constexpr double kMost = 3600.0 * 100 * 1000; // the longest dwell times the largest multiplier
    // NaN and infinities give `least`, and finite values are clamped to [least, kMost]. For
    // example, timerMs(200, 500) gives 500 and timerMs(1e12, 500) gives 360000000, which also
    // keeps the cast to int in range.
    return static_cast<int>(std::isfinite(ms) ? std::clamp(ms, double(least), kMost) : least);
}

} // namespace

// ---- failures of a round ----

void PlayerMachine::RoundFailures::add(const QString& name, const QString& reason)
{
    // The post-increment yields the old count, so only the first item with a given reason is
    // logged by name. For example, three missing files log one line at once and leave a count of 3
    // for endRound.
    if (counts_[reason]++ == 0)
        GlobalShunt::instance().mediaFailed(name + QStringLiteral(" (") + reason + QLatin1Char(')'));
}

// Each reason seen more than once gets one summary line with the count minus the one already
// logged, so a count of 3 reads "2 more items this round". Clearing starts the next round from
// zero.
void PlayerMachine::RoundFailures::endRound()
{
    for (auto it = counts_.cbegin(); it != counts_.cend(); ++it)
        if (it.value() > 1)
            GlobalShunt::instance().mediaFailed(
                QStringLiteral("%1 more items this round (%2)").arg(it.value() - 1).arg(it.key()));
    counts_.clear();
}

// ---- set-up ----

PlayerMachine::PlayerMachine(QObject* parent) : QObject(parent)
{
    // stall_ is left repeating, so it checks every kStallMs until it is stopped. restart_ and
    // skip_ use interval 0, so they fire once control returns to the event loop; restarting an
    // active timer does not queue a second timeout, so a batch of list changes restarts once.
    for (QTimer* timer : {&dwell_, &retry_, &deadline_, &restart_, &skip_})
        timer->setSingleShot(true);
    stall_.setInterval(kStallMs);
    restart_.setInterval(0);
    skip_.setInterval(0);
    // Timeouts go through post and check the state again, because the machine may have moved on
    // after the timer was started.
    connect(&dwell_, &QTimer::timeout, this, [this] {
        post([this] {
            if (playing_ && (state_ == Showing || state_ == Changing))
                advance();
        });
    });
    connect(&retry_, &QTimer::timeout, this, [this] {
        post([this] {
            if (playing_ && (state_ == Fallback || state_ == Waiting))
                startOver();
        });
    });
    connect(&deadline_, &QTimer::timeout, this, [this] { post([this] { deadlinePassed(); }); });
    connect(&stall_, &QTimer::timeout, this, [this] { post([this] { checkStall(); }); });
    connect(&restart_, &QTimer::timeout, this, [this] { post([this] { restart(); }); });
    connect(&skip_, &QTimer::timeout, this, [this] {
        post([this] {
            // The deferred scan goes on only if it is still waiting with no layer loading; an
            // event handled in between may already have started a load.
            if (state_ == Loading && !coming().busy)
                advance();
        });
    });

    PlayerShunt& shunt = PlayerShunt::instance();
    connect(&shunt, &PlayerShunt::playRequested, this, &PlayerMachine::play);
    connect(&shunt, &PlayerShunt::pauseRequested, this, &PlayerMachine::pause);
    connect(&shunt, &PlayerShunt::nextRequested, this, &PlayerMachine::next);
    // The settings may change on the script thread: these arrive queued.
    InputShunt& inputs = InputShunt::instance();
    // Each setting matters only in the mode that reads it: the playlist text in mode 0, the folder
    // in mode 1, and the on-web playlist and folder in mode 2.
    connect(&inputs, &InputShunt::mediaPlayerModeChanged, this, &PlayerMachine::listChanged);
    connect(&inputs, &InputShunt::mediaPlaylistChanged, this, [this] {
        if (InputShunt::mediaPlayerMode() == 0)
            listChanged();
    });
    connect(&inputs, &InputShunt::onMediaPlaylistChanged, this, [this] {
        if (InputShunt::mediaPlayerMode() == 2)
            listChanged();
    });
    connect(&inputs, &InputShunt::fallbackMediaChanged, this, [this] {
        // The fallback setting matters only while the fallback is on show, is loading, or is the
        // layer a transition is leaving.
        const bool onFallback = state_ == Fallback || state_ == Waiting ||
                                (state_ == Loading && coming().entry.fallback) ||
                                (state_ == Changing && shown().entry.fallback);
        if (onFallback)
            listChanged();
    });
    SettingsShunt& settings = SettingsShunt::instance();
    connect(&settings, &SettingsShunt::mediaFolderChanged, this, [this] {
        if (InputShunt::mediaPlayerMode() == 1)
            listChanged();
    });
    connect(&settings, &SettingsShunt::onWebFolderChanged, this, [this] {
        if (InputShunt::mediaPlayerMode() == 2)
            listChanged();
    });
}

PlayerMachine::~PlayerMachine() = default;

QVariantList PlayerMachine::frames() const
{
    return {QVariant::fromValue<QObject*>(frames_[0].data()), QVariant::fromValue<QObject*>(frames_[1].data())};
}

void PlayerMachine::setFrames(const QVariantList& frames)
{
    // Missing entries or objects that are not MediaFrame give a null pointer, so videoFrames
    // returns -1 for that layer and the stall check never finds a stall there.
    for (int i = 0; i < 2; ++i)
        frames_[i] = i < frames.size() ? qobject_cast<MediaFrame*>(frames[i].value<QObject*>()) : nullptr;
}

QString PlayerMachine::currentItem() const
{
    const Layer& s = layers_[shownLayer_];
    return s.busy ? s.entry.item.name : QString();
}

bool PlayerMachine::wayOutArmed() const
{
    // A pending restart or skip, or an event in progress, will move the player on by itself
    // whatever the state.
    if (restart_.isActive() || skip_.isActive() || handling_)
        return true;
    switch (state_) {
    case Idle:
        return !playing_;
    case Loading:
    case Changing:
        return deadline_.isActive();
    case Showing:
        if (!playing_)
            return true;
        // A playing video moves on through the stall check or its end, and a picture through its
        // dwell.
        return layers_[shownLayer_].entry.item.kind == kVideo ? stall_.isActive() : dwell_.isActive();
    case Fallback:
    case Waiting:
        return !playing_ || retry_.isActive();
    }
    return false;
}

// ---- events ----

void PlayerMachine::post(std::function<void()> event)
{
    // The event is queued first. If post is called from inside a running event, for example when a
    // signal handler on the page reports back at once, it returns here and the outer loop runs the
    // event next, in order.
    events_.push_back(std::move(event));
    if (handling_)
        return;
    handling_ = true;
    // Resets handling_ when the loop ends, even if an event throws, so later posts are not left
    // queued forever.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{handling_};
    // Events posted by the events run here join the same queue and are drained before post
    // returns.
    while (!events_.empty()) {
        std::function<void()> next = std::move(events_.front());
        events_.pop_front();
        next();
    }
}

void PlayerMachine::start()
{
    post([this] {
        if (InputShunt::mediaAutoPlay()) {
            playing_ = true;
            startOver();
        } else {
            // Without autoplay the list is only built and reported, so the count shows, and the
            // state stays Idle.
            rebuild();
            report();
        }
    });
}

void PlayerMachine::play()
{
    post([this] {
        if (playing_)
            return;
        playing_ = true;
        Layer& s = shown();
        switch (state_) {
        case Idle:
        case Fallback:
        case Waiting:
            startOver();
            return;
        case Showing:
        case Changing:
            // A paused video resumes. If it ended while paused and on show, it moves straight on
            // to the next item.
            if (s.entry.item.kind == kVideo) {
                if (s.ended && state_ == Showing) {
                    advance();
                    return;
                }
                Q_EMIT resumeLayer(shownLayer_);
                // In Changing the stall check waits for enterShown, which arms it when the
                // transition ends.
                if (state_ == Showing)
                    armStallCheck();
            } else {
                // Pause stopped the dwell, so a picture gets a full new dwell on Play.
                armDwell(s.entry.item);
            }
            break;
        case Loading:
            break; // the change arms what the new item needs
        }
        report();
    });
}

void PlayerMachine::pause()
{
    post([this] {
        if (!playing_)
            return;
        playing_ = false;
        // The deadline, restart and skip timers keep running, so a load or transition already
        // begun still completes while paused.
        dwell_.stop();
        retry_.stop();
        stall_.stop();
        if (shown().busy)
            Q_EMIT pauseLayer(shownLayer_);
        report();
    });
}

void PlayerMachine::next()
{
    post([this] {
        switch (state_) {
        case Idle:
        case Fallback:
        case Waiting:
            startOver();
            break;
        case Loading:
            // The fallback is not part of the list, so Next from it starts the list over instead
            // of skipping the fallback.
            if (coming().busy && coming().entry.fallback)
                startOver();
            else
                advance();
            break;
        case Changing:
        case Showing:
            if (shown().entry.fallback)
                startOver();
            else
                advance();
            break;
        }
    });
}

void PlayerMachine::listChanged()
{
    restart_.start();
}

void PlayerMachine::layerReady(int layer, int ticket)
{
    post([this, layer, ticket] {
        if (layer < 0 || layer > 1)
            return;
        Layer& l = layers_[layer];
        // A ticket that does not match belongs to a load since replaced, and a repeated ready
        // report is ignored.
        if (!l.busy || l.ticket != ticket || l.ready)
            return;
        l.ready = true;
        // Readiness starts the change only while Loading; the hidden layer is never the shown one.
        if (state_ == Loading && layer != shownLayer_)
            beginChange();
    });
}

void PlayerMachine::layerFailed(int layer, int ticket, const QString& reason)
{
    post([this, layer, ticket, reason] {
        if (layer < 0 || layer > 1)
            return;
        const Layer& l = layers_[layer];
        if (l.busy && l.ticket == ticket)
            layerLost(layer, reason.isEmpty() ? QStringLiteral("it cannot be played") : reason);
    });
}

void PlayerMachine::layerEnded(int layer, int ticket)
{
    post([this, layer, ticket] {
        if (layer < 0 || layer > 1)
            return;
        Layer& l = layers_[layer];
        if (!l.busy || l.ticket != ticket)
            return;
        // A video that ends before its first picture counts as a failure, not as an end.
        if (!l.ready) {
            layerLost(layer, QStringLiteral("the video ended before its first picture"));
            return;
        }
        l.ended = true;
        if (layer != shownLayer_)
            return; // on its way out
        // A fallback video loops while playing. Paused, it stays ended until something replays it.
        if (l.entry.fallback) {
            if (playing_) {
                l.ended = false;
                Q_EMIT replayLayer(layer);
            }
            return;
        }
        // While the transition runs its end moves it on; paused, Play does.
        if (state_ == Showing && playing_)
            advance();
    });
}

void PlayerMachine::transitionDone(int ticket)
{
    post([this, ticket] {
        // Tickets start at 1 and settle resets transitionTicket_ to 0, so a report for a
        // transition already settled or replaced is dropped.
        if (state_ == Changing && ticket == transitionTicket_) {
            settle();
            enterShown();
        }
    });
}

void PlayerMachine::deadlinePassed()
{
    // A busy hidden layer means the load timed out. An empty one means this is the deadline armed
    // with a deferred scan, so the scan continues.
    if (state_ == Loading) {
        if (coming().busy)
            layerLost(1 - shownLayer_, QStringLiteral("no picture within %1 s").arg(kLoadMs / 1000));
        else
            advance();
    } else if (state_ == Changing) {
        settle();
        enterShown();
    }
}

void PlayerMachine::checkStall()
{
    Layer& s = shown();
    if (state_ != Showing || !playing_ || s.entry.item.kind != kVideo) {
        stall_.stop();
        return;
    }
    const int frames = videoFrames(shownLayer_);
    // A count of -1 means no frame object and never counts as stalled. For example, a video at 120
    // frames when armed and still at 120 one check later is lost.
    if (frames >= 0 && frames == s.framesSeen)
        layerLost(shownLayer_, QStringLiteral("the video stalled"));
    else
        s.framesSeen = frames;
}

// ---- the course ----

void PlayerMachine::setState(State state)
{
    state_ = state;
}

void PlayerMachine::restart()
{
    restart_.stop();
    // Idle and paused, the list is only rebuilt so the count and any problem are current; nothing
    // starts playing.
    if (state_ == Idle && !playing_) {
        rebuild();
        report();
        return;
    }
    startOver();
}

void PlayerMachine::startOver()
{
    // The failure count is reset so the new list gets one full try for each of its items.
    failuresInRow_ = 0;
    rebuild();
    advance(true);
}

void PlayerMachine::rebuild()
{
    // The previous round's failure summary is logged before the list is replaced.
    failures_.endRound();
    const int mode = InputShunt::mediaPlayerMode();
    MediaList list;
    QString name = QStringLiteral("media list");
    if (mode == 0) {
        const QString playlist = InputShunt::mediaPlaylistText();
        list = mediaFileList(playlist);
        name = QFileInfo(localMediaPath(playlist)).fileName();
    } else if (mode == 1) {
        list = listMediaFolder(localMediaPath(SettingsShunt::instance().mediaFolder()));
    } else if (mode == 2) {
        list = parseMediaPlaylist(InputShunt::onMediaPlaylistText(),
                                  localMediaPath(SettingsShunt::instance().onWebFolder()), true);
        name = QStringLiteral("on-web playlist");
    } else {
        list.error = QStringLiteral("player mode %1 is not one the player knows").arg(mode);
    }
    if (!list.error.isEmpty())
        GlobalShunt::instance().mediaFailed(name + QStringLiteral(" (") + list.error + QLatin1Char(')'));
    items_ = std::move(list.items);
    problem_ = list.error;
    // Every rebuild starts the walk at the first item.
    next_ = 0;
}

void PlayerMachine::advance(bool freshList)
{
    stopTimers();
    // A transition is settled before anything is dropped, so the layers are in a known place.
    if (state_ == Changing)
        settle();
    // A load in progress is abandoned for the item chosen next.
    if (coming().busy)
        dropLayer(1 - shownLayer_);
    int checked = 0;
    for (;;) {
        if (next_ >= items_.size()) {
            // Reaching the end of a list built during this call means every item checked since was
            // unplayable. Otherwise the end of a round rebuilds once, so a second end in the same
            // call goes to the fallback.
            if (freshList && !items_.empty()) {
                showFallback(QStringLiteral("nothing in the list could be played"));
                return;
            }
            if (!freshList) {
                rebuild(); // a new round: the folder or the playlist as it is now
                freshList = true;
            }
            if (items_.empty()) {
                showFallback(problem_.isEmpty() ? QStringLiteral("nothing to play") : problem_);
                return;
            }
        }
        // failuresInRow_ also counts load failures from layerLost across calls. For example, a
        // list of 4 whose items each fail after loading reaches 4 on the fourth failure, and the
        // next advance shows the fallback.
        if (failuresInRow_ >= items_.size()) {
            showFallback(QStringLiteral("nothing in the list could be played"));
            return;
        }
        const Entry entry{items_[next_], static_cast<int>(next_), false};
        ++next_;
        const QString problem = entry.item.kind.isEmpty() ? QStringLiteral("not a picture or video the player knows")
                                                          : mediaFileProblem(entry.item.path);
        if (!problem.isEmpty()) {
            failures_.add(entry.item.name, problem);
            ++failuresInRow_;
            // After 256 failed checks in one call the scan yields: skip_ continues it once pending
            // events are handled. The load deadline is a backstop if the skip never runs. For
            // example, 1000 missing files take four turns.
            if (++checked >= kChecksPerTurn) {
                // The rest after the events that wait.
                setState(Loading);
                skip_.start();
                deadline_.start(kLoadMs);
                report();
                return;
            }
            continue;
        }
        Layer& s = shown();
        // A list of one, or the same path next, reuses the shown layer instead of loading it into
        // the other layer.
        if (s.busy && !s.entry.fallback && s.entry.item.path == entry.item.path) {
            // The same item again (a list of one): nothing to change.
            s.entry = entry;
            s.ended = false;
            failuresInRow_ = 0;
            problem_.clear();
            setState(Showing);
            if (entry.item.kind == kVideo) {
                Q_EMIT replayLayer(shownLayer_);
                if (playing_)
                    armStallCheck();
                else
                    Q_EMIT pauseLayer(shownLayer_);
            } else if (playing_) {
                armDwell(entry.item);
            }
            report();
            return;
        }
        load(entry);
        return;
    }
}

void PlayerMachine::load(const Entry& entry)
{
    const int layer = 1 - shownLayer_;
    Layer& c = layers_[layer];
    // The hidden layer starts fresh, and the new ticket makes any late report for its previous
    // item miss.
    c = Layer{};
    c.entry = entry;
    c.busy = true;
    c.ticket = ++tickets_;
    setState(Loading);
    deadline_.start(kLoadMs);
    report();
    // The signal is emitted after report, so the page sees the new state before it is asked to
    // load.
    Q_EMIT loadLayer(layer, QUrl::fromLocalFile(entry.item.path), entry.item.kind, c.ticket);
}

void PlayerMachine::showFallback(const QString& why)
{
    stopTimers();
    problem_ = why;
    const QString path = InputShunt::fallbackMedia();
    // The fallback must resolve to exactly one item of a known kind; a .json path is treated as
    // giving no item.
    const MediaList list = path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ? MediaList{}
                                                                                      : mediaFileList(path);
    if (list.items.size() != 1 || list.items.front().kind.isEmpty()) {
        wait(why);
        return;
    }
    const Entry entry{list.items.front(), -1, true};
    if (state_ == Changing)
        settle();
    Layer& s = shown();
    // The fallback already on show is kept rather than reloaded, and an ended fallback video
    // restarts while playing.
    if (s.busy && s.entry.fallback && s.entry.item.path == entry.item.path) {
        if (coming().busy)
            dropLayer(1 - shownLayer_);
        setState(Fallback);
        if (s.ended && playing_) {
            s.ended = false;
            Q_EMIT replayLayer(shownLayer_);
        }
        armRetry();
        report();
        return;
    }
    const QString problem = mediaFileProblem(entry.item.path);
    if (!problem.isEmpty()) {
        failures_.add(entry.item.name, problem);
        wait(why);
        return;
    }
    if (coming().busy)
        dropLayer(1 - shownLayer_);
    load(entry);
}

void PlayerMachine::wait(const QString& why)
{
    stopTimers();
    problem_ = why;
    if (state_ == Changing)
        settle();
    // Waiting clears both layers, so nothing stays on screen.
    for (int layer = 0; layer < 2; ++layer)
        if (layers_[layer].busy)
            dropLayer(layer);
    setState(Waiting);
    armRetry();
    report();
}

void PlayerMachine::beginChange()
{
    const int incoming = 1 - shownLayer_;
    const int outgoing = shownLayer_;
    deadline_.stop();
    // shownLayer_ flips before the transition, so shown() and report refer to the incoming item
    // from here on.
    shownLayer_ = incoming;
    setState(Changing);
    Layer& in = layers_[incoming];
    // Showing the fallback keeps the failure count and the problem, so both still describe the
    // list.
    if (!in.entry.fallback) {
        failuresInRow_ = 0;
        problem_.clear();
        // The dwell counts from the start of the change, so aligned changes start on time.
        if (playing_ && in.entry.item.kind == kImage)
            armDwell(in.entry.item);
    }
    if (!playing_)
        Q_EMIT pauseLayer(incoming);
    report();
    const QString type = chooseTransition();
    const double seconds = transitionSeconds();
    // The time is clamped to 0 to 10 s and rounded, so 1.25 s gives 1250 ms and NaN gives 0.
    const int ms = std::isfinite(seconds) ? static_cast<int>(std::lround(std::clamp(seconds, 0.0, 10.0) * 1000)) : 0;
    // A cut, a zero time or no outgoing item, as for the first item shown, finishes the change at
    // once.
    if (type == QLatin1String("cut") || ms <= 0 || !layers_[outgoing].busy) {
        settle();
        enterShown();
        return;
    }
    transitionTicket_ = ++tickets_;
    // If the page never reports the transition's end, the deadline settles it kTransitionSlackMs
    // after its own time.
    deadline_.start(ms + kTransitionSlackMs);
    Q_EMIT startTransition(incoming, outgoing, type, ms, transitionTicket_);
}

void PlayerMachine::settle()
{
    // settle does nothing outside Changing, so callers may call it unconditionally.
    if (state_ != Changing)
        return;
    deadline_.stop();
    transitionTicket_ = 0;
    // The outgoing layer's state is reset here without clearLayer; settleLayers asks the page to
    // clear and hide it.
    layers_[1 - shownLayer_] = Layer{};
    Q_EMIT settleLayers(shownLayer_);
}

void PlayerMachine::enterShown()
{
    Layer& s = shown();
    // The incoming item was lost during the change, so the player moves on.
    if (!s.busy) {
        advance();
        return;
    }
    if (s.entry.fallback) {
        setState(Fallback);
        armRetry();
        report();
        return;
    }
    setState(Showing);
    if (playing_) {
        if (s.entry.item.kind == kVideo) {
            // A video that ended during the transition moves on at once.
            if (s.ended) {
                advance();
                return;
            }
            armStallCheck();
        } else if (!dwell_.isActive()) {
            armDwell(s.entry.item);
        }
    }
    report();
}

// A layer's item failed: log it and go on with the next, or wait with nothing when the fallback failed.
void PlayerMachine::layerLost(int layer, const QString& reason)
{
    const Entry entry = layers_[layer].entry;
    failures_.add(entry.item.name, reason);
    // A failure of the layer a transition is leaving is only logged.
    if (state_ == Changing && layer != shownLayer_)
        return; // on its way out: the transition's end clears it
    if (!entry.fallback)
        ++failuresInRow_;
    // The shown item failed while the next one loads, so only the shown layer is dropped and the
    // load goes on.
    if (layer == shownLayer_ && state_ == Loading) {
        dropLayer(layer); // the next item is on its way
        return;
    }
    if (state_ == Changing)
        settle();
    dropLayer(layer);
    // A failed fallback leaves nothing to show, so the player waits and keeps any list problem as
    // the reason.
    if (entry.fallback)
        wait(problem_.isEmpty() ? QStringLiteral("the fallback cannot be shown") : problem_);
    else
        advance();
}

void PlayerMachine::dropLayer(int layer)
{
    layers_[layer] = Layer{};
    Q_EMIT clearLayer(layer);
}

void PlayerMachine::stopTimers()
{
    for (QTimer* timer : {&dwell_, &retry_, &deadline_, &stall_, &skip_})
        timer->stop();
}

void PlayerMachine::armDwell(const MediaItem& item)
{
    // The dwell in ms goes through GlobalShunt's mediaNextModulo, and the result is held to at
    // least 500 ms.
    dwell_.start(timerMs(GlobalShunt::instance().mediaNextModulo(dwellSeconds(item) * 1000), 500));
}

void PlayerMachine::armRetry()
{
    // The retry uses the dwell of an empty MediaItem, at least kLeastRetryMs. Paused, nothing
    // retries until Play or Next.
    if (playing_)
        retry_.start(timerMs(dwellSeconds(MediaItem{}) * 1000, kLeastRetryMs));
}

void PlayerMachine::armStallCheck()
{
    // The baseline is taken now, so the first check compares against the count at arming.
    shown().framesSeen = videoFrames(shownLayer_);
    stall_.start();
}

void PlayerMachine::report()
{
    const Layer& s = layers_[shownLayer_];
    // The fallback reports its kind as "fallback" and its index as -1. With nothing shown, empty
    // values and -1 are reported.
    if (s.busy)
        PlayerShunt::instance().report(playing_, s.entry.item.path,
                                       s.entry.fallback ? QStringLiteral("fallback") : s.entry.item.kind,
                                       s.entry.index, itemCount(), problem_);
    else
        PlayerShunt::instance().report(playing_, {}, {}, -1, itemCount(), problem_);
    Q_EMIT stateChanged();
}

// ---- settings ----

double PlayerMachine::dwellSeconds(const MediaItem& item) const
{
    // An item's own positive dwell wins; otherwise the mode's dwell setting is used. For example,
    // dwell 0, setting 8 and multiplier 1.5 give 12 s.
    const double own = item.dwell > 0 ? item.dwell
                       : InputShunt::mediaPlayerMode() == 2 ? InputShunt::onMediaDwell()
                                                            : InputShunt::mediaDwell();
    return own * InputShunt::mediaDwellMultiplier();
}

double PlayerMachine::transitionSeconds() const
{
    return InputShunt::mediaPlayerMode() == 2 ? InputShunt::onMediaTransitionTime()
                                              : InputShunt::mediaTransitionTime();
}

// "fade", "slide" or "cut": the on-web playlist's own where allowed, else the allowed ones in turn.
QString PlayerMachine::chooseTransition()
{
    static const QStringList known = {QStringLiteral("fade"), QStringLiteral("slide"), QStringLiteral("cut")};
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    QStringList allowed;
    // Names are lowercased, "none" becomes "cut", and unknown names and duplicates are dropped.
    // For example, "Fade, none;fade" gives [fade, cut].
    for (QString name : InputShunt::allowedTransitions().toLower().split(separators, Qt::SkipEmptyParts)) {
        if (name == QLatin1String("none"))
            name = QStringLiteral("cut");
        if (known.contains(name) && !allowed.contains(name))
            allowed << name;
    }
    // In mode 2 the playlist's type is used if it is allowed, or if nothing is allowed and it is a
    // known type; otherwise the first allowed type, or fade.
    if (InputShunt::mediaPlayerMode() == 2) {
        QString wanted = InputShunt::onMediaTransitionTypeText().toLower();
        if (wanted == QLatin1String("none"))
            wanted = QStringLiteral("cut");
        if (allowed.isEmpty() && known.contains(wanted))
            return wanted;
        return allowed.contains(wanted) ? wanted : allowed.isEmpty() ? QStringLiteral("fade") : allowed.front();
    }
    if (allowed.isEmpty())
        return QStringLiteral("fade");
    // Other modes take the allowed types in turn. For example, with [fade, cut] successive changes
    // fade, cut, fade.
    return allowed.at(static_cast<int>(transitionRound_++ % static_cast<unsigned>(allowed.size())));
}

int PlayerMachine::videoFrames(int layer) const
{
    return frames_[layer] ? frames_[layer]->videoFrames() : -1;
}

} // namespace tavrel
