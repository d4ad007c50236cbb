#pragma once
// A log entry is one line, whatever text it is given: names, replies and messages from outside
// may hold line breaks and terminal controls, and a log that shows them raw lets such a text
// start a line of its own (with a time stamp of its choosing) or repaint a terminal. The log
// file, the console and the telnet console show every control character as an escape instead.

#include <string>

namespace tavrel {

// The text with each control character written as an escape: "\n", "\r", "\xNN" for the other
// C0 controls and DEL, "\uNNNN" for the C1 controls and the Unicode line and paragraph
// separators. A tab stays (print separates its values with tabs), and one line end ("\n" or
// "\r\n") at the very end is the entry's own and goes. Nothing else changes, so escaping an
// escaped text again leaves it as it is.
std::string logLineText(std::string text);

} // namespace tavrel
