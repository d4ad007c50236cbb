#pragma once
// The two shared objects through which the controller, the daemon and the script tool meet:
//
// - the segment "TavrelScript": a Boost.Interprocess managed segment of 131072 bytes holding two
//   one-way text queues, "Script" (Lua for the controller) and "Daemon" (JSON commands for the
//   daemon), and a process-shared mutex "Producer" that serialises every push, because the rings
//   admit one producer at a time while several threads and programs push;
// - the status block "Tarn64 Shared": 48 bytes in which the controller and the daemon each keep
//   their own half.
//
// Both are POSIX shared-memory objects of mode 0600. One that another user owns is never used:
// anyone able to push into "Script" runs Lua in the controller. A program that creates the link
// takes such a name back (removes the object, as root may, and makes it anew) and says whose it
// was; the script tool, which never creates, refuses it. Neither object is ever removed at exit,
// so a program that restarts meets the peer that still maps them; a creator that dies half-way
// is repaired by the next opener (creation is serialised by an flock on the object).
//
// Names: TAVREL_SHM_SUFFIX, when set, is appended to both names (after a dot) so that test runs
// never meet the real programs or each other.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace tavrel::platform {

constexpr const char* scriptSegmentBaseName = "TavrelScript";
constexpr const char* statusBlockBaseName = "Tarn64 Shared";

// base, or base + "." + $TAVREL_SHM_SUFFIX.
std::string sharedObjectName(const std::string& base);

class SharedLinkError : public std::runtime_error {
public:
    enum class Kind {
        Missing,      // opened without creating, and there is none
        ForeignOwner, // the object belongs to another user
        Failed,       // anything else (no room, wrong size, system errors)
    };
    SharedLinkError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class ScriptSegment {
public:
    static constexpr std::size_t size = 131072;
    static constexpr int capacity = 10; // texts a queue holds
    // The longest text that fits into an empty segment (a push copies it twice); a longer one
    // never fits.
    static constexpr std::size_t maxTextBytes = 64000;

    enum class Queue { Script, Daemon };
    enum class PushResult {
        Pushed,
        Full,   // 10 texts wait: the text is dropped
        NoRoom, // the segment has no room for the text
        Busy,   // another producer held the push lock for too long
    };

    // Opens the segment, creating it when there is none. Another user's object of that name is
    // removed and made anew, and `tookBack` (when given) gets a line saying whose it was. Throws
    // SharedLinkError: ForeignOwner when another user's object cannot be removed (only its owner
    // and root may), with whose it is.
    static std::unique_ptr<ScriptSegment> openOrCreate(const std::string& name, std::string* tookBack = nullptr);
    // Opens an existing segment only (the script tool). Throws SharedLinkError (Missing when
    // there is none).
    static std::unique_ptr<ScriptSegment> openExisting(const std::string& name);

    // Unmaps the segment; its name stays.
    ~ScriptSegment();
    ScriptSegment(const ScriptSegment&) = delete;
    ScriptSegment& operator=(const ScriptSegment&) = delete;

    // Any thread: copies the text into the segment and queues it, never waiting on the consumer.
    PushResult push(Queue queue, const std::string& text);
    // The queue's one consumer: takes the oldest text; false (text untouched) when it is empty.
    bool pop(Queue queue, std::string& text);

    // Removes the name (tests and manual clean-up only; the programs never do).
    static bool remove(const std::string& name);

    struct Impl;

private:
    explicit ScriptSegment(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class SharedStatusBlock {
public:
    static constexpr std::size_t size = 48;

    // Byte offsets of the fields (little-endian words).
    enum Field : std::size_t {
        Playing = 0,            // byte, controller
        HeartbeatCounter = 12,  // u32, controller
        StopMonitoring = 20,    // byte, both
        ControllerMagic = 24,   // u32, controller
        HeartbeatSeen = 28,     // byte, daemon
        Terminating = 29,       // byte, daemon
        DaemonPresent = 30,     // byte, daemon
        DaemonMagic = 32,       // u32, daemon
        DaemonElevated = 36,    // byte, daemon
        ControllerVersion = 40, // u32, controller
        DaemonVersion = 44,     // u32, daemon
    };
    static constexpr std::uint32_t controllerMagicValue = 0xDEADF00Eu;
    static constexpr std::uint32_t daemonMagicValue = 0xDEADF00Du;
    static constexpr std::uint32_t versionValue = 0x00010615u; // 1.6.21

    // Opens the block, creating it zero-filled when there is none; an existing block of this user
    // is never cleared. Another user's is taken back as the segment's is. Throws SharedLinkError.
    static std::unique_ptr<SharedStatusBlock> openOrCreate(const std::string& name, std::string* tookBack = nullptr);

    // Unmaps the block; its name stays.
    ~SharedStatusBlock();
    SharedStatusBlock(const SharedStatusBlock&) = delete;
    SharedStatusBlock& operator=(const SharedStatusBlock&) = delete;

    // Single loads and stores: the other program polls these without a lock.
    std::uint8_t byte(Field field) const;
    void setByte(Field field, std::uint8_t value);
    std::uint32_t word(Field field) const;
    void setWord(Field field, std::uint32_t value);

    // Writes the view back to its backing store.
    void flush();

    static bool remove(const std::string& name);

private:
    explicit SharedStatusBlock(unsigned char* view) : view_(view) {}
    unsigned char* view_;
};

} // namespace tavrel::platform
