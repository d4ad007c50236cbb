#pragma once
// A download's file: bytes go to a hidden temporary file beside the target, which replaces the
// target only when commit() succeeds, so a failed or cut transfer never leaves a damaged file.

#include <string>

namespace tavrel {

// Names of temporary download files; a folder mirror never counts them as content.
inline constexpr const char* partFilePrefix = ".tavrel-part-";

class PartFile {
public:
    explicit PartFile(const std::string& target);
    ~PartFile(); // removes the temporary file unless committed
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // False when the target's folder could not take the temporary file (errno says why).
    bool opened() const { return fd_ >= 0; }
    bool write(const char* data, std::size_t size);
    // Closes and renames over the target; false (errno set) on any failure.
    bool commit();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace tavrel
