/*
 * Keeps proof-of-play data in SQLite through SQLiteCpp: a hashes table keyed by hash, and a proofs
 * table whose hash_id refers to it. Every method holds mutex_ for its whole statement and returns
 * quietly when no open has succeeded. Exceptions are caught and passed to logFailure. The *Async
 * methods only post copies of their arguments to inserts_, whose tasks call the blocking methods,
 * so queued inserts run one after another in posting order. Times are compared as text, which the
 * fixed-width UTC format from proofPurgeCutoff allows.
 */
#include "proof/proof_database.h"

#include "foundation/data_root.h"
#include "foundation/message_hub.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace tavrel {

namespace {

void logFailure(const std::exception& error)
{
    // SQLite exceptions are logged with SQLite's text for their error code; any other exception is
    // logged with its what().
    if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error))
        log(sqlite3_errstr(sqlite->getErrorCode()), LogLevel::Plain);
    else
        log(error.what(), LogLevel::Plain);
}

// hash is the primary key, so each hash has at most one row.
const char* const createHashes = "CREATE TABLE IF NOT EXISTS hashes (hash TEXT PRIMARY KEY, tiles TEXT, config "
                                 "TEXT, filename TEXT, cloud_saved INTEGER );";
const char* const createProofs =
    "CREATE TABLE IF NOT EXISTS proofs (start TEXT, end TEXT, missing INTEGER, errors INTEGER, hamming INTEGER, "
    "hash_id TEXT, cloud_saved INTEGER, FOREIGN KEY(hash_id) REFERENCES hashes(hash) );";
// INSERT OR IGNORE keeps the first row for a hash, so a later insert of the same hash changes
// neither its tiles nor its config. cloud_saved starts at 0 and filename is left unset.
const char* const insertHashSql = "INSERT OR IGNORE INTO hashes (hash, tiles, config, cloud_saved) VALUES (?, ?, ?, 0);";

void runInsertHash(SQLite::Database& db, const std::string& config, const std::string& hash, const std::string& tiles)
{
    SQLite::Statement insert(db, insertHashSql);
    insert.bind(1, hash);
    insert.bind(2, tiles);
    insert.bind(3, config);
    insert.exec();
}

} // namespace

ProofDatabase::ProofDatabase() : inserts_("proof database") {}

ProofDatabase::~ProofDatabase() = default;

std::string ProofDatabase::defaultFile()
{
    return (std::filesystem::path(dataRoot()) / "proof_database.db3").string();
}

bool ProofDatabase::open(const std::string& file)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The old connection is dropped before the new one is tried, so a failed open leaves the
    // database closed rather than still on the previous file.
    db_.reset();
    try {
        // OPEN_CREATE makes a missing file. busyTimeoutMs is passed as the wait on a locked file.
        auto db = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busyTimeoutMs);
        db->exec(createHashes);
        db->exec(createProofs);
        // db_ is set only after both tables exist, so isOpen never reports a connection without
        // them.
        db_ = std::move(db);
        return true;
    } catch (const std::exception& error) {
        logFailure(error);
        return false;
    }
}

bool ProofDatabase::isOpen()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return db_ != nullptr;
}

