#pragma once
// Lua texts that pass object-storage keys as literals: the copy that is echoed or named in an
// error message shows "***" in place of each secret argument.

#include <string>

namespace tavrel {

// In every call of proof.credentials (2 arguments: the 2nd), proof.uploadFileS3 and
// proof.downloadFileS3 (5: the 5th) and proof.listS3 (3: the 3rd), that argument becomes "***";
// a call left open hides everything after its "(".
std::string redactSecrets(const std::string& text);

// Shows a console line that is about to run in the log (and so in the window, the log file and
// every remote client) with its secrets hidden; the technician phrase is not shown at all.
void echoConsoleLine(const std::string& line, int flags);

} // namespace tavrel
