#pragma once
// High-resolution elapsed time on the monotonic clock, kept in integer nanoseconds and reported
// in seconds. A Timer can be back-dated at start, paused and resumed, and measures tick deltas.

#include <cstdint>
#include <functional>

namespace tavrel {

class TimerBase {
public:
    virtual ~TimerBase() = default;
    virtual void start(double backdateSeconds = 0.0) = 0;
    virtual void stop() = 0;
    // 0 toggles, 1 pauses, 2 resumes; ignored while not running.
    virtual void pause(int mode = 0) = 0;
    virtual bool isPaused() const = 0;
    virtual double elapsed() const = 0;
    virtual double delta() const = 0;
    virtual void tick() = 0;
    virtual bool isRunning() const = 0;
    virtual void refresh() {}
};

class Timer : public TimerBase {
public:
    enum PauseMode { Toggle = 0, Pause = 1, Resume = 2 };

    // Monotonic clock reading in nanoseconds.
    static std::int64_t now();

    // A backdate of NaN counts as none; one beyond a hundred years either way is held there.
    void start(double backdateSeconds = 0.0) override;
    void stop() override;
    void pause(int mode = Toggle) override;
    bool isPaused() const override;
    // Seconds since start; frozen while paused; keeps running after stop().
    double elapsed() const override;
    double delta() const override;
    void tick() override;
    bool isRunning() const override;

private:
    std::int64_t start_ = 0;
    std::int64_t lastTick_ = 0;
    std::int64_t pausedElapsed_ = 0; // 0: not paused
    bool running_ = false;
    double delta_ = 0.0;
};

// A timer with a period, a repeat count and callbacks; update() drives the callbacks.
class StopWatch : public Timer {
public:
    using Callback = std::function<void(StopWatch&)>;

    void start(double backdateSeconds = 0.0) override;
    // Time within the current lap; the full period once a counted watch has finished.
    double elapsed() const override;

    virtual double clampToTotal(double seconds) const;
    virtual double totalElapsed() const;
    virtual int count() const;
    virtual void setCount(int count);
    // 0 without a count; else the lap number at those seconds (count once finished).
    virtual int lapAt(double seconds) const;
    virtual int currentLap() const;
    virtual void setOnFinished(Callback callback);
    virtual void setOnLap(Callback callback);
    virtual void setOnTick(Callback callback);
    // Calls onLap when the lap changed, then onTick; a counted watch that has reached its total
    // calls onTick, onFinished and stops.
    virtual void update();
    virtual double period() const;
    virtual void setPeriod(double seconds);

    Callback onStart;
    Callback onFinished;
    Callback onLap;
    Callback onTick;

private:
    double totalLength() const;
    // Lap number followed by update(): a watch without count reports a lap every period.
    int trackedLap(double seconds) const;

    int count_ = 0; // 0: without end
    int lastLap_ = 0;
    double period_ = 0.0;
};

} // namespace tavrel
