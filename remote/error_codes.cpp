// The names, kinds, severities and figure headings of the health monitor's error codes.

#include "remote/error_codes.h"

#include <algorithm>
#include <iterator>

namespace tavrel {

namespace {

// One row per code: kind is an ErrorKind value, severity is 0 none, 1 warning, 2 error, and the
// headings name the error's figures, empty when unused.
struct ErrorName {
    int code;
    const char* name;
    int kind;
    int severity;
    const char* heading1;
    const char* heading2;
};

// Sorted by code. Some spellings ("Uknown", "Exhuasted", "Timout") are what operators and
// remote clients have always been shown; they stay.
const ErrorName kErrors[] = {
    {0x0000, "No Error", 0, 0, "", ""},
    {0x0001, "Cpu Loading", 0, 1, "Cpu Load", ""},
    {0x0002, "Network Loading", 2, 1, "Network Load", ""},
    {0x0003, "Internal Buffer Corruption", 0, 2, "", ""},
    {0x0004, "Daemon Not Running", 0, 1, "", ""},
    {0x0005, "Daemon Not Admin", 0, 1, "", ""},
    {0x1000, "Screen Map File Missing", 3, 2, "Sections", "Filename"},
    {0x1001, "Screen No Adapter", 3, 2, "", ""},
    {0x2000, "Tile Cannot Communicate", 1, 2, "Last Seen", ""},
    {0x2003, "Tile Firmware Old", 1, 1, "Version", ""},
    {0x2004, "Tile Led Firmware Old", 1, 1, "Version", ""},
    {0x2005, "Tile Missing Serial", 1, 1, "", ""},
    {0x2006, "Tile Over Temp Led Warn", 1, 1, "Temperature", ""},
    {0x2007, "Tile Over Temp Local Warn", 1, 1, "Temperature", ""},
    {0x2009, "Tile Over Temp Led Error", 1, 2, "Temperature", ""},
    {0x200A, "Tile Over Temp Local Error", 1, 2, "Temperature", ""},
    {0x200E, "Tile Missing Calibration", 1, 1, "", ""},
    {0x200F, "Tile Missing Ip", 1, 2, "", ""},
    {0x2010, "Tile Missing Mac", 1, 2, "", ""},
    {0x2011, "Tile Dropped Vsync Warning", 1, 1, "Count", ""},
    {0x2012, "Tile Dropped Vsync Critical", 1, 2, "Count", ""},
    {0x2013, "Tile Incomplete Frame Warning", 1, 1, "Count", ""},
    {0x2014, "Tile Incomplete Frame Critical", 1, 2, "Count", ""},
    {0x2015, "Tile Chain Error", 1, 2, "Count", ""},
    {0x2016, "Tile Stack Headroom", 1, 1, "Headroom", ""},
    {0x2017, "Tile Led Dead", 1, 1, "Count", ""},
    {0x2018, "Tile Average Vsync", 1, 1, "Average", "Target"},
    {0x2019, "Tile Average Phase", 1, 1, "Average", "Target"},
    {0x4000, "Adapter Missing", 2, 2, "", ""},
    {0x4001, "Adapter Ip Missing", 2, 2, "", ""},
    {0x4002, "Adapter Arp Timeout Low", 2, 2, "Timout", ""},
    {0x4003, "Adapter Dhcp Cache Exhuasted", 2, 2, "Available", "Required"},
    {0x4004, "Adapter Dhcp Conflict", 2, 2, "Conflicts", ""},
    {0x4005, "Adapter Extra Tile", 2, 2, "Found", "Expected"},
    {0x4006, "Adapter Tile Missing", 2, 2, "Found", "Expected"},
    {0x4007, "Adapter Auto Enumerate Failed", 2, 2, "", ""},
    {0x4008, "Adapter Led Firmware Mixed", 2, 1, "Versions", ""},
    {0x4009, "Adapter Local Firmware Mixed", 2, 1, "Versions", ""},
    {0x4010, "Adapter Unknown", 2, 2, "", ""},
    {0x4011, "Adapter Not Set to Enumerate", 2, 2, "Screen", ""},
    {0x4012, "Adapter Set to Half Duplex", 2, 2, "", ""},
    {0x5000, "Input Missing", 3, 2, "Input", "Fault"},
    {0x5001, "Input Window Missing", 0, 2, "Exe", ""},
    {0x5002, "Input Window Not Locked", 0, 1, "", ""},
    {0x6000, "Proof data requested in Video Only mode", 3, 1, "", ""},
    {0x6001, "Screen Proof Blank", 3, 2, "", ""},
    {0x6002, "Screen Proof Frozen", 3, 2, "", ""},
};

// Returned for every code not in kErrors: a controller-kind warning with no figures.
const ErrorName kUnknown{-1, "Uknown Error", 0, 1, "", ""};

// Binary search over kErrors, so the table must stay sorted by code; a row out of order can make
// its own and other codes resolve to kUnknown.
const ErrorName& errorInfo(int code)
{
    const auto* end = std::end(kErrors);
    const auto* it = std::lower_bound(std::begin(kErrors), end, code,
                                      [](const ErrorName& e, int c) { return e.code < c; });
    // lower_bound gives the first row whose code is not less than the key; e.g. 0x2008 lands on
    // 0x2009, the codes differ, and kUnknown is returned. A code above 0x6002 gives end.
    return it != end && it->code == code ? *it : kUnknown;
}

} // namespace

// Each accessor reads one field of the row; the strings are literals, so the returned pointers
// stay valid for the whole run.
int errorKind(int code)
{
    return errorInfo(code).kind;
}

// In the table only 0x0000 has severity 0; an unknown code gives 1.
int errorSeverity(int code)
{
    return errorInfo(code).severity;
}

const char* errorCodeName(int code)
{
    return errorInfo(code).name;
}

const char* errorCodeHeading1(int code)
{
    // A missing heading is an empty string, not null, so callers can print the result directly.
    return errorInfo(code).heading1;
}

const char* errorCodeHeading2(int code)
{
    return errorInfo(code).heading2;
}

} // namespace tavrel
