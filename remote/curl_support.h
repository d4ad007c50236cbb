#pragma once
// What every HTTP transfer of the controller shares: one libcurl initialisation, a handle that is
// always released, verified TLS (the system CA bundle, or the file of the "tls/caFile" setting),
// and curl's verbose trace only with the "verbose" option, with credentials and signed queries
// cut out of it.

#include <curl/curl.h>

#include <string>

namespace tavrel {

class CurlHandle {
public:
    CurlHandle();
    ~CurlHandle();
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    CURL* get() const { return curl_; }
    explicit operator bool() const { return curl_ != nullptr; }
    // Owned header list; set as CURLOPT_HTTPHEADER by apply().
    void addHeader(const std::string& line);
    // http and https only, TLS verification, the CA file, the redacted trace (with --verbose, or
    // always when `traced`), and no signals. Call after the URL.
    void applyCommon(bool traced = false);

private:
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
};

// The "tls/caFile" setting; empty: the system bundle.
std::string tlsCaFileSetting();

// Time limits of transfers that must never hang their thread: a connect limit and a floor of
// 1 byte/s over this many seconds.
inline constexpr long transferConnectSeconds = 15;
inline constexpr long transferLowSpeedSeconds = 60;
void applyTransferTimeouts(CURL* curl);

// The URL without its query and fragment (signed URLs carry their signature there).
std::string urlWithoutQuery(const std::string& url);

// Writes received bytes into a std::string (CURLOPT_WRITEDATA).
size_t appendToString(char* data, size_t size, size_t count, void* target);

} // namespace tavrel
