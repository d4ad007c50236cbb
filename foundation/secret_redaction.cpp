#include "foundation/secret_redaction.h"

#include "foundation/message_hub.h"
#include "foundation/technician_mode.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace tavrel {

namespace {

struct SecretCall {
    const char* name;
    std::size_t arguments;
    std::size_t secret; // 0-based
};

constexpr SecretCall secretCalls[] = {
    {"credentials", 2, 1}, {"uploadFileS3", 5, 4}, {"downloadFileS3", 5, 4}, {"listS3", 3, 2}};

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The position after a long bracket "[[", "[=[" ... at i, or npos; level receives the "=" count.
std::size_t longBracketOpen(const std::string& text, std::size_t i, std::size_t& level)
{
    if (text[i] != '[')
        return std::string::npos;
    std::size_t j = i + 1;
    while (j < text.size() && text[j] == '=')
        ++j;
    if (j >= text.size() || text[j] != '[')
        return std::string::npos;
    level = j - i - 1;
    return j + 1;
}

// Skips a string literal or comment starting at i; returns the position after it (text.size()
// when it is left open), or i when none starts there.
std::size_t skipLiteral(const std::string& text, std::size_t i)
{
    const char c = text[i];
    std::size_t level = 0;
    if (c == '"' || c == '\'') {
        for (std::size_t j = i + 1; j < text.size(); ++j) {
            if (text[j] == '\\')
                ++j;
            else if (text[j] == c)
                return j + 1;
        }
        return text.size();
    }
    std::size_t start = i;
    const bool comment = text.compare(i, 2, "--") == 0;
    if (comment)
        start = i + 2;
    const std::size_t body = start < text.size() ? longBracketOpen(text, start, level) : std::string::npos;
    if (body != std::string::npos) {
        const std::string close = "]" + std::string(level, '=') + "]";
        const std::size_t end = text.find(close, body);
        return end == std::string::npos ? text.size() : end + close.size();
    }
    if (comment) {
        const std::size_t end = text.find('\n', i);
        return end == std::string::npos ? text.size() : end;
    }
    return i;
}

} // namespace

std::string redactSecrets(const std::string& text)
{
    std::string out;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t after = skipLiteral(text, i);
        if (after != i) {
            i = after;
            continue;
        }
        if (!isNameChar(text[i]) || (i > 0 && isNameChar(text[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isNameChar(text[end]))
            ++end;
        const SecretCall* call = nullptr;
        for (const SecretCall& candidate : secretCalls)
            if (end - i == std::strlen(candidate.name) && text.compare(i, end - i, candidate.name) == 0)
                call = &candidate;
        std::size_t open = end;
        while (open < text.size() && (text[open] == ' ' || text[open] == '\t'))
            ++open;
        // Inside an argument already replaced: nothing more to hide there.
        if (!call || open >= text.size() || text[open] != '(' || open < copied) {
            i = end;
            continue;
        }
        // The top-level argument spans of the call.
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        std::size_t argumentStart = open + 1;
        int depth = 0;
        std::size_t j = open + 1;
        bool closed = false;
        while (j < text.size()) {
            const std::size_t skipped = skipLiteral(text, j);
            if (skipped != j) {
                j = skipped;
                continue;
            }
            const char c = text[j];
            if (c == '(' || c == '{' || c == '[') {
                ++depth;
            } else if ((c == ')' || c == '}' || c == ']') && depth > 0) {
                --depth;
            } else if (c == ')' || (c == ',' && depth == 0)) {
                spans.emplace_back(argumentStart, j);
                argumentStart = j + 1;
                if (c == ')') {
                    closed = true;
                    break;
                }
            }
            ++j;
        }
        out.append(text, copied, open + 1 - copied);
        if (!closed) {
            out += "***";
            return out;
        }
        copied = open + 1;
        if (spans.size() == call->arguments) {
            const auto [from, to] = spans[call->secret];
            out.append(text, copied, from - copied);
            out += " \"***\"";
            copied = to;
        }
        i = open + 1;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

void echoConsoleLine(const std::string& line, int flags)
{
    if (!isTechnicianPhrase(line))
        log(redactSecrets(line), LogLevel::Echo, flags);
}

} // namespace tavrel
