#pragma once
// Fields that one thread changes while others read them without a lock: the model's settings,
// which the GUI and script threads write and the engine threads read every frame. Each read and
// write is one whole value; nothing orders them against other memory, so a reader sees the old
// or the new value and never a torn one.
//
// Relaxed<T> behaves like a T (it converts to one and takes assignment from one) and stays
// copyable, so structs holding such fields remain values. SharedText is a text that a writer
// replaces whole while readers take copies.

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace tavrel {

template <class T>
class Relaxed {
    static_assert(std::is_trivially_copyable_v<T>, "Relaxed holds plain values");

public:
    Relaxed() noexcept : value_(T{}) {}
    Relaxed(T value) noexcept : value_(value) {}
    Relaxed(const Relaxed& other) noexcept : value_(other.load()) {}
    Relaxed& operator=(const Relaxed& other) noexcept
    {
        store(other.load());
        return *this;
    }
    Relaxed& operator=(T value) noexcept
    {
        store(value);
        return *this;
    }

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }
    operator T() const noexcept { return load(); }

    // Counters: one read-modify-write, so two writers never lose a step.
    template <class U = T, class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
    T operator++() noexcept
    {
        return value_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    template <class U = T, class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
    T operator++(int) noexcept
    {
        return value_.fetch_add(1, std::memory_order_relaxed);
    }

private:
    std::atomic<T> value_;
};

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : text_(make(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(const SharedText& other) : text_(std::atomic_load(&other.text_)) {}
    SharedText& operator=(const SharedText& other)
    {
        std::atomic_store(&text_, std::atomic_load(&other.text_));
        return *this;
    }
    SharedText& operator=(std::string text)
    {
        std::atomic_store(&text_, make(std::move(text)));
        return *this;
    }
    SharedText& operator=(const char* text) { return *this = std::string(text); }

    // A copy of the text as it is now.
    std::string str() const
    {
        const auto text = std::atomic_load(&text_);
        return text ? *text : std::string();
    }
    operator std::string() const { return str(); }
    bool empty() const
    {
        const auto text = std::atomic_load(&text_);
        return !text || text->empty();
    }
    std::size_t size() const
    {
        const auto text = std::atomic_load(&text_);
        return text ? text->size() : 0;
    }

    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(std::string_view a, const SharedText& b) { return b == a; }
    friend bool operator!=(const SharedText& a, std::string_view b) { return !(a == b); }
    friend bool operator!=(std::string_view a, const SharedText& b) { return !(b == a); }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const std::string& a, const SharedText& b) { return b == a; }
    friend bool operator!=(const SharedText& a, const std::string& b) { return !(a == b); }
    friend bool operator!=(const std::string& a, const SharedText& b) { return !(b == a); }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend bool operator==(const char* a, const SharedText& b) { return b == a; }
    friend bool operator!=(const SharedText& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const SharedText& b) { return !(b == a); }
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
    friend bool operator!=(const SharedText& a, const SharedText& b) { return !(a == b); }
    friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
    friend std::string operator+(const SharedText& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const char* a, const SharedText& b) { return a + b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

private:
    static std::shared_ptr<const std::string> make(std::string text)
    {
        if (text.empty())
            return nullptr;
        return std::make_shared<const std::string>(std::move(text));
    }

    std::shared_ptr<const std::string> text_;
};

} // namespace tavrel
