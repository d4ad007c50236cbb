/*
 * Escapes control characters so that a log entry stays one line. logLineText drops one trailing
 * line end, then scans with controlAt, which sizes each control character in bytes, and
 * appendEscape writes the escape for it. Text without controls is returned as given.
 */
#include "foundation/log_line.h"

#include <cstdio>

namespace tavrel {

namespace {

// Bytes taken by the control character at text[i], or 0 when there is none.
std::size_t controlAt(const std::string& text, std::size_t i)
{
    // Bytes past the end read as 0, so a multi-byte test near the end of the text never reads
    // outside it and does not match.
    const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned c = byte(i);
    if ((c < 0x20 && c != '\t') || c == 0x7f)
        return 1;
    if (c == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) // U+0080..U+009F, NEL among them
        return 2;
    if (c == 0xe2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xa8 || byte(i + 2) == 0xa9)) // U+2028, U+2029
        return 3;
    return 0;
}

void appendEscape(std::string& out, const std::string& text, std::size_t i, std::size_t length)
{
    const auto c = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (length == 1 && c == '\n')
        out += "\\n";
    else if (length == 1 && c == '\r')
        out += "\\r";
    else if (length == 1)
        out.append(escape, static_cast<std::size_t>(std::snprintf(escape, sizeof escape, "\\x%02x", c)));
    else if (length == 2)
        out.append(escape, static_cast<std::size_t>(std::snprintf(
                               escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[i + 1]))));
    else
        out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
}

} // namespace

std::string logLineText(std::string text)
{
    // Only one line end is dropped: "a\n\n" keeps one "\n", which is then escaped.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    std::size_t i = 0;
    while (i < text.size() && controlAt(text, i) == 0)
        ++i;
    if (i == text.size())
        return text; // the usual case: nothing to change, nothing allocated
    std::string out = text.substr(0, i);
    out.reserve(text.size() + 16);
    while (i < text.size()) {
        if (const std::size_t length = controlAt(text, i)) {
            appendEscape(out, text, i, length);
            i += length;
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace tavrel
