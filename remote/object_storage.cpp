/*
 * A client for an S3-compatible object store built on libcurl. Each request takes its URL from
 * objectUrl, which follows the configured endpoint in path or virtual-host style, and perform
 * signs it with curl's SigV4 support from the credentials. replyOk turns a transport failure, a
 * non-2xx status or the service's XML error body into a StorageError. listAll pages through
 * listPage by marker, getToFile streams the body into a PartFile that it commits only after a good
 * reply, and putFromFile uploads an open file with its size. The direct operations at the end log
 * each step and build clients from plain strings.
 */
#include "remote/object_storage.h"

#include "foundation/message_hub.h"
#include "remote/curl_support.h"
#include "remote/part_file.h"

#include <QSettings>
#include <QXmlStreamReader>

#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstring>

namespace tavrel {

namespace {

// This is the provider, region and service text that curl's CURLOPT_AWS_SIGV4 takes; the region is
// the same for every endpoint.
constexpr const char* signing = "aws:amz:eu-west-1:s3";
// The service accepts an unsigned body over TLS; the header itself is always signed.
constexpr const char* unsignedPayload = "x-amz-content-sha256: UNSIGNED-PAYLOAD";

// Percent-encodes a key for the path: every character but the unreserved ones and "/".
std::string encodeKey(const std::string& key)
{
    // Each segment between slashes is encoded on its own and the slashes are put back. "a b/c"
    // gives "a%20b/c", and "dir/" gives "dir/" because its last segment is empty.
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = key.find('/', start);
        out += percentEncode(key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return out;
        out += '/';
        start = slash + 1;
    }
}

// code is curl's transfer result; status stays 0 when no HTTP response arrived.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// Signs and sends one request; the body goes to reply.body unless the handle has its own writer.
void perform(CurlHandle& curl, const StorageCredentials& credentials, Reply& reply)
{
    CURL* h = curl.get();
    // The security token header is added only for credentials that carry a session token.
    curl.addHeader(unsignedPayload);
    if (!credentials.sessionToken.empty())
        curl.addHeader("x-amz-security-token: " + credentials.sessionToken);
    curl.applyCommon();
    applyTransferTimeouts(h);
    // curl computes the signature during curl_easy_perform from the URL, the headers, and the
    // access key id and secret passed as user name and password.
    curl_easy_setopt(h, CURLOPT_AWS_SIGV4, signing);
    curl_easy_setopt(h, CURLOPT_USERNAME, credentials.accessKeyId.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, credentials.secretKey.c_str());
    reply.code = curl_easy_perform(h);
    // The status is read even after a failed transfer; it stays 0 when no response came.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
}

// A transport error wins over any status, then any 2xx passes. Otherwise the service's XML error
// names the failure, and a body without one, such as an empty 403, becomes HttpError "status 403".
bool replyOk(const Reply& reply, StorageError& error)
{
    if (reply.code != CURLE_OK) {
        error = {"NetworkingError", curl_easy_strerror(reply.code)};
        return false;
    }
    if (reply.status >= 200 && reply.status < 300)
        return true;
    if (!parseStorageError(reply.body, error))
        error = {"HttpError", "status " + std::to_string(reply.status)};
    return false;
}

// The handle is kept so the write callback can read the status of the reply it is writing.
struct DownloadTarget {
    CURL* curl = nullptr;
    PartFile* file = nullptr;
    bool failed = false;
    std::string errorBody; // an error reply never reaches the file
};

size_t writeDownload(char* data, size_t size, size_t count, void* opaque)
{
    auto& target = *static_cast<DownloadTarget*>(opaque);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(target.curl, CURLINFO_RESPONSE_CODE, &status);
    // An error reply's body is kept in memory for parseStorageError instead of reaching the file.
    // Appending stops once 65536 bytes are held, so the kept text can pass that size by at most
    // one chunk.
    if (status >= 300) {
        if (target.errorBody.size() < 65536)
            target.errorBody.append(data, n);
        // Returning the full count keeps the transfer going, so the whole error text arrives.
        return n;
    }
    if (!target.file->write(data, n)) {
        target.failed = true;
        // Returning 0 makes curl abort with a write error; failed tells getToFile that the file
        // was the cause.
        return 0;
    }
    return n;
}

int cancelTransfer(void* opaque, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancel = static_cast<const std::atomic<bool>*>(opaque);
    // A nonzero return makes curl abort the transfer; replyOk then reports the abort as a
    // NetworkingError.
    return cancel && cancel->load() ? 1 : 0;
}

} // namespace

StorageEndpoint storageEndpointSetting()
{
    StorageEndpoint endpoint;
    QSettings settings;
    QString base = settings.value(QStringLiteral("storage/endpoint")).toString().trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!base.isEmpty()) {
        if (!base.contains(QStringLiteral("://")))
            base.prepend(QStringLiteral("https://"));
        endpoint.base = base.toStdString();
    }
    // Path style is chosen only when the addressing setting reads "path" in any letter case; any
    // other value, or none, means virtual-host style.
    endpoint.pathStyle =
        settings.value(QStringLiteral("storage/addressing")).toString().trimmed().compare(QStringLiteral("path"),
                                                                                         Qt::CaseInsensitive) == 0;
    return endpoint;
}