void ProofDatabase::insertHash(const std::string& config, const std::string& hash, const std::string& tiles)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!db_)
        return;
    try {
        runInsertHash(*db_, config, hash, tiles);
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void ProofDatabase::insertHashWithFilename(const std::string& config, const std::string& hash,
                                           const std::string& tiles, const std::string& filename)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!db_)
        return;
    try {
        // This is insertHash plus filename; an existing row keeps its old filename.
        SQLite::Statement insert(*db_, "INSERT OR IGNORE INTO hashes (hash, tiles, config, filename, cloud_saved) "
                                       "VALUES (?, ?, ?, ?, 0);");
        insert.bind(1, hash);
        insert.bind(2, tiles);
        insert.bind(3, config);
        insert.bind(4, filename);
        insert.exec();
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void ProofDatabase::insertHashSetFilename(const std::string& config, const std::string& hash,
                                          const std::string& tiles, const std::string& filename)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!db_)
        return;
    try {
        // Insert and update run under one hold of the mutex, so no other call on this object comes
        // between them.
        runInsertHash(*db_, config, hash, tiles);
        SQLite::Statement update(*db_, "UPDATE hashes SET filename=? WHERE hash=?");
        update.bind(1, filename);
        update.bind(2, hash);
        update.exec();
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void ProofDatabase::insertProof(const std::string& hash, const std::string& start, const std::string& end,
                                std::int32_t missing, std::int32_t errors, std::int32_t hamming)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!db_)
        return;
    try {
        SQLite::Statement insert(*db_, "INSERT OR IGNORE INTO proofs (start, end, missing, errors, hamming, hash_id, "
                                       "cloud_saved) VALUES (?, ?, ?, ?, ?, ?, 0);");
        insert.bind(1, start);
        insert.bind(2, end);
        insert.bind(3, missing);
        insert.bind(4, errors);
        insert.bind(5, hamming);
        insert.bind(6, hash);
        insert.exec();
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void ProofDatabase::deleteProofsBefore(const std::string& time)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!db_)
        return;
    try {
        // Start times compare as text, which orders them by time only when they share the cutoff's
        // fixed-width format.
        SQLite::Statement erase(*db_, "DELETE FROM proofs WHERE start < ?");
        erase.bind(1, time);
        erase.exec();
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void ProofDatabase::deleteOrphanHashes()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!db_)
        return;
    try {
        db_->exec("DELETE FROM hashes WHERE hash NOT IN (SELECT f.hash_id FROM proofs f)");
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

std::vector<ProofRow> ProofDatabase::selectProofs(const std::string& hash, const std::string& from,
                                                  const std::string& to)
{
    std::vector<ProofRow> rows;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!db_)
        return rows;
    try {
        // A span overlaps [from, to] when it starts no later than to and ends no earlier than
        // from. A proof from 10:00 to 10:05 is returned for 10:03 to 10:20, but not for 10:06 to
        // 10:20. Parameter 2 is to and parameter 3 is from, matching that order.
        SQLite::Statement select(*db_, "SELECT start, end, missing, errors, hamming FROM proofs WHERE hash_id == ? "
                                       "AND (( start <= ? ) AND ( ? <= end ))");
        select.bind(1, hash);
        select.bind(2, to);
        select.bind(3, from);
        while (select.executeStep()) {
            ProofRow row;
            row.start = select.getColumn(0).getString();
            row.end = select.getColumn(1).getString();
            row.missing = select.getColumn(2).getInt();
            row.errors = select.getColumn(3).getInt();
            row.hamming = select.getColumn(4).getInt();
            rows.push_back(std::move(row));
        }
    } catch (const std::exception& error) {
        logFailure(error);
    }
    return rows;
}

std::vector<HashRow> ProofDatabase::selectHashesByConfig(const std::string& config)
{
    std::vector<HashRow> rows;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!db_)
        return rows;
    try {
        SQLite::Statement select(*db_, "SELECT hash, filename, tiles FROM hashes WHERE config == ?");
        select.bind(1, config);
        while (select.executeStep()) {
            HashRow row;
            row.hash = select.getColumn(0).getString();
            row.filename = select.getColumn(1).getString();
            row.tiles = select.getColumn(2).getString();
            rows.push_back(std::move(row));
        }
    } catch (const std::exception& error) {
        logFailure(error);
    }
    return rows;
}

std::string ProofDatabase::selectFilename(const std::string& hash)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!db_)
        return {};
    try {
        SQLite::Statement select(*db_, "SELECT filename FROM hashes WHERE hash == ?");
        select.bind(1, hash);
        // hash is the primary key, so at most one row comes back.
        if (select.executeStep())
            return select.getColumn(0).getString();
    } catch (const std::exception& error) {
        logFailure(error);
    }
    return {};
}

void ProofDatabase::insertHashAsync(const std::string& config, const std::string& hash, const std::string& tiles)
{
    // The lambda holds copies of the strings, so the caller's strings may go before the worker
    // runs. It also holds this; inserts_ is declared last and so is destroyed first.
    inserts_.post([this, config, hash, tiles] { insertHash(config, hash, tiles); });
}

void ProofDatabase::insertHashWithFilenameAsync(const std::string& config, const std::string& hash,
                                                const std::string& tiles, const std::string& filename)
{
    inserts_.post([this, config, hash, tiles, filename] { insertHashWithFilename(config, hash, tiles, filename); });
}

void ProofDatabase::insertProofAsync(const std::string& hash, const std::string& start, const std::string& end,
                                     std::int32_t missing, std::int32_t errors, std::int32_t hamming)
{
    inserts_.post([this, hash, start, end, missing, errors, hamming] {
        insertProof(hash, start, end, missing, errors, hamming);
    });
}

std::string proofPurgeCutoff(double nowSeconds)
{
    // 30 days is 2592000 seconds. For nowSeconds = 2593000.25 the cutoff is 1000.25: whole is 1000
    // and millis is 250, giving "1970-01-01T00:16:40.250".
    const double cutoff = nowSeconds - 30.0 * 86400.0;
    const double whole = std::floor(cutoff);
    const auto seconds = static_cast<std::time_t>(whole);
    auto millis = static_cast<int>((cutoff - whole) * 1000.0);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // min caps the milliseconds at 999 so the suffix stays three digits. The whole text is 23
    // characters, inside the 40-byte buffer.
    std::snprintf(text + n, sizeof text - n, ".%03d", std::min(millis, 999));
    return text;
}

} // namespace tavrel
