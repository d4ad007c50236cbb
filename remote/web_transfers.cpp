/*
 * Carries out the controller's blocking network transfers: a POST to the MAC-address service, file
 * uploads over SFTP with libssh or HTTP PUT with libcurl, and HTTP downloads into a PartFile with
 * progress passed to an atomic callback. Endpoints and credentials come from QSettings, each with
 * a built-in fallback through setting(). The public upload functions each lock their own
 * function-local mutex, one per protocol, and then call an anonymous-namespace worker. Workers
 * report through UploadResult: code stays -1 for local failures and otherwise carries the
 * library's code. A download is committed to its destination only after curl reports success.
 */
#include "remote/web_transfers.h"

#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "foundation/program_options.h"
#include "remote/curl_support.h"
#include "remote/part_file.h"

#include <QSettings>
#include <QUrl>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <boost/algorithm/string/predicate.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrel {

namespace {

constexpr const char* defaultMacServiceUrl = "https://macaddress.tarn64.com/v1/macaddress";
constexpr const char* defaultMacServiceUser = "tarn64";
constexpr const char* defaultMacServicePassword = "Hq3vWz8m";
constexpr const char* defaultSftpUser = "tavrel";
constexpr const char* sftpKeyFile = "./id_rsa";
// Largest piece handed to one sftp_write call: a 100000-byte file goes out as three pieces of
// 32768 bytes and one of 1696.
constexpr std::size_t sftpChunk = 32768;
// Connect limit for HTTP uploads only; it is set after applyTransferTimeouts, so it overrides any
// connect timeout that call sets.
constexpr long httpConnectSeconds = 5;

// Uses the default QSettings store. The fallback is used only when the key is absent, so a value
// stored as empty text stays empty.
std::string setting(const char* key, const char* fallback)
{
    return QSettings().value(QLatin1String(key), QLatin1String(fallback)).toString().toStdString();
}

// A function-local static is created on first use in a thread-safe way, so the mutex exists before
// any upload locks it, whatever the order of static initialisation.
std::mutex& sftpMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::mutex& httpUploadMutex()
{
    static std::mutex mutex;
    return mutex;
}

// ---- SFTP ----

struct SessionDeleter {
    // The deleter also runs for sessions whose ssh_connect failed, so only a connected session is
    // disconnected before it is freed.
    void operator()(ssh_session session) const
    {
        if (ssh_is_connected(session))
            ssh_disconnect(session);
        ssh_free(session);
    }
};
using Session = std::unique_ptr<ssh_session_struct, SessionDeleter>;

struct SftpDeleter {
    void operator()(sftp_session sftp) const { sftp_free(sftp); }
};

struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};

// libssh may report no error code after a refusal such as an unknown host key. SSH_REQUEST_DENIED
// is substituted so that a failed step never yields code 0, which callers read as success.
int sessionError(ssh_session session)
{
    const int code = ssh_get_error_code(session);
    return code != 0 ? code : SSH_REQUEST_DENIED;
}

// The server's key must be in the known-hosts file: an unknown or changed key is refused.
bool hostKnown(ssh_session session)
{
    const ssh_known_hosts_e state = ssh_session_is_known_server(session);
    if (state == SSH_KNOWN_HOSTS_OK)
        return true;
    log(state == SSH_KNOWN_HOSTS_CHANGED ? "sftp: the server's host key has changed; refused"
                                         : "sftp: the server's host key is not known; refused",
        LogLevel::Caution);
    return false;
}