StorageClient::StorageClient(StorageCredentials credentials, StorageEndpoint endpoint)
    : credentials_(std::move(credentials)), endpoint_(std::move(endpoint))
{
}

std::string StorageClient::objectUrl(const std::string& bucket, const std::string& key, const std::string& query) const
{
    std::string url;
    if (endpoint_.pathStyle) {
        url = endpoint_.base + "/" + percentEncode(bucket);
    } else {
        const std::size_t scheme = endpoint_.base.find("://");
        const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
        url = endpoint_.base.substr(0, hostStart) + bucket + "." + endpoint_.base.substr(hostStart);
    }
    // A bucket's own path-style URL has no slash after its name.
    if (!key.empty() || !endpoint_.pathStyle)
        url += "/" + encodeKey(key);
    if (!query.empty())
        url += "?" + query;
    return url;
}

bool StorageClient::listPage(const std::string& bucket, const std::string& prefix, const std::string& marker,
                             StoragePage& page, StorageError& error) const
{
    // The page is reset first, so a failure leaves it empty.
    page = StoragePage();
    std::string query;
    // The marker comes first when both are given. Marker "a/b" and prefix "x" give
    // "marker=a%2Fb&prefix=x", since percentEncode also encodes slashes.
    if (!marker.empty())
        query = "marker=" + percentEncode(marker);
    if (!prefix.empty())
        query += (query.empty() ? "" : "&") + std::string("prefix=") + percentEncode(prefix);
    CurlHandle curl;
    if (!curl) {
        error = {"NetworkingError", "no transfer handle"};
        return false;
    }
    Reply reply;
    const std::string url = objectUrl(bucket, "", query);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    perform(curl, credentials_, reply);
    if (!replyOk(reply, error))
        return false;
    if (!parseListing(reply.body, page)) {
        error = {"InvalidListing", "the reply is not an object listing"};
        return false;
    }
    return true;
}

bool StorageClient::listAll(const std::string& bucket, const std::string& prefix, std::vector<StorageObject>& objects,
                            StorageError& error) const
{
    // objects is cleared up front; after a failure it holds the pages fetched before it.
    objects.clear();
    std::string marker;
    for (;;) {
        StoragePage page;
        if (!listPage(bucket, prefix, marker, page, error))
            return false;
        // The last key is taken before the page's objects are moved out.
        const std::string last = page.objects.empty() ? std::string() : page.objects.back().key;
        objects.insert(objects.end(), std::make_move_iterator(page.objects.begin()),
                       std::make_move_iterator(page.objects.end()));
        if (!page.truncated)
            return true;
        // A truncated page without NextMarker continues after its last key. The next marker must
        // sort after the current one: a page that ends at "k5" again after marker "k5" is refused.
        std::string next = page.nextMarker.empty() ? last : page.nextMarker;
        // A listing that does not move on would never end.
        if (next.empty() || next <= marker) {
            error = {"InvalidListing", "the listing continues without a new marker"};
            return false;
        }
        marker = std::move(next);
    }
}

