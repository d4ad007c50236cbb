#pragma once
// The durable side of proof of play: one SQLite file, "proof_database.db3" under the data root,
// with every hash seen (tiles, configuration, file name) and every retired proof (time span and
// tile statistics). Writes queued with the *Async calls run in order on one worker of the
// database, so the frame loop never waits for the disk. Every statement takes the database's
// mutex and binds its values as parameters. When the file cannot be opened every call does
// nothing (selects return nothing); errors are logged, never thrown.

#include "proof/serial_worker.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace tavrel {

struct ProofRow {
    std::string hash; // left empty by the query
    std::string start;
    std::string end;
    std::int32_t missing = 0;
    std::int32_t errors = 0;
    std::int32_t hamming = 0;
};

struct HashRow {
    std::string hash;
    std::string tiles;
    std::string filename;
    std::string unused; // left empty by the query
};

class ProofDatabase {
public:
    // Milliseconds a statement waits while another process (e.g. a reader) holds the file.
    static constexpr int busyTimeoutMs = 5000;

    ProofDatabase();
    // Writes what is queued, then closes the file.
    ~ProofDatabase();
    ProofDatabase(const ProofDatabase&) = delete;
    ProofDatabase& operator=(const ProofDatabase&) = delete;

    // The data root's "proof_database.db3".
    static std::string defaultFile();

    // Opens (creating when missing) the file, replacing any previous connection, and creates the
    // two tables when missing. False, logged, when that fails: the database then does nothing.
    bool open(const std::string& file = defaultFile());
    bool isOpen();

    void insertHash(const std::string& config, const std::string& hash, const std::string& tiles);
    void insertHashWithFilename(const std::string& config, const std::string& hash, const std::string& tiles,
                                const std::string& filename);
    // insertHash, then the file name set even when the hash was there already.
    void insertHashSetFilename(const std::string& config, const std::string& hash, const std::string& tiles,
                               const std::string& filename);
    void insertProof(const std::string& hash, const std::string& start, const std::string& end,
                     std::int32_t missing, std::int32_t errors, std::int32_t hamming);
    // Proofs whose start sorts before `time`.
    void deleteProofsBefore(const std::string& time);
    // Hashes no proof refers to.
    void deleteOrphanHashes();

    // The proofs of a hash whose span overlaps [from, to] (compared as text), in database order.
    std::vector<ProofRow> selectProofs(const std::string& hash, const std::string& from, const std::string& to);
    std::vector<HashRow> selectHashesByConfig(const std::string& config);
    // The hash's file name; empty when there is none.
    std::string selectFilename(const std::string& hash);

    // The inserts, queued for the database's worker; they return at once.
    void insertHashAsync(const std::string& config, const std::string& hash, const std::string& tiles);
    void insertHashWithFilenameAsync(const std::string& config, const std::string& hash, const std::string& tiles,
                                     const std::string& filename);
    void insertProofAsync(const std::string& hash, const std::string& start, const std::string& end,
                          std::int32_t missing, std::int32_t errors, std::int32_t hamming);

private:
    std::mutex mutex_; // guards db_ and every statement on it
    std::unique_ptr<SQLite::Database> db_;
    SerialWorker inserts_; // last: joined before the connection closes
};

// The purge cutoff: 30 days before `now` (seconds since the epoch), UTC, as
// "2024-04-06T09:15:00.250" (the proofs' start times sort against it as text).
std::string proofPurgeCutoff(double nowSeconds);

} // namespace tavrel
