/*
 * Registers the Lua module proof and its submodule proof.db, covering four jobs: hashing a
 * folder's pictures, finding each picture's nearest neighbours by Hamming distance, querying the
 * proof database, and moving files by SFTP, HTTP and S3. walkImageFolder is the single pass that
 * loads, hashes and logs pictures. hashImageFolder keeps the hash texts from that pass, and
 * generateStats keeps the records. Database reads go through withDatabase, which uses the proof
 * manager's open database or a short-lived one of its own. Transfers run on detached workers and
 * return to the script at once.
 */
#include "scripting/modules/proof_module.h"

#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "model/detached_workers.h"
#include "proof/frame_proof_record.h"
#include "proof/image_variants.h"
#include "proof/proof_database.h"
#include "proof/proof_manager.h"
#include "proof/proof_tables.h"
#include "remote/cloud_link.h"
#include "remote/cloud_payloads.h"
#include "remote/hub_json.h"
#include "remote/object_storage.h"
#include "remote/web_transfers.h"
#include "scripting/lua_binding.h"

#include <QDir>
#include <QImage>

#include <rapidjson/document.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

namespace tavrel {

namespace {

using VariantVisitor = std::function<void(const std::string& name, ImageVariantRecords& records,
                                          const std::array<std::string, 3>& texts, int distinct)>;

// Hashes each picture of the folder (not its subfolders) and logs its distinct hash texts;
// `distinct` is how many of the three variants count (1 to 3, in variant order).
void walkImageFolder(const std::string& folder, const VariantVisitor& visit)
{
    const QDir dir(QString::fromStdString(folder));
    const QStringList filters{QStringLiteral("*.bmp"), QStringLiteral("*.jpg"), QStringLiteral("*.png"),
                              QStringLiteral("*.jpeg")};
    for (const QFileInfo& file : dir.entryInfoList(filters, QDir::Files, QDir::Unsorted)) {
        QImage image;
        // Files that fail to load, or that give an empty image, are skipped without a log line.
        if (!image.load(file.absoluteFilePath()) || image.isNull())
            continue;
        ImageVariantRecords records = hashImageVariants(image);
        const std::array<std::string, 3> texts{FrameProofRecord::hashText(records.rgb),
                                               FrameProofRecord::hashText(records.yuv601),
                                               FrameProofRecord::hashText(records.yuv709)};
        const std::string name = file.fileName().toStdString();
        // distinct counts a prefix of rgb, 601, 709. Hashes A, B, A give 2, while A, A, B give 3,
        // so the repeated 601 hash is passed on as well.
        int distinct = 1;
        log(name + " rgb hash: " + texts[0]);
        if (texts[1] != texts[0]) {
            log(name + " 601 hash: " + texts[1]);
            distinct = 2;
        }
        if (texts[2] != texts[0] && texts[2] != texts[1]) {
            log(name + " 709 hash: " + texts[2]);
            distinct = 3;
        }
        // records is passed mutable so a visitor may move out of it, as generateStats does.
        visit(name, records, texts, distinct);
    }
}

// The proof manager's database once proof of play opened it; else the file alone, when it
// exists, for this query.
template <class F>
void withDatabase(F query)
{
    // The shared database is used as it is, and no second handle is opened while it exists.
    if (ProofDatabase* shared = ProofManager::instance().database()) {
        query(*shared);
        return;
    }
    const std::string file = ProofDatabase::defaultFile();
    std::error_code error;
    // A missing file, or a failed existence check, means the query never runs and the caller's
    // result stays empty.
    if (!std::filesystem::exists(file, error))
        return;
    ProofDatabase own;
    // A file that fails to open is likewise skipped without a message, and own lives only for this
    // query.
    if (own.open(file))
        query(own);
}

std::string filenameOf(const std::string& hash)
{
    std::string name;
    withDatabase([&](ProofDatabase& db) { name = db.selectFilename(hash); });
    return name;
}

void logHashesOfConfig(const std::string& config)
{
    withDatabase([&](ProofDatabase& db) {
        for (const HashRow& row : db.selectHashesByConfig(config))
            log(row.hash);
    });
}

void logProofs(const std::string& hash, const std::string& from, const std::string& to)
{
    withDatabase([&](ProofDatabase& db) {
        for (const ProofRow& row : db.selectProofs(hash, from, to))
            log(row.start + " " + row.end + " missing " + std::to_string(row.missing) + " errors " +
                std::to_string(row.errors) + " hamming " + std::to_string(row.hamming));
    });
}

// There is one slot per measure, in logGroup's order. Each starts at 65535, so only smaller
// distances replace it, and a name stays empty until one does.
struct NearestImages {
    std::array<std::int32_t, 4> minimum{65535, 65535, 65535, 65535};
    std::array<std::string, 4> name;
};

void logGroup(const std::string& group, const NearestImages& nearest)
{
    // The labels follow the order of the values built in generateStats: total, average, differing
    // average, maximum.
    static const char* const labels[] = {"    Minimal Total Hamming:    ", "    Minimal Avg Tile Hamming: ",
                                         "    Minimal Dif Tile Hamming: ", "    Minimal Max Tile Hamming: "};
    log(group + ":", LogLevel::Banner);
    for (std::size_t i = 0; i < 4; ++i)
        log(labels[i] + std::to_string(nearest.minimum[i]) + "   " + nearest.name[i], LogLevel::Info);
}

void generateStats(const std::string& folderArgument)
{
    const std::string folder = expandPathVariables(folderArgument, false);
    // Keyed by file name, so the up to three records of one picture sit together and groups come
    // in name order.
    std::multimap<std::string, FrameProofRecord> set;
    walkImageFolder(folder, [&](const std::string& name, ImageVariantRecords& records,
                                const std::array<std::string, 3>&, int distinct) {
        FrameProofRecord* variants[] = {&records.rgb, &records.yuv601, &records.yuv709};
        // The first distinct records are moved out, and walkImageFolder does not read them again
        // after the visit.
        for (int i = 0; i < distinct; ++i)
            set.emplace(name, std::move(*variants[i]));
    });
    std::string group;
    NearestImages nearest;
    for (const auto& [name, record] : set) {
        // A new name closes the previous group: its minima are logged, then reset. All variants of
        // one picture share one set of minima.
        if (name != group) {
            if (!group.empty())
                logGroup(group, nearest);
            nearest = NearestImages{};
            group = name;
        }
        // Every record of every other picture is compared, variants included, so the work grows
        // with the square of the record count.
        for (const auto& [otherName, other] : set) {
            if (otherName == name)
                continue;
            const HammingStats stats = compareProofRecords(record, other);
            const std::int32_t values[] = {stats.total, stats.averageAll, stats.averageDiffering, stats.maximum};
            for (std::size_t i = 0; i < 4; ++i)
                if (values[i] < nearest.minimum[i]) {
                    nearest.minimum[i] = values[i];
                    nearest.name[i] = otherName;
                }
        }
    }
    // The last group is logged after the loop. With no pictures this still logs once, under an
    // empty name, with 65535 minima.
    logGroup(group, nearest);
}

void setDefaultCredentials(const std::string& keyId, const std::string& secret)
{
    // An empty third value is passed to setAccessCredentials, and the storage client is refreshed
    // only after the new pair is set.
    cloudLink().setAccessCredentials(keyId, secret, {});
    cloudLink().refreshStorageClient();
}

} // namespace

std::map<std::string, std::vector<std::string>> hashImageFolder(const std::string& folder)
{
    std::map<std::string, std::vector<std::string>> files;
    walkImageFolder(folder, [&](const std::string& name, ImageVariantRecords&, const std::array<std::string, 3>& texts,
                                int distinct) {
        // Only the first distinct texts are kept for each file name.
        files[name].assign(texts.begin(), texts.begin() + distinct);
    });
    return files;
}

void uploadLocalFileHashes(const std::string& folder)
{
    const auto files = hashImageFolder(folder);
    rapidjson::Document doc(rapidjson::kObjectType);
    // The map goes under "localFileHashes" in one JSON object, which is published on the link's
    // outgoing topic.
    doc.AddMember("localFileHashes", makePodFileListMessage(folder, files, doc.GetAllocator()), doc.GetAllocator());
    cloudLink().publishOut(jsonToString(doc));
}

void registerProofModule(lua_State* L)
{
    lua::Module proof(L, "proof");
    proof.def("files", logProofFiles)
        .def("hashes", logProofHashes)
        .def("remaps", logProofRemaps)
        .def("generateHashes", [](const std::string& folder) { hashImageFolder(folder); })
        .def("uploadHashes", uploadLocalFileHashes)
        .def("filename", filenameOf)
        .def("uploadFile",
             [](const std::string& path, const std::string& url) {
                 // The strings are copied into the worker, which expands the path itself. Only the
                 // HTTP upload passes true to expandPathVariables.
                 startDetachedWorker([path, url] { sftpUploadFile(expandPathVariables(path, false), url); });
             })
        .def("uploadFileCurl",
             [](const std::string& path, const std::string& url) {
                 startDetachedWorker([path, url] { httpUploadFile(expandPathVariables(path, true), url); });
             })
        .def("uploadFileS3",
             [](const std::string& path, const std::string& key, const std::string& bucket) {
                 startDetachedWorker([=] { s3PutObject(expandPathVariables(path, false), key, bucket); });
             })
        .def("uploadFileS3",
             [](const std::string& path, const std::string& key, const std::string& bucket, const std::string& keyId,
                const std::string& secret) {
                 // The five-argument forms hand a key id and secret to the WithKey calls instead
                 // of the plain ones.
                 startDetachedWorker(
                     [=] { s3PutObjectWithKey(expandPathVariables(path, false), key, bucket, keyId, secret); });
             })
        .def("downloadFileS3",
             [](const std::string& path, const std::string& key, const std::string& bucket) {
                 startDetachedWorker([=] { s3GetObject(expandPathVariables(path, false), key, bucket); });
             })
        .def("downloadFileS3",
             [](const std::string& path, const std::string& key, const std::string& bucket, const std::string& keyId,
                const std::string& secret) {
                 startDetachedWorker(
                     [=] { s3GetObjectWithKey(expandPathVariables(path, false), key, bucket, keyId, secret); });
             })
        .def("listS3", [](const std::string& bucket) { startDetachedWorker([bucket] { s3ListObjects(bucket); }); })
        .def("listS3",
             [](const std::string& bucket, const std::string& keyId, const std::string& secret) {
                 // Listing with a key pair likewise runs on a worker, and nothing comes back to
                 // the script.
                 startDetachedWorker([=] { s3ListObjectsWithKey(bucket, keyId, secret); });
             })
        .def("credentials", setDefaultCredentials)
        .def("generateStats", generateStats);

    // proof.db exposes the two logging queries, both routed through withDatabase.
    proof.module("db").def("hashes", logHashesOfConfig).def("proofs", logProofs);
}

} // namespace tavrel
