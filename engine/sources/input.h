#pragma once
// The picture sources a screen can take: the desktop (Display), a test pattern, a capture card and
// one application window. The settings hold one polymorphic Input per source.

#include <cstdint>
#include <string>

namespace tavrel {

namespace InputKind {
constexpr std::int32_t Display = 0;
constexpr std::int32_t Pattern = 1;
constexpr std::int32_t Capture = 2;
constexpr std::int32_t Window = 3;
} // namespace InputKind

class Input {
public:
    virtual ~Input() = default;
    // The kind's display text.
    virtual std::string typeName() const { return "Unknown"; }
    virtual bool isAvailable() const { return true; }

    std::int32_t kind = InputKind::Display;
    std::int32_t index = 0; // position in the settings' input list
    bool enabled = true;

protected:
    Input(std::int32_t inputKind, bool isEnabled) : kind(inputKind), enabled(isEnabled) {}
    Input(const Input&) = default;
    Input& operator=(const Input&) = default;
};

// The pattern itself belongs to the screen.
class PatternInput : public Input {
public:
    PatternInput() : Input(InputKind::Pattern, true) {}
    std::string typeName() const override { return "Pattern"; }
};

// A capture card's input; its concrete form is BlackMagicInput.
class CaptureInput : public Input {
public:
    std::string typeName() const override { return "Capture"; }

protected:
    CaptureInput() : Input(InputKind::Capture, false) {}
};

class WindowInput : public Input {
public:
    WindowInput() : Input(InputKind::Window, true) {}
    std::string typeName() const override { return "Window"; }

    bool useWindowCapture = false;
    bool keepOnTop = true;
    std::int32_t match = 1;      // how the window is found
    std::int32_t sizeMethod = 2; // how the captured picture is sized
    std::int32_t screen = 0;
    std::int32_t offsetX = 0;
    std::int32_t offsetY = 0;
    std::int32_t width = 640;
    std::int32_t height = 480;
    std::string title;
    std::string windowClass;
    std::string exe;
};

} // namespace tavrel
