#pragma once
// Reading JSON files that anyone may have put in place: a file is read only when it is a regular
// file of sane size, read errors are reported instead of thrown, and the text is parsed without
// recursion, so that no file can crash or stall the controller.

#include <rapidjson/document.h>

#include <cstddef>
#include <string>

namespace tavrel {

// Far above any settings, map or tile-definition file the controller writes.
inline constexpr std::size_t MaxJsonFileBytes = std::size_t{64} << 20;

enum class FileReadStatus {
    Ok,
    Missing,    // no such file
    NotRegular, // a folder, FIFO, device, or a link to one
    TooLarge,   // more than the allowed bytes
    Failed,     // opening or reading failed (permissions, I/O error)
};

struct FileRead {
    FileReadStatus status = FileReadStatus::Failed;
    std::string text;   // the whole file when status is Ok
    std::string reason; // why not, for the log; empty when Ok
    explicit operator bool() const { return status == FileReadStatus::Ok; }
};

// Opens without blocking (a FIFO never stalls the caller) and reads at most maxBytes.
FileRead readBoundedFile(const std::string& path, std::size_t maxBytes = MaxJsonFileBytes);

// Whether `bytes` written to `path` could be read back through a read bound of `readBound`. A
// file is never written that its reader would refuse: when it could not, the save is refused and
// logged as an error, and the caller leaves the old file as it was.
bool fitsReadBound(const std::string& path, std::size_t bytes, std::size_t readBound = MaxJsonFileBytes);

// Deeper than anything the controller writes or its peers send; what walks a parsed value
// recursively (writers, conversions) stays within the stack below this.
inline constexpr std::size_t MaxJsonDepth = 128;

// Strict JSON (no comments, no trailing commas, nothing after the value), parsed iteratively and
// refused when arrays and objects nest deeper than maxDepth or it may hold more than
// MaxJsonValues values. On an error, reason holds the parser's message and the byte offset.
bool parseJsonText(rapidjson::Document& document, const char* text, std::size_t length, std::string* reason = nullptr,
                   std::size_t maxDepth = MaxJsonDepth);
bool parseJsonText(rapidjson::Document& document, const std::string& text, std::string* reason = nullptr,
                   std::size_t maxDepth = MaxJsonDepth);

// A parsed value takes 16 bytes or more, so a file of sane size full of tiny values (64 MB of
// "0,") would take over a gigabyte. Far above what any file the controller reads holds (the
// largest, a "last.map" of 65,536 tiles, about a million).
inline constexpr std::size_t MaxJsonValues = std::size_t{4} << 20;

// The offset of the first bracket that opens nesting level maxDepth + 1, outside strings; or
// length when the text nests no deeper (whether it is valid JSON is not checked).
std::size_t jsonDepthExceededAt(const char* text, std::size_t length, std::size_t maxDepth);
// At least as many as the values and member names the text holds: one more than its brackets,
// commas and colons outside strings.
std::size_t jsonValueCountBound(const char* text, std::size_t length);

enum class JsonFileStatus {
    Ok,
    Missing,    // nothing there
    BadContent, // read, but not JSON, or larger than allowed
    Unreadable, // there, but could not be read (not a regular file, permissions, I/O error)
};

struct JsonFileRead {
    JsonFileStatus status = JsonFileStatus::Unreadable;
    std::string reason;
    explicit operator bool() const { return status == JsonFileStatus::Ok; }
};

// readBoundedFile, then parseJsonText.
JsonFileRead readJsonFile(const std::string& path, rapidjson::Document& document,
                          std::size_t maxBytes = MaxJsonFileBytes);

} // namespace tavrel
