#pragma once
// The X authority a confined program needs to reach one local display, and nothing more: the
// entries of the user's authority file for that display, written afresh so that they hold for
// any host name (a confined program may see another one).

#include <string>

namespace tavrel::platform {

// The display number of a display name that is reached through a local socket (":0", ":1.0",
// "unix:2"); -1 for any other (a TCP display, an empty or malformed name).
int localDisplayNumber(const std::string& display);

// The socket of a local display number.
std::string localDisplaySocket(int number);

// The authority file's entries for local display `number`, in the file's own format with the
// address made a wildcard; empty when the file holds none (the server may need none). The file
// is $XAUTHORITY, else ~/.Xauthority; it is read with a bound and its entries are checked.
std::string displayAuthority(int number);
// The same from the bytes of an authority file and the host name that local entries name.
std::string displayAuthority(const std::string& file, int number, const std::string& hostName);

} // namespace tavrel::platform
