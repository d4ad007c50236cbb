#pragma once
// The built-in media player's course: which item plays, when the picture changes, and what
// happens when an item, a transition or the list lets it down. The renderer window gives one to
// the built-in player's page alone, as the context object "machine" (an applet never reaches
// it). The player page holds two layers
// (MediaSlot.qml) and the animations between them; it does what this machine asks (the signals)
// and reports back (layerReady, layerFailed, layerEnded, transitionDone). Reports carry the
// ticket of the load or transition they answer, so a late one from a layer that has moved on is
// dropped. Events are handled one at a time, in order: one that arrives while another is being
// handled (a layer answering at once) waits for it.
//
// States, each with its way out:
//   Idle      nothing on show and nothing asked for (no autoplay): Play or Next.
//   Loading   the next item loads behind the one on show: the load deadline fails it.
//   Changing  the transition to the new item runs: the transition deadline ends it.
//   Showing   an item of the list on show: its dwell (picture), its end or the stall check
//             (video); paused: Play or Next.
//   Fallback  the fallback on show, the list has nothing to play: the retry timer.
//   Waiting   nothing can be shown (no fallback, or it failed): the retry timer.
// Paused (Play and Pause) is apart from the state: a paused player still finishes a load or a
// transition it began, and Next moves it on, paused. A change of the list or of what plays starts
// the list again from its start, once per batch of changes.
// GUI thread.

#include "shell/objects/media_list.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <deque>
#include <functional>

namespace tavrel {

class MediaFrame;

class PlayerMachine : public QObject {
    Q_OBJECT
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY stateChanged)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY stateChanged)
    // The two layers' picture items, for the stall check of a playing video.
    Q_PROPERTY(QVariantList frames READ frames WRITE setFrames)

public:
    enum State { Idle, Loading, Changing, Showing, Fallback, Waiting };
    Q_ENUM(State)

    // An item gives its first picture within this time; a playing video a new frame.
    static constexpr int kLoadMs = 15000;
    static constexpr int kStallMs = 15000;
    // A transition ends at the latest this long after its own time.
    static constexpr int kTransitionSlackMs = 2000;
    // The list is tried again after the dwell, and never sooner than this.
    static constexpr int kLeastRetryMs = 2000;
    // Items found unplayable before loading (missing files) checked in one go.
    static constexpr int kChecksPerTurn = 256;

    explicit PlayerMachine(QObject* parent = nullptr);
    ~PlayerMachine() override;

    State state() const { return state_; }
    bool playing() const { return playing_; }
    int itemCount() const { return static_cast<int>(items_.size()); }
    QVariantList frames() const;
    void setFrames(const QVariantList& frames);
    // The name of the item on show; empty for none.
    Q_INVOKABLE QString currentItem() const;
    // Whether something will move the player on by itself or it waits for the operator (paused
    // or idle): true in every state the machine can reach.
    bool wayOutArmed() const;

    // The page is complete: plays when autoplay is on.
    Q_INVOKABLE void start();
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void next();
    // The list or what plays has changed (mode, playlist, folder, on-web playlist).
    Q_INVOKABLE void listChanged();

    // Reports of the page.
    Q_INVOKABLE void layerReady(int layer, int ticket);
    Q_INVOKABLE void layerFailed(int layer, int ticket, const QString& reason);
    Q_INVOKABLE void layerEnded(int layer, int ticket);
    Q_INVOKABLE void transitionDone(int ticket);

Q_SIGNALS:
    void stateChanged();
    // Load a picture ("image") or a video ("video") into the layer, hidden; report its first
    // picture, its failure or its end with the ticket.
    void loadLayer(int layer, const QUrl& url, const QString& kind, int ticket);
    void clearLayer(int layer);
    void pauseLayer(int layer);
    void resumeLayer(int layer);
    // The layer's video from its start.
    void replayLayer(int layer);
    // Bring `incoming` over `outgoing` by "fade" or "slide" in `ms`; report its end with the ticket.
    void startTransition(int incoming, int outgoing, const QString& type, int ms, int ticket);
    // End any transition at once: `shown` opaque, on top and in place; the other layer cleared and hidden.
    void settleLayers(int shown);

private:
    struct Entry {
        MediaItem item;
        int index = -1; // in the list; -1 for the fallback
        bool fallback = false;
    };
    struct Layer {
        Entry entry;
        bool busy = false; // holds an item, loading or on show
        bool ready = false;
        bool ended = false;
        int ticket = 0;
        int framesSeen = 0;
    };
    // Failures of one round of the list: the first of each reason logged at once, the rest
    // counted and logged as one line when the round ends.
    class RoundFailures {
    public:
        void add(const QString& name, const QString& reason);
        void endRound();

    private:
        QHash<QString, int> counts_;
    };

    // Runs `event` now, or after the one being handled.
    void post(std::function<void()> event);
    void setState(State state);
    Layer& shown() { return layers_[shownLayer_]; }
    Layer& coming() { return layers_[1 - shownLayer_]; }

    void restart();
    void startOver();
    void rebuild();
    // The next playable item into the layer behind; `freshList`: the list was just built.
    void advance(bool freshList = false);
    void load(const Entry& entry);
    void showFallback(const QString& why);
    void wait(const QString& why);
    void beginChange();
    void settle();
    void enterShown();
    void layerLost(int layer, const QString& reason);
    void dropLayer(int layer);
    void stopTimers();
    void armDwell(const MediaItem& item);
    void armRetry();
    void armStallCheck();
    void checkStall();
    void deadlinePassed();
    void report();

    double dwellSeconds(const MediaItem& item) const;
    QString chooseTransition();
    double transitionSeconds() const;
    int videoFrames(int layer) const;

    State state_ = Idle;
    bool playing_ = false;
    std::vector<MediaItem> items_;
    QString problem_;
    std::size_t next_ = 0;  // the next item of the list to try
    std::size_t failuresInRow_ = 0;
    Layer layers_[2];
    int shownLayer_ = 0;
    int tickets_ = 0;
    int transitionTicket_ = 0;
    unsigned transitionRound_ = 0;
    RoundFailures failures_;
    QPointer<MediaFrame> frames_[2];

    QTimer dwell_;
    QTimer retry_;
    QTimer deadline_; // the load's while Loading, the transition's while Changing
    QTimer stall_;
    QTimer restart_;  // one restart for a batch of list changes
    QTimer skip_;     // the next batch of checks after many unplayable items

    std::deque<std::function<void()>> events_;
    bool handling_ = false;
};

} // namespace tavrel
