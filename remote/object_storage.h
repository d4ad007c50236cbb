#pragma once
// The cloud's S3-compatible object storage over HTTP(S): requests signed with AWS signature
// version 4 for region "eu-west-1", listings (v1, followed page by page where asked), downloads to
// a file (through a temporary file in the same folder, renamed when complete) and uploads from a
// file. Endpoint and addressing style are the settings "storage/endpoint" and
// "storage/addressing" ("virtual" or "path").

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel {

struct StorageCredentials {
    std::string accessKeyId;
    std::string secretKey;
    std::string sessionToken;
    bool held() const { return !accessKeyId.empty(); }
};

// name: the service's error code (or a transport failure's kind); logged as name + " " + message.
struct StorageError {
    std::string name;
    std::string message;
};

struct StorageObject {
    std::string key;
    std::int64_t size = 0;
    std::string etag; // as the service sends it, quotes included
};

struct StoragePage {
    std::vector<StorageObject> objects;
    bool truncated = false;
    std::string nextMarker;
};

struct StorageEndpoint {
    std::string base = "https://s3.eu-west-1.amazonaws.com"; // scheme://host[:port], no path
    bool pathStyle = false;
};
StorageEndpoint storageEndpointSetting();

inline constexpr const char* storageRegion = "eu-west-1";

class StorageClient {
public:
    explicit StorageClient(StorageCredentials credentials, StorageEndpoint endpoint = storageEndpointSetting());

    // One page (at most 1000 keys) after marker.
    bool listPage(const std::string& bucket, const std::string& prefix, const std::string& marker,
                  StoragePage& page, StorageError& error) const;
    // Every page, in listing order.
    bool listAll(const std::string& bucket, const std::string& prefix, std::vector<StorageObject>& objects,
                 StorageError& error) const;
    // Leaves an existing file untouched unless the whole object arrived. cancel, when given and
    // set, ends the transfer.
    bool getToFile(const std::string& bucket, const std::string& key, const std::string& localPath,
                   StorageError& error, const std::atomic<bool>* cancel = nullptr) const;
    bool putFromFile(const std::string& localPath, const std::string& bucket, const std::string& key,
                     StorageError& error) const;

    // query: already encoded, keys in ascending order (the signature needs the canonical order).
    std::string objectUrl(const std::string& bucket, const std::string& key, const std::string& query = {}) const;

private:
    StorageCredentials credentials_;
    StorageEndpoint endpoint_;
};

// RFC 3986 percent-encoding; unreserved characters are kept.
std::string percentEncode(const std::string& text);
// The last path component of a key ("a/b/c.mp4" -> "c.mp4"; "a/b/" -> "").
std::string storageFileName(const std::string& key);
// A name that may not become a local file: empty, "." or "..".
bool unsafeStorageFileName(const std::string& name);
// Parses a v1 listing; false when the text is not one.
bool parseListing(const std::string& xml, StoragePage& page);
// The Code and Message of an error reply; false when the text holds none.
bool parseStorageError(const std::string& xml, StorageError& error);

// Direct operations, logged at level 0: a client per upload or download, one listing page logged
// as "* " + key lines. The forms with the cloud link's key are in remote/cloud_link.h.
bool putStorageObject(const StorageCredentials& credentials, const std::string& localPath, const std::string& key,
                      const std::string& bucket);
bool getStorageObject(const StorageCredentials& credentials, const std::string& localPath, const std::string& key,
                      const std::string& bucket);
void listStorageObjects(const StorageClient& client, const std::string& bucket, const std::string& prefix);
// With the given pair, without a session token.
bool s3PutObjectWithKey(std::string localPath, std::string key, std::string bucket, std::string keyId,
                        std::string secret);
bool s3GetObjectWithKey(std::string localPath, std::string key, std::string bucket, std::string keyId,
                        std::string secret);
void s3ListObjectsWithKey(std::string bucket, std::string keyId, std::string secret);

} // namespace tavrel
