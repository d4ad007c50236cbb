// The controller update (cargo fetched, checked and handed to the daemon) and the upload of one
// media file to a URL the cloud signed.

#include "remote/cloud_commands.h"

#include "foundation/data_root.h"
#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "proof/frame_proof_record.h"
#include "proof/proof_tables.h"
#include "remote/cloud_link.h"
#include "remote/cloud_payloads.h"
#include "remote/hub_json.h"
#include "remote/web_transfers.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace tavrel {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text)
{
    // Each char is cast to unsigned char first, because tolower on a negative char value is
    // undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Lower-case hex MD5 of the file; empty when it cannot be read.
std::string fileMd5(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    // A read error partway through makes addData fail, so the result is empty rather than the
    // digest of part of the file.
    if (!hash.addData(&file))
        return {};
    // toHex gives lower-case digits, matching the lowered text of expectedMd5 in the comparison in
    // runControllerUpdate.
    return hash.result().toHex().toStdString();
}

// The first word of an ".md5" file (md5sum writes "digest  name").
std::string expectedMd5(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 4096 bytes; the word ends at the first space, or is the whole trimmed text
    // when there is none. Example: "ABC123  cargo.7z\n" gives "abc123".
    const QByteArray words = file.read(4096).trimmed();
    return lower(words.left(words.indexOf(' ') < 0 ? words.size() : words.indexOf(' ')).trimmed().toStdString());
}

void updateError(const std::string& text) { log(text, LogLevel::Error); }

} // namespace

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix)
{
    // An empty prefix matches any text; a text shorter than the prefix never matches.
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == lower(prefix);
}