// Works through the upload in one order: resolve host and port, open the local file, check the key
// file's mode, configure and connect the session, verify the host key, authenticate with the key,
// read the whole file into memory, then write it remotely in chunks. Every early return leaves ok
// false; local failures keep code -1, and session failures take sessionError.
UploadResult sftpPutFile(const std::string& localPath, const std::string& url)
{
    UploadResult result;
    static std::once_flag once;
    // libssh's global initialisation runs once per process, before the first ssh_new, even when
    // several threads get here.
    std::call_once(once, [] { ssh_init(); });

    Session session(ssh_new());
    if (!session)
        return result;

    const QUrl parsed(QString::fromStdString(url));
    std::string host = parsed.host().toStdString();
    int port = parsed.port(22);
    const QString hostSetting = QSettings().value(QStringLiteral("sftp/host")).toString().trimmed();
    if (!hostSetting.isEmpty()) {
        const QUrl given(QStringLiteral("sftp://") + hostSetting);
        host = given.host().toStdString();
        port = given.port(22);
    }
    const std::string remotePath = parsed.path().toStdString();

    // O_CLOEXEC keeps the descriptor out of any child process that is started while the upload
    // runs.
    const int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s\n", localPath.c_str(), std::strerror(errno));
        return result;
    }
    // Closes the descriptor on every return path below, and also when an exception leaves the
    // function.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // A key that others can read is not the controller's secret any more.
    struct stat keyInfo {};
    // Any group or other permission bit rejects the key: mode 0640 fails because 0640 & 077 is
    // 040.
    if (::stat(sftpKeyFile, &keyInfo) != 0 || (keyInfo.st_mode & 077) != 0) {
        std::fprintf(stderr, "%s: missing, or readable by others (mode must be 0600)\n", sftpKeyFile);
        return result;
    }

    const std::string user = setting("sftp/user", defaultSftpUser);
    const std::string knownHosts = QSettings().value(QStringLiteral("sftp/knownHosts")).toString().toStdString();
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, user.c_str());
    // Only what the settings say: no user or system ssh_config.
    bool processConfig = false;
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    // With a custom known-hosts file, the global file is pointed at /dev/null, so hosts trusted
    // system-wide are not accepted. Without the setting, libssh's own locations apply.
    if (!knownHosts.empty()) {
        ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());
        ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    }
    // SSH_OPTIONS_TIMEOUT takes a pointer to a long, hence the local variable.
    long timeout = transferConnectSeconds;
    ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout);
    if (programOptions().verbose) {
        int verbosity = SSH_LOG_PROTOCOL;
        ssh_options_set(session.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    }

    if (ssh_connect(session.get()) != SSH_OK) {
        result.code = sessionError(session.get());
        return result;
    }
    // The host key is checked after connecting but before the private key is used, so an
    // unverified server never receives an authentication attempt.
    if (!hostKnown(session.get())) {
        result.code = sessionError(session.get());
        return result;
    }
    ssh_key key = nullptr;
    // The key is imported with no passphrase and no prompt callback.
    if (ssh_pki_import_privkey_file(sftpKeyFile, nullptr, nullptr, nullptr, &key) != SSH_OK) {
        result.code = sessionError(session.get());
        return result;
    }
    // Taken over from here on, so the key is freed on every later return.
    std::unique_ptr<ssh_key_struct, KeyDeleter> keyHolder(key);
    if (ssh_userauth_publickey(session.get(), nullptr, key) != SSH_AUTH_SUCCESS) {
        result.code = sessionError(session.get());
        return result;
    }
    std::unique_ptr<sftp_session_struct, SftpDeleter> sftp(sftp_new(session.get()));
    if (!sftp || sftp_init(sftp.get()) != SSH_OK) {
        result.code = sessionError(session.get());
        return result;
    }

    // The whole file is read before the remote file is opened, so a local read error leaves the
    // remote side untouched. The reserve avoids regrowth when fstat reports a size.
    std::vector<char> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::fprintf(stderr, "%s: %s\n", localPath.c_str(), std::strerror(errno));
            return result;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }

    // Truncated: a shorter file must not keep the tail of an earlier, longer one.
    sftp_file remote = sftp_open(sftp.get(), remotePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!remote) {
        result.code = sessionError(session.get());
        return result;
    }
    // sftp_write may accept fewer bytes than asked, so sent advances by what was actually written;
    // a result of zero or less closes the remote file and fails the upload. An empty local file
    // skips the loop and leaves an empty remote file.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t piece = std::min(sftpChunk, bytes.size() - sent);
        const ssize_t written = sftp_write(remote, bytes.data() + sent, piece);
        if (written <= 0) {
            sftp_close(remote);
            result.code = sessionError(session.get());
            return result;
        }
        sent += static_cast<std::size_t>(written);
    }
    if (sftp_close(remote) != SSH_OK) {
        result.code = sessionError(session.get());
        return result;
    }
    result.code = 0;
    result.ok = true;
    return result;
}

// ---- HTTP ----

