/*
 * Reads the X authority file format, where each entry is a big-endian family number followed by
 * four counted fields (address, display number, authority name, authority data), and writes back
 * only the entries for one local display. The path-taking overload finds the file through
 * XAUTHORITY or HOME, reads at most kFileLimit bytes without blocking, and passes them with the
 * host name to the parsing overload. The parsing overload rewrites every kept entry with the
 * wildcard family and an empty address. localDisplayNumber and localDisplaySocket turn a display
 * name into a number and then into a socket path.
 */
#include "platform/x11_authority.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

constexpr std::uint16_t kFamilyLocal = 256;
constexpr std::uint16_t kFamilyWild = 65535;
// Far above any real authority file; more entries than this are left out.
constexpr std::size_t kFileLimit = 1 << 20;
// At most this many matching entries are written out; any further matches are dropped.
constexpr int kEntryLimit = 16;

// The file's fields are counted strings with big-endian lengths.
struct Reader {
    const std::string& bytes;
    std::size_t at = 0;
    bool number(std::uint16_t& value)
    {
        // Comparing what remains, rather than testing at + 2 > size, cannot overflow. `at` never
        // passes the end, because every advance is checked first. For example, with 5 bytes and at
        // = 4, one byte remains, so the read fails.
        if (bytes.size() - at < 2)
            return false;
        // The high byte comes first: the bytes 0x01 0x00 give 256.
        value = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                           static_cast<unsigned char>(bytes[at + 1]));
        at += 2;
        return true;
    }
    bool field(std::string& value)
    {
        std::uint16_t length = 0;
        // A length longer than what remains fails rather than reading past the end. A length of 0
        // gives an empty field.
        if (!number(length) || bytes.size() - at < length)
            return false;
        value.assign(bytes, at, length);
        at += length;
        return true;
    }
};

// Writes the low 16 bits of value, high byte first, which is the layout Reader::number reads back;
// 300 becomes 0x01 0x2C.
void putNumber(std::string& out, std::size_t value)
{
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

void putField(std::string& out, const std::string& value)
{
    putNumber(out, value.size());
    out += value;
}

} // namespace

int localDisplayNumber(const std::string& display)
{
    std::string rest;
    // rfind with position 0 is a prefix test; ":1.0" leaves "1.0".
    if (display.rfind(":", 0) == 0)
        rest = display.substr(1);
    else if (display.rfind("unix:", 0) == 0)
        rest = display.substr(5);
    else
        return -1;
    // Everything from the first '.' (the screen) is dropped, and with no '.', npos keeps the whole
    // rest. At most six digits are accepted, so atoi stays well inside int; "unix:2" gives 2.
    const std::size_t screen = rest.find('.');
    const std::string digits = rest.substr(0, screen);
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(digits.c_str());
}

std::string localDisplaySocket(int number)
{
    return "/tmp/.X11-unix/X" + std::to_string(number);
}

std::string displayAuthority(const std::string& file, int number, const std::string& hostName)
{
    // The display field is compared as decimal text, so the entry's field must spell the number
    // exactly as to_string does.
    const std::string wanted = std::to_string(number);
    std::string out;
    Reader reader{file};
    int kept = 0;
    // Stops at the end of the bytes, at the first entry that cannot be read, or once kEntryLimit
    // entries are kept.
    while (reader.at < file.size() && kept < kEntryLimit) {
        std::uint16_t family = 0;
        std::string address, display, name, data;
        if (!reader.number(family) || !reader.field(address) || !reader.field(display) || !reader.field(name) ||
            !reader.field(data))
            break; // a cut or damaged file: what came before it stands
        const bool local = (family == kFamilyLocal && address == hostName) || family == kFamilyWild;
        if (!local || display != wanted || name.empty() || data.empty())
            continue;
        // The wildcard family and empty address let the entry match whatever host name the reader
        // of the result sees.
        putNumber(out, kFamilyWild);
        putField(out, std::string());
        putField(out, display);
        putField(out, name);
        putField(out, data);
        ++kept;
    }
    return out;
}

std::string displayAuthority(int number)
{
    std::string path;
    // An empty XAUTHORITY is treated as unset, and so is an empty HOME.
    if (const char* named = std::getenv("XAUTHORITY"); named && *named)
        path = named;
    else if (const char* home = std::getenv("HOME"); home && *home)
        path = std::string(home) + "/.Xauthority";
    if (path.empty())
        return {};
    // Not blocking: a FIFO in its place never stalls the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat info;
    std::string bytes;
    // Only a regular file is read. A directory, FIFO or device leaves bytes empty, so the result
    // is empty.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.resize(kFileLimit);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            // A read interrupted by a signal is retried; any other error or end of file stops the
            // loop with what was read so far.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
            if (got == bytes.size())
                break;
        }
        bytes.resize(got);
    }
    ::close(fd);
    char host[256] = {};
    // Passing one byte less than the buffer keeps a final zero, so a cut name is still terminated.
    // On failure the empty name matches only wildcard entries or local ones with an empty address.
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    return displayAuthority(bytes, number, host);
}

} // namespace tavrel::platform
