/*
 * Reads and maintains the proof tables: hash records (hash to record), media files (file name to
 * records) and hash files (hash to file name). The hash-record calls lock that table's mutex. The
 * media calls either lock the media mutex or require the caller to hold it. findMediaForHash and
 * the listings take the two mutexes one after the other and never hold both. Match candidates are
 * ranked by the distance between luma distributions and then narrowed by luma sum.
 */
#include "proof/proof_tables.h"

#include "foundation/message_hub.h"
#include "proof/frame_proof_record.h"
#include "proof/hash_records.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tavrel {

// Orders records by name alone, so a ProofRecordSet holds at most one record per name. Lookups by
// a placeholder of the same name, as registerHashFile and addRecordToFile do, find the stored
// record.
bool ByRecordName::operator()(const ProofRecordPtr& a, const ProofRecordPtr& b) const
{
    return a->name < b->name;
}

MediaTables& mediaTables()
{
    // One table for the whole process, built on first use.
    static MediaTables tables;
    return tables;
}

void setHashRecord(const std::string& hash, ProofRecordPtr record)
{
    HashRecords& table = hashRecords();
    std::lock_guard<std::mutex> guard(table.mutex);
    // Overwrites any earlier record of the hash, including a null entry left by hashRecordEntry.
    table.records[hash] = std::move(record);
}

ProofRecordPtr hashRecord(const std::string& hash)
{
    HashRecords& table = hashRecords();
    std::lock_guard<std::mutex> guard(table.mutex);
    const auto it = table.records.find(hash);
    // Null both for an unknown hash and for an entry that holds no record yet.
    return it == table.records.end() ? nullptr : it->second;
}

std::pair<std::string, bool> findHashRecordName(const std::string& hash)
{
    HashRecords& table = hashRecords();
    std::lock_guard<std::mutex> guard(table.mutex);
    const auto it = table.records.find(hash);
    // A null entry counts as unknown, so the hash itself comes back with false.
    if (it == table.records.end() || !it->second)
        return {hash, false};
    return {it->second->name, true};
}

ProofRecordPtr& hashRecordEntry(const std::string& hash)
{
    // operator[] inserts a null record for a new hash. No lock is taken here.
    return hashRecords().records[hash];
}

std::string findMediaForHash(const std::string& hash, const FrameProofRecord& record)
{
    // A known record answers at once, without taking the media tables' mutex.
    if (const ProofRecordPtr known = hashRecord(hash))
        return known->name;
    std::vector<MatchCandidate> candidates;
    {
        std::lock_guard<std::mutex> guard(mediaTables().mutex);
        candidates = mediaCandidates(record, true);
    }
    // Only the nearest candidate is tried. When HammingStats rejects its comparison, the hash
    // itself is returned even if later candidates might pass.
    if (!candidates.empty() && !HammingStats::rejects(candidates.front().stats))
        return candidates.front().record->name;
    return hash;
}

std::vector<MatchCandidate> mediaCandidates(const FrameProofRecord& record, bool sameMode)
{
    std::vector<MatchCandidate> out;
    for (const auto& [file, records] : mediaTables().files) {
        for (const ProofRecordPtr& p : records) {
            // Records marked notMedia are skipped. So are records of another mode when sameMode is
            // set, and records whose tile count differs from the record being matched.
            if (p->notMedia || (sameMode && p->mode != record.mode) || p->tiles.size() != record.tiles.size())
                continue;
            out.push_back({p, compareProofRecords(record, *p)});
        }
    }
    // The distance is the sum of the absolute differences over the first four luma buckets. For
    // example, buckets {10,20,30,40} against {12,18,30,45} give 2+2+0+5 = 9.
    const auto distance = [&record](const MatchCandidate& c) {
        std::int64_t d = 0;
        for (std::size_t i = 0; i < 4; ++i)
            d += std::llabs(std::int64_t{c.record->luma.buckets[i]} - record.luma.buckets[i]);
        return d;
    };
    // Among equal distances, the stable sort keeps table order: file names in map order, then
    // record names within a file.
    std::stable_sort(out.begin(), out.end(),
                     [&](const MatchCandidate& a, const MatchCandidate& b) { return distance(a) < distance(b); });
    // The nearest candidate always stays. Any other candidate stays only when its luma sum lies
    // within ±5 % of the nearest's. With a base of 1000, sums from 950 to 1050 are kept and 949 is
    // dropped.
    if (out.size() >= 2) {
        const double base = static_cast<double>(out.front().record->luma.lumaSum);
        out.erase(std::remove_if(out.begin() + 1, out.end(),
                                 [base](const MatchCandidate& c) {
                                     const double sum = static_cast<double>(c.record->luma.lumaSum);
                                     return sum < 0.95 * base || sum > 1.05 * base;
                                 }),
                  out.end());
    }
    return out;
}