size_t readUploadChunk(char* buffer, size_t size, size_t count, void* opaque)
{
    // fread counts items, not bytes, hence the multiplication. At end of file it returns 0, which
    // ends the upload normally, while a stream error aborts the transfer.
    FILE* file = static_cast<FILE*>(opaque);
    const size_t n = std::fread(buffer, size, count, file);
    if (n == 0 && std::ferror(file))
        return CURL_READFUNC_ABORT;
    return n * size;
}

// The reply body is dropped. Returning the full size tells curl it was consumed, since any other
// count makes curl stop with a write error.
size_t discardReply(char*, size_t size, size_t count, void*) { return size * count; }

// Sends the file with an HTTP PUT, streaming it through readUploadChunk rather than loading it
// whole. The code is curl's result, 2 when no handle exists, or -1 for an open failure or an
// exception.
UploadResult httpPutFile(const std::string& localPath, const std::string& url)
{
    UploadResult result;
    try {
        CurlHandle curl;
        if (!curl) {
            result.code = 2;
            return result;
        }
        // The "e" mode flag is a glibc extension that opens the file with O_CLOEXEC.
        FILE* file = std::fopen(localPath.c_str(), "rbe");
        if (!file) {
            std::fprintf(stderr, "%s: %s\n", localPath.c_str(), std::strerror(errno));
            return result;
        }
        std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
        struct stat info {};
        // When fstat fails, the size is -1, which tells curl the length is unknown.
        const curl_off_t size = ::fstat(::fileno(file), &info) == 0 ? static_cast<curl_off_t>(info.st_size) : -1;
        // Only image endings get a Content-Type header; other files are sent without one.
        const std::string type = uploadContentType(localPath);
        if (!type.empty())
            curl.addHeader(type);
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readUploadChunk);
        curl_easy_setopt(h, CURLOPT_READDATA, file);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardReply);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
        // A refusal must not count as an upload.
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        curl.applyCommon();
        applyTransferTimeouts(h);
        // A large file may take minutes: only a stalled transfer is given up.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, httpConnectSeconds);
        // With FAILONERROR, an HTTP status of 400 or above gives CURLE_HTTP_RETURNED_ERROR (22),
        // so a 403 answer yields code 22 and ok false.
        result.code = curl_easy_perform(h);
        result.ok = result.code == 0;
    } catch (...) {
        // Any exception resets the result to code -1 with ok false.
        result = UploadResult();
    }
    return result;
}

size_t writeDownloadChunk(char* data, size_t size, size_t count, void* opaque)
{
    // Returning 0 when the PartFile write fails makes curl stop with CURLE_WRITE_ERROR, so no
    // partial body is committed.
    return static_cast<PartFile*>(opaque)->write(data, size * count) ? size * count : 0;
}

// Atomic so that the user interface can set or clear the callback while a download thread reads
// it.
std::atomic<void (*)(int)> downloadProgressSink{nullptr};

int onDownloadProgress(void*, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    // Computes per mille first, then divides by ten, truncating. For example, 3000000 of 7000000
    // bytes gives 428, then 42 percent. An unknown total of 0 reports 0.
    const int percent = total > 0 ? static_cast<int>((now * 1000 / total) / 10) : 0;
    if (void (*sink)(int) = downloadProgressSink.load())
        sink(percent);
    // Returning 0 lets curl continue, so progress reporting never cancels a download.
    return 0;
}

} // namespace

void setDownloadProgressSink(void (*sink)(int percent))
{
    downloadProgressSink.store(sink);
}

std::string macRequestBody(const BoardUid& uid)
{
    char text[64];
    // %08X pads each word to eight uppercase hex digits, so 0xABCD prints as 0x0000ABCD.
    std::snprintf(text, sizeof text, R"({"uid":["0x%08X","0x%08X","0x%08X"]})", uid.w0, uid.w1, uid.w2);
    return text;
}

