// The proof database on a real file in a temporary data root, read back with the sqlite3 tool.
#include "proof/proof_database.h"
#include "proof/proof_manager.h"
#include "tests/support/command_output.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tz_guard.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// sqlite3's output for a statement on the file, one line per row.
std::string sqlite(const std::string& file, const std::string& sql)
{
    // Both the file and the SQL are shell-quoted, so quotes inside a statement reach sqlite3
    // unchanged. Stderr is merged into the result, so a failing statement shows up as text in a
    // comparison instead of as empty output.
    return commandOutput("sqlite3 " + shellQuoted(file) + " " + shellQuoted(sql) + " 2>&1");
}

// "2024-05-06T08:15:00.250Z" for a time `days` ago.
std::string isoDaysAgo(double days)
{
    // The days are turned into seconds as a double before the truncating cast. For example, 31
    // days is 2,678,400 seconds before now.
    const auto t = static_cast<std::time_t>(std::time(nullptr) - days * 86400);
    std::tm utc{};
    // gmtime_r gives UTC fields to match the "Z" suffix. Local fields would shift the text by the
    // zone's offset.
    gmtime_r(&t, &utc);
    char text[40];
    // The milliseconds are the literal ".250" in the format, not measured. The 40-byte buffer
    // holds the 24 characters and the terminator.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.250Z", &utc);
    return text;
}

TEST(ProofDatabaseFile, CreatesExactlyTheTwoTables)
{
    TempDataRoot root;
    ProofDatabase db;
    // With no argument, open() uses the default file in the data root, as the next line checks.
    ASSERT_TRUE(db.open());
    EXPECT_EQ(ProofDatabase::defaultFile(), root.file("proof_database.db3"));
    // The schema is compared character for character, so adding, renaming or reordering a column
    // fails here.
    EXPECT_EQ(sqlite(root.file("proof_database.db3"), ".schema"),
              "CREATE TABLE hashes (hash TEXT PRIMARY KEY, tiles TEXT, config TEXT, filename TEXT, cloud_saved "
              "INTEGER );\n"
              "CREATE TABLE proofs (start TEXT, end TEXT, missing INTEGER, errors INTEGER, hamming INTEGER, hash_id "
              "TEXT, cloud_saved INTEGER, FOREIGN KEY(hash_id) REFERENCES hashes(hash) );");
    // Opening again keeps what is there.
    db.insertHash("cfg", "h", "1 ");
    // A second open on the same object must not recreate the tables. The row just inserted by
    // (config, hash, tiles) is still there, with a NULL filename and cloud_saved 0.
    ASSERT_TRUE(db.open());
    EXPECT_EQ(sqlite(root.file("proof_database.db3"), "SELECT hash, tiles, config, filename IS NULL, cloud_saved FROM hashes"),
              "h|1 |cfg|1|0");
}

TEST(ProofDatabaseFile, StoresTextsAsTheyAreAndKeepsTheFirstRowOfAHash)
{
    TempDataRoot root;
    const std::string file = root.file("proof_database.db3");
    {
        ProofDatabase db;
        ASSERT_TRUE(db.open());
        // The filename holds an apostrophe, double quotes, a semicolon and "--". It must come back
        // byte for byte from both selectFilename and sqlite3.
        db.insertHashWithFilename("tiles [ 1 1 ] pitch [ 40 40 ] fill ", "h1", "5 ", "O'Brien's \"ad\"; --.png");
        // The repeated hash h1 in this and the next line changes nothing: the query below still
        // shows tiles "5 " and the first filename.
        db.insertHash("other", "h1", "6 ");
        db.insertHashWithFilename("other", "h1", "7 ", "later.png");
        // For a hash already present, insertHashSetFilename keeps the first tiles and config (8,
        // cfg2) and only replaces the filename.
        db.insertHashSetFilename("cfg2", "h2", "8 ", "first.png");
        db.insertHashSetFilename("cfg3", "h2", "9 ", "renamed.png"); // only the file name changes
        db.insertProof("h1", "2024-05-06T10:00:00.000Z", "2024-05-06T10:05:00.000Z", 1, 2, 3);
        EXPECT_EQ(db.selectFilename("h1"), "O'Brien's \"ad\"; --.png");
        // An unknown hash gives an empty string, not a failure.
        EXPECT_EQ(db.selectFilename("nothing"), "");
        // cfg3 from the second h2 insert was never stored, so h2 is still found under cfg2.
        const std::vector<HashRow> rows = db.selectHashesByConfig("cfg2");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].hash, "h2");
        EXPECT_EQ(rows[0].tiles, "8 ");
        EXPECT_EQ(rows[0].filename, "renamed.png");
    }
    // The block has closed and the database object is gone, so this reads what reached the file.
    EXPECT_EQ(sqlite(file, "SELECT hash, tiles, config, filename FROM hashes ORDER BY hash"),
              "h1|5 |tiles [ 1 1 ] pitch [ 40 40 ] fill |O'Brien's \"ad\"; --.png\n"
              "h2|8 |cfg2|renamed.png");
    // insertProof takes the hash first and leaves cloud_saved at 0.
    EXPECT_EQ(sqlite(file, "SELECT start, end, missing, errors, hamming, hash_id, cloud_saved FROM proofs"),
              "2024-05-06T10:00:00.000Z|2024-05-06T10:05:00.000Z|1|2|3|h1|0");
}