ProofRecordSet& registerHashFile(const std::string& hash, const std::string& path)
{
    MediaTables& tables = mediaTables();
    // Only the part after the last "/" or "\" is kept, so the same name in two folders maps to one
    // entry.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A new file name gets an empty set here.
    ProofRecordSet& entry = tables.files[name];
    // A hash filed before under another file name now points to this one.
    tables.hashFiles[hash] = name;
    // The placeholder is used for the lookup by name. It is inserted only when no record of that
    // name is present, so a record already in the set is not replaced.
    auto placeholder = std::make_shared<FrameProofRecord>(hash);
    if (entry.find(placeholder) == entry.end())
        entry.insert(std::move(placeholder));
    return entry;
}

void addRecordToFile(ProofRecordSet& entry, ProofRecordPtr record)
{
    // std::set::insert does not replace an equal element. The old record of that name must
    // therefore be erased first, or the new one would be dropped.
    const auto it = entry.find(record);
    if (it != entry.end())
        entry.erase(it);
    entry.insert(std::move(record));
}

bool isKnownMediaFile(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    // The folder is ignored, as in registerHashFile, so any path ending in a known name counts as
    // known.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    MediaTables& tables = mediaTables();
    std::lock_guard<std::mutex> guard(tables.mutex);
    return tables.files.count(name) != 0;
}

std::string lookupHashName(const std::string& hash)
{
    MediaTables& tables = mediaTables();
    std::lock_guard<std::mutex> guard(tables.mutex);
    const auto it = tables.hashFiles.find(hash);
    return it == tables.hashFiles.end() ? std::string() : it->second;
}

std::string fileEntryOrHash(const std::string& hash)
{
    const std::string name = lookupHashName(hash);
    // An empty name means the hash was never filed, so the hash itself stands in.
    return name.empty() ? hash : name;
}

void logProofFiles()
{
    MediaTables& tables = mediaTables();
    std::lock_guard<std::mutex> guard(tables.mutex);
    // Lists files in name order, each followed by its records' names indented beneath it.
    for (const auto& [file, records] : tables.files) {
        log(file, LogLevel::Progress);
        for (const ProofRecordPtr& record : records)
            log("        " + record->name, LogLevel::Plain);
    }
}

namespace {

// Key -> the file (or name) of its record, for every entry or only the remaps; an entry made
// empty by hashRecordEntry stands for nothing yet. The hash records are copied out first: the file look-up takes the media tables' mutex, never while holding theirs.
void logHashRecords(bool remapsOnly)
{
    std::vector<std::pair<std::string, std::string>> entries;
    {
        HashRecords& table = hashRecords();
        std::lock_guard<std::mutex> guard(table.mutex);
        for (const auto& [key, record] : table.records)
            if (record && (!remapsOnly || key != record->name))
                entries.emplace_back(key, record->name);
    }
    // The record's name goes through the hash files. A name that is a filed hash shows its file
    // name, and any other name shows as it is.
    for (const auto& [key, name] : entries)
        log(key + " -> " + fileEntryOrHash(name), LogLevel::Plain);
}

} // namespace

void logProofHashes()
{
    logHashRecords(false);
}

void logProofRemaps()
{
    logHashRecords(true);
}

} // namespace tavrel