bool StorageClient::getToFile(const std::string& bucket, const std::string& key, const std::string& localPath,
                              StorageError& error, const std::atomic<bool>* cancel) const
{
    // The local file is opened before any transfer, so a path that cannot be written costs no
    // request.
    PartFile file(localPath);
    if (!file.opened()) {
        error = {"FileError", localPath + ": " + std::strerror(errno)};
        return false;
    }
    CurlHandle curl;
    if (!curl) {
        error = {"NetworkingError", "no transfer handle"};
        return false;
    }
    DownloadTarget target;
    target.curl = curl.get();
    target.file = &file;
    const std::string url = objectUrl(bucket, key);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeDownload);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &target);
    // The progress callback is installed only when cancel is given; curl calls it during the
    // transfer and aborts once the flag is set.
    if (cancel) {
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, cancelTransfer);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    }
    Reply reply;
    perform(curl, credentials_, reply);
    // The kept error body takes the place of reply.body so that replyOk can parse the service's
    // error; for a good reply it is empty.
    reply.body = std::move(target.errorBody);
    // A failed file write is reported before the reply is judged, as a FileError rather than as
    // curl's write error.
    if (target.failed) {
        error = {"FileError", localPath + ": " + std::strerror(errno)};
        return false;
    }
    if (!replyOk(reply, error))
        return false;
    // commit is reached only after a good reply that was written in full; every earlier return
    // leaves the file uncommitted.
    if (!file.commit()) {
        error = {"FileError", localPath + ": " + std::strerror(errno)};
        return false;
    }
    return true;
}

bool StorageClient::putFromFile(const std::string& localPath, const std::string& bucket, const std::string& key,
                                StorageError& error) const
{
    // The "e" in the mode asks glibc to open the file close-on-exec.
    FILE* file = std::fopen(localPath.c_str(), "rbe");
    if (!file) {
        error = {"FileError", localPath + ": " + std::strerror(errno)};
        return false;
    }
    struct stat info {};
    // A size of -1, given when fstat fails, tells curl the upload size is unknown.
    const curl_off_t size = ::fstat(::fileno(file), &info) == 0 ? static_cast<curl_off_t>(info.st_size) : -1;
    CurlHandle curl;
    Reply reply;
    bool ok = false;
    if (!curl) {
        error = {"NetworkingError", "no transfer handle"};
    } else {
        const std::string url = objectUrl(bucket, key);
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
        // With no read callback set, curl reads the upload from this FILE through fread.
        curl_easy_setopt(curl.get(), CURLOPT_READDATA, file);
        curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, size);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendToString);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
        perform(curl, credentials_, reply);
        ok = replyOk(reply, error);
    }
    // Once opened, the file is closed on every path, including when no curl handle could be made.
    std::fclose(file);
    return ok;
}

std::string storageFileName(const std::string& key)
{
    // The text after the last slash: "a/b.txt" gives "b.txt", and "a/b/" gives "".
    const std::size_t slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

bool unsafeStorageFileName(const std::string& name)
{
    // These are the names that do not stand for a new file inside a directory: empty, "." and
    // "..", as the key "a/.." yields.
    return name.empty() || name == "." || name == "..";
}

bool parseListing(const std::string& xml, StoragePage& page)
{
    page = StoragePage();
    // fromRawData reads xml in place without copying, so the reader must not outlive xml, which
    // holds here.
    QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), static_cast<int>(xml.size())));
    bool isListing = false;
    StorageObject object;
    bool inContents = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            // A ListBucketResult element anywhere marks the document as a listing.
            if (name == QLatin1String("ListBucketResult")) {
                isListing = true;
            } else if (name == QLatin1String("Contents")) {
                inContents = true;
                object = StorageObject();
            } else if (inContents && name == QLatin1String("Key")) {
                object.key = reader.readElementText().toStdString();
            } else if (inContents && name == QLatin1String("Size")) {
                // A Size that is not a number reads as 0.
                object.size = reader.readElementText().toLongLong();
            } else if (inContents && name == QLatin1String("ETag")) {
                object.etag = reader.readElementText().toStdString();
            } else if (!inContents && name == QLatin1String("IsTruncated")) {
                // Only the text "true", after trimming, marks the page truncated.
                page.truncated = reader.readElementText().trimmed() == QLatin1String("true");
            } else if (!inContents && name == QLatin1String("NextMarker")) {
                page.nextMarker = reader.readElementText().toStdString();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Contents")) {
            inContents = false;
            // Each Contents element adds one object when it closes.
            page.objects.push_back(std::move(object));
        }
    }
    // A listing cut off by an XML error is refused even when objects were read.
    return isListing && !reader.hasError();
}

