#pragma once
// What the user interface's global object hears of per-tile firmware upgrades: a start, and
// one result (0 success, 1 failure), each with the tile's numeric name. The shell installs its
// sink at start-up; until then the signals go nowhere. Emitted on the upgrading thread.

#include <memory>
#include <string>

namespace tavrel {

class UpgradeSignalSink {
public:
    virtual ~UpgradeSignalSink() = default;
    virtual void upgradeStartTile(const std::string& tile) = 0;
    virtual void upgradeResultTile(const std::string& tile, int result) = 0;
};

// Replaces the sink (null removes it); the previous one stays alive until calls into it end.
void setUpgradeSignalSink(std::shared_ptr<UpgradeSignalSink> sink);

void emitUpgradeStartTile(const std::string& tile);
void emitUpgradeResultTile(const std::string& tile, int result);

} // namespace tavrel
