#pragma once
// Records every emission of one Qt signal with its arguments, for tests (QtTest is not linked).
// The receiving context lives on the creating thread: a signal emitted on another thread is
// recorded when that thread's events are processed.

#include <QObject>

#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tavrel::test {

template <class Object, class... Args>
class SignalRecord {
public:
    using Call = std::tuple<std::decay_t<Args>...>;

    SignalRecord(Object* object, void (Object::*signal)(Args...))
    {
        QObject::connect(object, signal, &context_, [this](Args... args) {
            std::lock_guard<std::mutex> guard(mutex_);
            calls_.emplace_back(args...);
        });
    }

    int count() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<int>(calls_.size());
    }

    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

private:
    QObject context_; // disconnects when the record goes
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

} // namespace tavrel::test