TEST(ProofDatabaseFile, SelectsTheProofsOverlappingASpan)
{
    TempDataRoot root;
    ProofDatabase db;
    ASSERT_TRUE(db.open());
    db.insertProof("h", "2024-05-06T10:00:00.000Z", "2024-05-06T10:05:00.000Z", 0, 1, 2);
    db.insertProof("other", "2024-05-06T10:00:00.000Z", "2024-05-06T10:05:00.000Z", 0, 0, 0);
    struct Case {
        const char* from;
        const char* to;
        std::size_t rows;
    };
    // The first span overlaps the proof's tail. The second ends exactly at its start and still
    // counts. The third starts after its end. The fourth ends one millisecond before its start. So
    // both bounds are inclusive. The row of "other" is never returned, because the selection is by
    // hash.
    const Case cases[] = {
        {"2024-05-06T10:04:00.000Z", "2024-05-06T10:10:00.000Z", 1},
        {"2024-05-06T09:00:00.000Z", "2024-05-06T10:00:00.000Z", 1},
        {"2024-05-06T10:06:00.000Z", "2024-05-06T10:10:00.000Z", 0},
        {"2024-05-06T09:00:00.000Z", "2024-05-06T09:59:59.999Z", 0},
    };
    for (const Case& c : cases) {
        const std::vector<ProofRow> rows = db.selectProofs("h", c.from, c.to);
        ASSERT_EQ(rows.size(), c.rows) << c.from << " .. " << c.to;
        if (c.rows == 1) {
            EXPECT_EQ(rows[0].start, "2024-05-06T10:00:00.000Z");
            EXPECT_EQ(rows[0].end, "2024-05-06T10:05:00.000Z");
            EXPECT_EQ(rows[0].errors, 1);
            EXPECT_EQ(rows[0].hamming, 2);
            // selectProofs fills times and counts but leaves the row's hash empty.
            EXPECT_EQ(rows[0].hash, "");
        }
    }
}

// The proofs' start times are UTC: a local cutoff would purge hours early or late.
TEST(ProofDatabaseFile, PurgeCutoffIsUtcLikeTheStoredStartTimes)
{
    // In May, New York is UTC-4, so a local cutoff would read 05:15. The expected cutoff is 30
    // days before the given time (May 6 to April 6), keeps the milliseconds and has no "Z".
    TzGuard zone("America/New_York");
    // 2024-05-06T09:15:00.250 UTC.
    EXPECT_EQ(proofPurgeCutoff(1714986900.25), "2024-04-06T09:15:00.250");
}

TEST(ProofDatabaseFile, OpeningPurgesOldProofsAndTheHashesNoProofNames)
{
    TempDataRoot root;
    const std::string file = root.file("proof_database.db3");
    {
        ProofDatabase db;
        // This open only creates the schema; the rows are then written by hand with sqlite3.
        ASSERT_TRUE(db.open());
    }
    // 31 and 29 days sit on either side of the 30-day cutoff.
    const std::string old = isoDaysAgo(31);
    const std::string recent = isoDaysAgo(29);
    // Empty output means both inserts ran without an error message.
    ASSERT_EQ(sqlite(file, "INSERT INTO hashes (hash) VALUES ('old'), ('recent'), ('unused');"
                           "INSERT INTO proofs (start, end, hash_id) VALUES ('" + old + "', '" + old + "', 'old'), ('" +
                               recent + "', '" + recent + "', 'recent');"),
              "");
    ProofManager manager(root.path() + "/proof", 12);
    // The first openDatabase opens the file and purges it.
    manager.openDatabase(false);
    ASSERT_NE(manager.database(), nullptr);
    EXPECT_FALSE(manager.useProof);
    // Only the 29-day proof survives.
    EXPECT_EQ(sqlite(file, "SELECT hash_id FROM proofs"), "recent");
    // "old" lost its only proof and "unused" never had one, so both hashes go.
    EXPECT_EQ(sqlite(file, "SELECT hash FROM hashes"), "recent");
    // Later calls only switch proof of play.
    ProofDatabase* db = manager.database();
    // A second openDatabase keeps the same connection and only sets useProof.
    manager.openDatabase(true);
    EXPECT_TRUE(manager.useProof);
    EXPECT_EQ(manager.database(), db);
}

