#pragma once
// Console lines that name a secret (storage keys, the controller password, the settings cipher,
// the technician phrase) never reach the log: the echo, and the chunk name that Lua quotes in its
// error messages, show a fixed text in place of the whole line. Hiding the whole line rather than
// the secret in it holds for every spelling of the call: aliases, indexing by a string, calls
// without parentheses.

#include <string>

namespace tavrel {

// What the log shows in place of a line that names a secret.
extern const char* const kHiddenConsoleLine;

// True when the text names a secret-bearing function or setting in any of its ordinary
// spellings: a word "key", "credentials", "password", "secret", "token", "encrypt", "decrypt" or
// "cipher" (also inside a camel-case or snake-case name, in any case, inside strings and
// comments, after simple escapes and string concatenation are undone), one of the storage
// calls that take a key, or the technician phrase anywhere in it.
bool namesSecret(const std::string& text);

// The text itself, or kHiddenConsoleLine when it names a secret.
std::string shownConsoleLine(const std::string& text);

// Shows a console line that is about to run in the log (and so in the window, the log file and
// every remote client) unless it names a secret.
void echoConsoleLine(const std::string& line, int flags);

} // namespace tavrel