std::string jsonEscape(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 32 || c == '"' || c == '\\') {
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool safeCloudFileName(const std::string& name)
{
    // Refuses empty names, the two dot names, and names with a slash, backslash or zero byte. The
    // three-character std::string is needed because a plain "\0" literal would end at the zero
    // byte.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Only version 1.6 uses "cargo."; every other version, 1.7 or 2.6 alike, uses "cargo_full.".
std::string cargoPrefix(int major, int minor) { return major == 1 && minor == 6 ? "cargo." : "cargo_full."; }

std::string upgradeCommand(const std::string& cargo, const std::string& dest, const std::string& backup, int major,
                           int minor, int revision)
{
    // Each path is escaped with jsonEscape; the version numbers go in as bare integers.
    return "{\n\"command\" : \"upgrade\",\n\"cargo\" : \"" + jsonEscape(cargo) + "\",\n\"dest\" : \"" +
           jsonEscape(dest) + "\",\n\"backup\" : \"" + jsonEscape(backup) + "\",\n\"major\" : " +
           std::to_string(major) + ",\n\"minor\" : " + std::to_string(minor) + ",\n\"revision\" : " +
           std::to_string(revision) + "\n}";
}

void runControllerUpdate(const UpdateJob& job)
{
    const std::string& version = job.version;
    // Parsing starts at the first digit, so a leading word is skipped. Example: "v1.6.21" gives
    // major 1, minor 6, revision 21.
    const auto digit = std::find_if(version.begin(), version.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
    if (digit == version.end()) {
        updateError("Version number not found: " + version);
        return;
    }
    int major = 0, minor = 0, revision = 0;
    const std::string numbers(digit, version.end());
    // Fewer than three numbers, as in "1.6", refuses the update.
    if (std::sscanf(numbers.c_str(), "%i.%i.%i", &major, &minor, &revision) < 3) {
        updateError("Could not parse version number from version: " + version);
        return;
    }
    const std::string prefix = cargoPrefix(major, minor);
    const std::string archive = dataRoot() + "/archive/";
    const std::string backup = dataRoot() + "/backup/";
    std::error_code made;
    fs::create_directories(archive, made);

    std::string cargoName, md5Name;
    // Only files whose names start with the version's prefix are fetched. A file that fails the
    // name check or the download stops the whole update before anything is handed over.
    for (const auto& [name, url] : job.files) {
        if (!startsWithIgnoringCase(name, prefix))
            continue;
        if (!safeCloudFileName(name)) {
            updateError("Update file name refused: " + name);
            return;
        }
        log("Downloading file " + name, LogLevel::Detail);
        if (!downloadFile(url, archive + name).ok) {
            updateError("File download failed (0) " + name);
            return;
        }
        // The match ignores case, so "CARGO.7Z" counts as the cargo and keeps its own spelling in
        // cargoName.
        if (lower(name) == prefix + "7z")
            cargoName = name;
        else if (lower(name) == prefix + "7z.md5")
            md5Name = name;
    }
    // The command names the archive itself: without it the daemon would get a file this update
    // did not fetch (none, or one left by an earlier update).
    if (cargoName.empty()) {
        updateError("Cargo file was not found: " + prefix);
        return;
    }
    // The daemon installs what it is given: a cargo that comes with its digest goes on only when
    // it matches.
    if (!md5Name.empty()) {
        const std::string expected = expectedMd5(archive + md5Name);
        // A digest file that cannot be read, or whose first word is not 32 characters, refuses the
        // update, as does a mismatch. A cargo without any digest file goes on without this check.
        if (expected.size() != 32 || fileMd5(archive + cargoName) != expected) {
            updateError("Update refused: the MD5 of " + cargoName + " does not match " + md5Name);
            return;
        }
    }
    const std::string cargo = archive + prefix + "7z";
    // File names differ by case here: the daemon looks for the name the command gives.
    if (cargoName != prefix + "7z") {
        std::error_code renamed;
        fs::rename(archive + cargoName, cargo, renamed);
        if (renamed) {
            updateError("Update refused: " + cargoName + " could not be renamed: " + renamed.message());
            return;
        }
    }
    // The daemon unpacks into the folder the controller runs in.
    std::error_code noFolder;
    const fs::path dest = fs::current_path(noFolder);
    if (noFolder) {
        updateError("Update refused: the working folder cannot be read: " + noFolder.message());
        return;
    }
    const std::string command = upgradeCommand(cargo, dest.string(), backup + prefix + "7z", major, minor, revision);
    log(command, LogLevel::Notice);
    // On false, upgradePending stays unset and the main window stays open.
    if (!job.handler || !job.handler->sendDaemonChecked(command)) {
        updateError("Update not handed over: the daemon is not running or its queue is full");
        return;
    }
    // Set before closeMainWindow, so the flag is already true when the close runs.
    upgradePending = true;
    job.handler->closeMainWindow();
}

void runUploadRequest(const UploadRequestJob& job)
{
    // An empty hash skips the record lookup and leaves hashName empty.
    const std::string hashName = job.hash.empty() ? std::string() : findHashRecordName(job.hash).first;
    // An exception thrown by findMediaFile becomes an empty path, the same as having no name at
    // all.
    auto find = [](const std::string& name) {
        if (name.empty())
            return std::string();
        try {
            return findMediaFile(name, PathOrigin::Remote);
        } catch (const std::exception&) {
            return std::string();
        }
    };
    // The request's own file name is tried first; the name recorded for the hash is tried only
    // when that finds nothing.
    std::string path = find(job.filename);
    if (path.empty())
        path = find(lookupHashName(hashName));
    // Without a handler nothing can be reported, so the job ends before any upload.
    if (!job.handler)
        return;
    if (path.empty()) {
        rapidjson::Document document;
        job.handler->publishOut(
            jsonToString(makeErrorMessage("requestUpload filename not found", document.GetAllocator())));
        return;
    }
    log("Uploading file from path: " + path, LogLevel::Plain);
    // A failed upload ends the job without publishing anything to the cloud.
    if (!httpUploadFile(path, job.signedURL).ok)
        return;
    // Keeps the text after the last slash or backslash. With neither, npos + 1 wraps to 0 and the
    // whole path is kept.
    const std::string name = path.substr(path.find_last_of("/\\") + 1);

    rapidjson::Document document;
    rapidjson::Value message;
    // Without a hash name, the first proof record listed for the file in the media tables
    // describes it, read under the tables' mutex. With a hash name, only that name is sent,
    // without grid or tile members.
    if (hashName.empty()) {
        MediaTables& tables = mediaTables();
        std::lock_guard<std::mutex> guard(tables.mutex);
        const auto it = tables.files.find(name);
        if (it == tables.files.end() || it->second.empty()) {
            // Nothing describes this file: no record is made up for it.
            log("requestUpload: no hash is known for " + name, LogLevel::Warning);
            return;
        }
        const ProofRecordPtr& record = *it->second.begin();
        message = makeNewHashMessage(record.get(), record->name, name, job.URL, false, false,
                                     document.GetAllocator());
    } else {
        message = makeNewHashMessage(nullptr, hashName, name, job.URL, false, false, document.GetAllocator());
    }
    job.handler->publishOut(jsonToString(message));
}

} // namespace tavrel
