#pragma once
// Proof of play's process-wide table from a frame hash to the record the hash stands for.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tavrel {

struct FrameProofRecord;

struct HashRecords {
    std::mutex mutex; // guards records
    std::map<std::string, std::shared_ptr<FrameProofRecord>> records;
};

// Empty from before main until the proof manager fills it.
HashRecords& hashRecords();

} // namespace tavrel