TEST(ProofDatabaseFile, AWriteWaitsForAnotherConnectionsReadInsteadOfBeingLost)
{
    TempDataRoot root;
    const std::string file = root.file("proof_database.db3");
    ProofDatabase db;
    ASSERT_TRUE(db.open(file));
    // A reader (an operator's query, a backup) holds the file for a moment.
    SQLite::Database reader(file, SQLite::OPEN_READONLY);
    // BEGIN plus a stepped SELECT keeps a read transaction open on a second connection while the
    // insert below runs.
    reader.exec("BEGIN");
    SQLite::Statement count(reader, "SELECT count(*) FROM proofs");
    ASSERT_TRUE(count.executeStep());
    // After 500 ms the thread ends the statement with reset and then commits, so the waiting
    // insert can finish.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        count.reset();
        reader.exec("COMMIT");
    });
    // The recorder catches log messages from here on. An empty log below means the insert reported
    // no error.
    HubRecorder hub("ProofDatabaseTest", true);
    db.insertProof("h", "2026-03-01T00:00:00.000Z", "2026-03-01T00:00:01.000Z", 0, 0, 0);
    release.join();
    EXPECT_TRUE(hub.logTexts().empty()) << ::testing::PrintToString(hub.logTexts());
    // The row is in the file, so the write waited rather than being dropped.
    EXPECT_EQ(sqlite(file, "SELECT hash_id FROM proofs"), "h");
}

TEST(ProofDatabaseFile, AFailedOpenLeavesADatabaseThatDoesNothing)
{
    TempDataRoot root;
    HubRecorder hub("ProofDatabaseTest", true);
    ProofDatabase db;
    // The folder does not exist, so the file cannot be created. open returns false and logs the
    // reason.
    EXPECT_FALSE(db.open(root.file("missing-folder/proof_database.db3")));
    EXPECT_FALSE(hub.logTexts().empty()) << "the failure is logged";
    EXPECT_FALSE(db.isOpen());
    // Every write below, including the queued one and the purge, must do nothing on a closed
    // database.
    db.insertHash("c", "h", "t");
    db.insertProof("h", "a", "b", 0, 0, 0);
    db.insertHashAsync("c", "h", "t");
    db.deleteOrphanHashes();
    // The reads return empty results rather than failing.
    EXPECT_TRUE(db.selectProofs("h", "a", "b").empty());
    EXPECT_TRUE(db.selectHashesByConfig("c").empty());
    EXPECT_EQ(db.selectFilename("h"), "");
}

// Inserts queued from many threads while the connection is reopened and read: none is lost.
TEST(ProofDatabaseFile, QueuedInsertsFromManyThreadsWhileOpeningAndSelecting)
{
    TempDataRoot root;
    const std::string file = root.file("proof_database.db3");
    constexpr int threads = 8;
    constexpr int perThread = 40;
    {
        ProofDatabase db;
        ASSERT_TRUE(db.open());
        std::atomic<bool> done{false};
        // While the writers queue rows, this thread keeps reopening and reading. A reopen must not
        // lose queued inserts.
        std::thread reader([&] {
            while (!done) {
                db.open();
                // "" to "~" spans every start time here, since '~' sorts after digits and letters
                // in ASCII.
                db.selectProofs("h0-0", "", "~");
                db.selectHashesByConfig("cfg");
                db.selectFilename("h1-1");
            }
        });
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value, so each writer keeps its own index while the loop goes on.
            writers.emplace_back([&db, t] {
                for (int i = 0; i < perThread; ++i) {
                    // Names like "h3-17" are unique across threads. No insert collapses into an
                    // existing hash row.
                    const std::string hash = "h" + std::to_string(t) + "-" + std::to_string(i);
                    db.insertHashAsync("cfg", hash, "1 2 ");
                    db.insertHashWithFilenameAsync("cfg", hash + "f", "3 ", "f.png");
                    db.insertProofAsync(hash, "2024-05-06T10:00:00.000Z", "2024-05-06T10:00:01.000Z", 0, 0, i);
                }
            });
        }
        for (auto& w : writers)
            w.join();
        // done is set only after every writer has joined, so the reader overlaps all the queuing.
        done = true;
        reader.join();
    } // the destructor writes what is still queued
    // Each iteration stores two hashes (hash and hash + "f"): 2 × 8 × 40 = 640 rows, and 320
    // proofs.
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM hashes"), std::to_string(2 * threads * perThread));
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM proofs"), std::to_string(threads * perThread));
}

} // namespace
