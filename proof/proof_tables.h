#pragma once
// The process-wide tables that tie hash texts, media files and records together: media files (a
// file name to every record made from it), hash files (a hash text to its file name) and hash
// records (proof/hash_records.h: a hash text to the record it stands for; an entry whose key is
// not its record's name is a remap). The media tables and the hash records have a mutex each;
// the two are never held together.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrel {

struct FrameProofRecord;
struct MatchCandidate;
using ProofRecordPtr = std::shared_ptr<FrameProofRecord>;

struct ByRecordName {
    bool operator()(const ProofRecordPtr& a, const ProofRecordPtr& b) const;
};
using ProofRecordSet = std::set<ProofRecordPtr, ByRecordName>;

struct MediaTables {
    std::mutex mutex; // guards both tables
    std::map<std::string, ProofRecordSet> files;   // file name (no folder) -> its records
    std::map<std::string, std::string> hashFiles;  // hash text -> file name
};

MediaTables& mediaTables();

// Hash records, each under their mutex.
void setHashRecord(const std::string& hash, ProofRecordPtr record);
ProofRecordPtr hashRecord(const std::string& hash);
// The name of the record the hash stands for and true; else the hash itself and false.
std::pair<std::string, bool> findHashRecordName(const std::string& hash);
// The name of the record the hash stands for; else, without a known record, the nearest media
// record of the same fitting when the comparison accepts it; else the hash itself.
std::string findMediaForHash(const std::string& hash, const FrameProofRecord& record);

// The hash records entry of the hash, made empty when missing. Caller holds their mutex.
ProofRecordPtr& hashRecordEntry(const std::string& hash);

// The media records that could show the same picture as `record`: same tile count (and, with
// sameMode, the same fitting), nearest luma distribution first, and only those whose luma sum
// lies within 5 % of the first's. Caller holds the media tables' mutex.
std::vector<MatchCandidate> mediaCandidates(const FrameProofRecord& record, bool sameMode);

// Caller holds the media tables' mutex. Files the hash under the last component of path (after
// the last "/" or "\"), with a placeholder record named by the hash unless the file's set holds a
// record of that name already; returns the file's set.
ProofRecordSet& registerHashFile(const std::string& hash, const std::string& path);
// Replaces the set's record of the same name, or adds the record. Caller holds the media mutex.
void addRecordToFile(ProofRecordSet& entry, ProofRecordPtr record);
// Under the media tables' mutex: whether a file of that name (any folder) is known.
bool isKnownMediaFile(const std::string& path);
// Under the media tables' mutex: the file name filed for the hash, or empty.
std::string lookupHashName(const std::string& hash);
// The file name filed for the hash, else the hash itself.
std::string fileEntryOrHash(const std::string& hash);

// Console listings (proof.files, proof.hashes, proof.remaps); empty hash records entries are left out.
void logProofFiles();
void logProofHashes();
void logProofRemaps();

} // namespace tavrel
