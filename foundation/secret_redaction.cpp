/*
 * Decides whether a console line names a secret and, if it does, puts a fixed text in its place
 * before the line is echoed to the log. The line is cut into runs of letters, digits and
 * underscores. Each run is checked whole against the storage calls that take a key, then word by
 * word against a list of secret words, with case ignored. The technician phrase is searched for
 * anywhere in the lowered text. If undoing Lua escapes and joining string pieces changes the text,
 * the same checks run again on that plain spelling.
 */
#include "foundation/secret_redaction.h"

#include "foundation/message_hub.h"
#include "foundation/technician_mode.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace tavrel {

const char* const kHiddenConsoleLine = "(a line that names a secret: not shown)";

namespace {

// These are the characters of a Lua name. The cast to unsigned char keeps negative chars away from
// std::isalnum.
bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool isUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool isLower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool oneOf(const std::string& text, std::initializer_list<const char*> list)
{
    return std::any_of(list.begin(), list.end(), [&](const char* entry) { return text == entry; });
}

// Words that stand for a secret or for what handles one.
bool secretWord(const std::string& word)
{
    // The caller passes words already lowered, so "Keys" matches. "keyboard" stays one word and
    // does not match.
    return oneOf(word, {"key", "keys", "credential", "credentials", "password", "passwords", "passwd", "secret",
                        "secrets", "token", "tokens", "encrypt", "encrypted", "decrypt", "decrypted", "cipher"});
}

// The storage calls whose long forms take a secret key.
bool keyedCall(const std::string& name)
{
    // These are matched against the whole lowered name before it is split, because "uploadFileS3"
    // splits into words that are none of them secret.
    return oneOf(name, {"uploadfiles3", "downloadfiles3", "lists3"});
}

// The words of a name: split at underscores, where lower case or a digit turns to upper case
// ("accessKey"), before the last capital of a run of them ("HTTPKey") and between letters and
// digits ("key2").
std::vector<std::string> wordsOf(const std::string& name)
{
    std::vector<std::string> words;
    std::string word;
    // For "accessKey2", a split comes before 'K' (a capital after a lower-case letter) and another
    // before '2' (a digit after a letter), giving access, Key and 2. In "HTTPKey", 'K' follows a
    // capital but comes before a lower-case letter, so the run ends there, giving HTTP and Key.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '_') {
            words.push_back(std::move(word));
            word.clear();
            continue;
        }
        if (!word.empty()) {
            const char previous = word.back();
            const bool upperTurn = isUpper(c) && !isUpper(previous);
            const bool runEnds = isUpper(c) && isUpper(previous) && i + 1 < name.size() && isLower(name[i + 1]);
            const bool digitTurn = isDigit(c) != isDigit(previous);
            if (upperTurn || runEnds || digitTurn) {
                words.push_back(std::move(word));
                word.clear();
            }
        }
        word += c;
    }
    words.push_back(std::move(word));
    return words;
}

bool nameNamesSecret(const std::string& name)
{
    // The storage calls are matched in any case, as the words are: "ListS3" lowers to a keyed
    // call.
    if (keyedCall(lower(name)))
        return true;
    const std::vector<std::string> words = wordsOf(name);
    return std::any_of(words.begin(), words.end(), [](const std::string& w) { return secretWord(lower(w)); });
}

bool anyNameNamesSecret(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (!isNameChar(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isNameChar(text[end]))
            ++end;
        if (nameNamesSecret(text.substr(i, end - i)))
            return true;
        i = end;
    }
    return false;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // -1 marks a character that is not hex. The backslash and what follows are then copied as
    // typed.
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Lua's decimal and hexadecimal escapes undone, and adjacent string pieces joined
// ("cred" .. 'entials' reads "credentials").
std::string plainSpelling(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            if (isDigit(text[i + 1])) {
                int value = 0;
                std::size_t j = i + 1;
                // This reads up to three decimal digits, as in Lua's \ddd escape. A value above
                // 255 keeps only its low byte, so \300 gives byte 44.
                for (; j < text.size() && j < i + 4 && isDigit(text[j]); ++j)
                    value = value * 10 + (text[j] - '0');
                out += static_cast<char>(value & 0xff);
                i = j - 1;
                continue;
            }
            if (text[i + 1] == 'x' && i + 3 < text.size() && hexDigit(text[i + 2]) >= 0 && hexDigit(text[i + 3]) >= 0) {
                out += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
                i += 3;
                continue;
            }
        }
        // At a closing quote that is followed, past any spaces, by .. and another quote, both
        // quotes and the .. are dropped. So "cred" .. 'entials' becomes "credentials', and the
        // name inside is then found whole.
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])) != 0)
                ++j;
            if (text.compare(j, 2, "..") == 0) {
                j += 2;
                while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])) != 0)
                    ++j;
                if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
                    i = j;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

bool containsPhrase(const std::string& text)
{
    const std::string& phrase = technicianPhrase();
    // An empty phrase matches nothing. Both sides are lowered, so the phrase is caught in any
    // case.
    return !phrase.empty() && lower(text).find(lower(phrase)) != std::string::npos;
}

} // namespace

bool namesSecret(const std::string& text)
{
    if (containsPhrase(text) || anyNameNamesSecret(text))
        return true;
    const std::string plain = plainSpelling(text);
    return plain != text && (containsPhrase(plain) || anyNameNamesSecret(plain));
}

std::string shownConsoleLine(const std::string& text)
{
    return namesSecret(text) ? std::string(kHiddenConsoleLine) : text;
}

void echoConsoleLine(const std::string& line, int flags)
{
    // The phrase alone turns technician mode on: its banner is all the log shows.
    if (!isTechnicianPhrase(line))
        log(shownConsoleLine(line), LogLevel::Echo, flags);
}

} // namespace tavrel