bool parseStorageError(const std::string& xml, StorageError& error)
{
    QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), static_cast<int>(xml.size())));
    StorageError found;
    bool inError = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        // Code and Message count only after an Error element has opened.
        if (reader.name() == QLatin1String("Error"))
            inError = true;
        else if (inError && reader.name() == QLatin1String("Code"))
            found.name = reader.readElementText().toStdString();
        else if (inError && reader.name() == QLatin1String("Message"))
            found.message = reader.readElementText().toStdString();
    }
    // Without a Code the body is not taken as an error reply, and error is left as it was.
    if (found.name.empty())
        return false;
    error = std::move(found);
    return true;
}

std::string percentEncode(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Bytes are read as unsigned char so values above 127 index the digits correctly after the
        // shift. Unreserved characters pass as they are, and every other byte, "/" included,
        // becomes %XX: "/" gives "%2F" and byte 0xE9 gives "%E9".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// ---- direct operations ----

namespace {

void logStorageError(const char* operation, const StorageError& error)
{
    log(std::string(operation) + " error: " + error.name + " " + error.message, LogLevel::Plain);
}

} // namespace

bool putStorageObject(const StorageCredentials& credentials, const std::string& localPath, const std::string& key,
                      const std::string& bucket)
{
    log("Uploading " + localPath + " to S3 bucket " + bucket + " at key " + key, LogLevel::Plain);
    StorageError error;
    // The client is built from the credentials alone, so the endpoint is the constructor's
    // default.
    if (!StorageClient(credentials).putFromFile(localPath, bucket, key, error)) {
        logStorageError("PutObject", error);
        return false;
    }
    log("Upload success...", LogLevel::Plain);
    return true;
}

bool getStorageObject(const StorageCredentials& credentials, const std::string& localPath, const std::string& key,
                      const std::string& bucket)
{
    StorageError error;
    if (!StorageClient(credentials).getToFile(bucket, key, localPath, error)) {
        logStorageError("GetObject", error);
        return false;
    }
    log("Download success...", LogLevel::Plain);
    return true;
}

void listStorageObjects(const StorageClient& client, const std::string& bucket, const std::string& prefix)
{
    StoragePage page;
    StorageError error;
    // Only the first page is listed, with no marker; keys beyond it are not logged.
    if (!client.listPage(bucket, prefix, {}, page, error)) {
        logStorageError("ListObjects", error);
        return;
    }
    // The key lines are logged between beginClientBatch and flushClientHandlers.
    beginClientBatch();
    for (const StorageObject& object : page.objects)
        log("* " + object.key, LogLevel::Plain);
    flushClientHandlers();
}

bool s3PutObjectWithKey(std::string localPath, std::string key, std::string bucket, std::string keyId,
                        std::string secret)
{
    // The credentials are built from the key id and secret, with their third member left empty.
    return putStorageObject({std::move(keyId), std::move(secret), {}}, localPath, key, bucket);
}

bool s3GetObjectWithKey(std::string localPath, std::string key, std::string bucket, std::string keyId,
                        std::string secret)
{
    return getStorageObject({std::move(keyId), std::move(secret), {}}, localPath, key, bucket);
}

void s3ListObjectsWithKey(std::string bucket, std::string keyId, std::string secret)
{
    listStorageObjects(StorageClient({std::move(keyId), std::move(secret), {}}), bucket, {});
}

} // namespace tavrel