bool parseMacReply(const std::string& reply, MacAddress& mac)
{
    // key + 11 steps past the ten letters of macAddress and its closing quote. The next double
    // quote is taken as the opening of the value, so "macAddress":"0a:1b:2c:3d:4e:5f" parses. mac
    // is written only once all six groups are read, and each group keeps only its low byte, so 1FF
    // stores FF.
    const std::size_t key = reply.find("macAddress");
    if (key == std::string::npos || key + 11 > reply.size())
        return false;
    const std::size_t quote = reply.find('"', key + 11);
    if (quote == std::string::npos)
        return false;
    unsigned v[6];
    if (std::sscanf(reply.c_str() + quote + 1, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v[i] & 0xFF);
    return true;
}

// POSTs the board's UID as JSON with basic authentication and parses the reply. Any transport
// error or unreadable reply returns a default-constructed MacAddress.
MacAddress requestMacAddress(const BoardUid& uid)
{
    MacAddress mac;
    CurlHandle curl;
    if (!curl)
        return mac;
    const std::string body = macRequestBody(uid);
    log("curl sending mac request: " + body, LogLevel::Progress);
    const std::string url = setting("macService/url", defaultMacServiceUrl);
    const std::string user = setting("macService/user", defaultMacServiceUser);
    const std::string password = setting("macService/password", defaultMacServicePassword);
    std::string reply;
    CURL* h = curl.get();
    curl.addHeader("Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The custom method and POSTFIELDS send the body as a POST. POSTFIELDS does not copy the data,
    // so body must outlive curl_easy_perform, as a local does here.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "curl/7.59.0");
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    // Redirects are not followed, so the credentials go only to the configured URL.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 0L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl.applyCommon();
    applyTransferTimeouts(h);
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        log("curl returned error: " + std::to_string(code), LogLevel::Caution);
        return mac;
    }
    logLines({"curl return: ", reply}, LogLevel::Plain);
    if (!parseMacReply(reply, mac))
        mac = MacAddress();
    return mac;
}

// The mutex is held only for the transfer, not for logging. An exception from sftpPutFile becomes
// the default failure result.
UploadResult sftpUploadFile(const std::string& localPath, const std::string& url)
{
    UploadResult result;
    {
        std::lock_guard<std::mutex> guard(sftpMutex());
        try {
            result = sftpPutFile(localPath, url);
        } catch (...) {
            result = UploadResult();
        }
    }
    if (result.ok)
        log("file: " + localPath + " uploaded", LogLevel::Progress);
    else
        log("file: " + localPath + " failed: ", LogLevel::Caution);
    return result;
}

// Exceptions are caught inside httpPutFile, so only the lock and logging are added here. Unlike
// the SFTP path, the failing code is logged.
UploadResult httpUploadFile(const std::string& localPath, const std::string& url)
{
    UploadResult result;
    {
        std::lock_guard<std::mutex> guard(httpUploadMutex());
        result = httpPutFile(localPath, url);
    }
    if (result.ok)
        log("file: " + localPath + " uploaded", LogLevel::Progress);
    else
        log("file: " + localPath + " failed: " + std::to_string(result.code), LogLevel::Caution);
    return result;
}

// Endings are matched without regard to case, so PHOTO.JPEG gets image/jpg. The whole header line
// is returned, ready for addHeader.
std::string uploadContentType(const std::string& path)
{
    using boost::algorithm::iends_with;
    if (iends_with(path, ".jpg") || iends_with(path, ".jpeg"))
        return "Content-Type: image/jpg";
    if (iends_with(path, ".bmp"))
        return "Content-Type: image/bmp";
    if (iends_with(path, ".png"))
        return "Content-Type: image/png";
    return {};
}

// Expands path variables in the destination and writes the body into a PartFile. The file is
// committed only when curl returned 0. A failed commit turns that success into CURLE_WRITE_ERROR.
UploadResult downloadFile(const std::string& url, const std::string& destination)
{
    UploadResult result;
    try {
        const std::string path = expandPathVariables(destination, false);
        CurlHandle curl;
        if (!curl) {
            result.code = 2;
            return result;
        }
        // The old file stays until the new one is complete.
        PartFile file(path);
        if (!file.opened()) {
            result.code = 52;
            return result;
        }
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // Progress must be switched on for curl to call the transfer-info callback, which forwards
        // percentages to the registered sink.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onDownloadProgress);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeDownloadChunk);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &file);
        // An error page is not the file.
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        curl.applyCommon(true);
        applyTransferTimeouts(h);
        result.code = curl_easy_perform(h);
        if (result.code == 0 && !file.commit())
            result.code = CURLE_WRITE_ERROR;
        result.ok = result.code == 0;
    } catch (...) {
        result = UploadResult();
    }
    return result;
}

} // namespace tavrel
