/*
 * Reads a file under a byte limit and parses it as JSON under limits on nesting depth and value
 * count. readBoundedFile opens, checks and reads the file. parseJsonText scans the raw text
 * outside strings for both limits before handing it to rapidjson's iterative parser. readJsonFile
 * chains the two and folds the file outcomes into JSON statuses. fitsReadBound is the check on the
 * writing side.
 */
#include "foundation/json_file.h"

#include "foundation/message_hub.h"

#include <rapidjson/error/en.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tavrel {

namespace {

std::string errnoText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Closes the descriptor when the scope ends, so every early return in readBoundedFile releases it.
// Copying is deleted so the descriptor is never closed twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Calls visit(c, offset) for each character outside strings, until it returns false.
template <typename Visit>
void forEachStructural(const char* text, std::size_t length, Visit visit)
{
    bool inString = false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (!visit(c, i))
            return;
    }
}

} // namespace

FileRead readBoundedFile(const std::string& path, std::size_t maxBytes)
{
    FileRead result;
    // O_NONBLOCK keeps the open from blocking on a FIFO that has no writer; such a file is then
    // refused as not regular.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        result.status = error == ENOENT ? FileReadStatus::Missing : FileReadStatus::Failed;
        result.reason = error == ENOENT ? "missing" : errnoText("cannot be opened", error);
        return result;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        result.reason = errnoText("cannot be examined", errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = FileReadStatus::NotRegular;
        result.reason = S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file";
        return result;
    }
    const auto tooLarge = [&] {
        result.status = FileReadStatus::TooLarge;
        result.reason = "larger than " + std::to_string(maxBytes) + " bytes";
        result.text.clear();
        return result;
    };
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > maxBytes)
        return tooLarge();
    // The size from fstat is only a first guess. The loop reads to end of file, so a file that
    // shrank ends short and one that grew is caught below.
    result.text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    for (;;) {
        // One byte of room beyond the limit shows a file that grew while it was read.
        if (used == result.text.size()) {
            if (used > maxBytes)
                return tooLarge();
            // With maxBytes 10 and a 10-byte file that grows to 12: the first read fills 10 bytes,
            // the buffer grows to 11, one more byte arrives, and 11 > 10 ends as too large.
            result.text.resize(std::min(maxBytes + 1, used + 4096));
        }
        const ssize_t n = ::read(fd.get(), &result.text[used], result.text.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.reason = errnoText("read failed", errno);
            result.text.clear();
            return result;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    if (used > maxBytes)
        return tooLarge();
    result.text.resize(used);
    result.status = FileReadStatus::Ok;
    return result;
}

// Keeps a file from being written larger than its reader will later accept. It only compares and
// logs; the caller does no writing when it returns false.
bool fitsReadBound(const std::string& path, std::size_t bytes, std::size_t readBound)
{
    if (bytes <= readBound)
        return true;
    log("Could not write " + path + ": " + std::to_string(bytes) + " bytes, more than the " +
            std::to_string(readBound) + " it may have to be read again; the old file is kept",
        LogLevel::Error);
    return false;
}

// Returns the offset of the first bracket that goes deeper than maxDepth, or length when none
// does: with maxDepth 2, "[[[1]]]" gives 2. Closers at depth 0 are ignored, so stray ones cannot
// wrap the count.
std::size_t jsonDepthExceededAt(const char* text, std::size_t length, std::size_t maxDepth)
{
    std::size_t depth = 0;
    std::size_t at = length;
    forEachStructural(text, length, [&](char c, std::size_t i) {
        if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                at = i;
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        return true;
    });
    return at;
}

// Gives an upper bound: {"a":1,"b":[2,3]} gives 1 plus six separators, 7, matching its seven
// values and names, while "[]" gives 2 for one value.
std::size_t jsonValueCountBound(const char* text, std::size_t length)
{
    // Every value and member name but the first starts after one of these.
    std::size_t count = 1;
    forEachStructural(text, length, [&count](char c, std::size_t) {
        count += c == '[' || c == '{' || c == ',' || c == ':';
        return true;
    });
    return count;
}

bool parseJsonText(rapidjson::Document& document, const std::string& text, std::string* reason, std::size_t maxDepth)
{
    return parseJsonText(document, text.data(), text.size(), reason, maxDepth);
}

bool parseJsonText(rapidjson::Document& document, const char* text, std::size_t length, std::string* reason,
                   std::size_t maxDepth)
{
    // Both limits are checked on the raw text, so oversized input is refused before rapidjson
    // builds any values. The iterative flag keeps the parse off the call stack.
    const std::size_t tooDeep = jsonDepthExceededAt(text, length, maxDepth);
    if (tooDeep < length) {
        // Leave the document as a failed parse would, so callers need one check only.
        document.SetNull();
        // Parsing empty text sets a parse error, so HasParseError is true just as after a real
        // failure.
        document.Parse<rapidjson::kParseIterativeFlag>("", 0);
        if (reason)
            *reason = "not JSON: nested deeper than " + std::to_string(maxDepth) + " levels at byte " +
                      std::to_string(tooDeep);
        return false;
    }
    if (const std::size_t values = jsonValueCountBound(text, length); values > MaxJsonValues) {
        document.SetNull();
        document.Parse<rapidjson::kParseIterativeFlag>("", 0);
        if (reason)
            *reason = "too large: up to " + std::to_string(values) + " values, more than " + std::to_string(MaxJsonValues);
        return false;
    }
    document.Parse<rapidjson::kParseIterativeFlag>(text, length);
    if (!document.HasParseError())
        return true;
    if (reason) {
        *reason = std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError()) + " at byte " +
                  std::to_string(document.GetErrorOffset());
    }
    return false;
}

// The document changes only when the file was read; on a missing, unreadable or oversized file it
// keeps what it held before. An oversized file counts as bad content.
JsonFileRead readJsonFile(const std::string& path, rapidjson::Document& document, std::size_t maxBytes)
{
    JsonFileRead result;
    FileRead file = readBoundedFile(path, maxBytes);
    switch (file.status) {
    case FileReadStatus::Ok:
        break;
    case FileReadStatus::Missing:
        result.status = JsonFileStatus::Missing;
        result.reason = std::move(file.reason);
        return result;
    case FileReadStatus::TooLarge:
        result.status = JsonFileStatus::BadContent;
        result.reason = std::move(file.reason);
        return result;
    case FileReadStatus::NotRegular:
    case FileReadStatus::Failed:
        result.status = JsonFileStatus::Unreadable;
        result.reason = std::move(file.reason);
        return result;
    }
    if (!parseJsonText(document, file.text, &result.reason)) {
        result.status = JsonFileStatus::BadContent;
        return result;
    }
    result.status = JsonFileStatus::Ok;
    return result;
}

} // namespace tavrel
