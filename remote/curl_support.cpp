/*
 * Sets up the controller's libcurl transfers. curl_global_init runs once per process, and
 * CurlHandle owns an easy handle and its header list and applies the options every transfer
 * shares. traceToStderr prints curl's notes and header blocks through redactHeaders, so secret
 * headers and request-line queries do not reach stderr. A caller builds a CurlHandle, adds its
 * headers, then calls applyCommon; applyTransferTimeouts sets the time limits. appendToString
 * collects reply bytes, and urlWithoutQuery cuts a URL's query and fragment.
 */
#include "remote/curl_support.h"

#include "foundation/program_options.h"

#include <QSettings>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace tavrel {

namespace {

// curl_global_init is not thread-safe, so call_once gives every CurlHandle one shared
// initialisation, even when handles are built on several threads at once.
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII case-insensitive prefix test; the casts to unsigned char keep std::tolower defined for
// bytes above 127.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Header lines of a request or reply with secrets hidden; request lines lose their query.
std::string redactHeaders(std::string_view block)
{
    static constexpr std::string_view secretHeaders[] = {"authorization:", "x-amz-security-token:",
                                                         "proxy-authorization:", "cookie:", "set-cookie:"};
    std::string out;
    while (!block.empty()) {
        std::size_t end = block.find('\n');
        // Takes one line with its '\n'; a last line without one is taken whole, so the loop ends
        // once block is empty.
        std::string_view line = block.substr(0, end == std::string_view::npos ? block.size() : end + 1);
        block.remove_prefix(line.size());
        bool hidden = false;
        for (std::string_view name : secretHeaders) {
            if (startsWithNoCase(line, name)) {
                // Keeps the header name in its original case and drops the value, e.g.
                // "Authorization: Bearer x\r\n" becomes "Authorization: [hidden]\n".
                out.append(line.substr(0, name.size())).append(" [hidden]\n");
                hidden = true;
                break;
            }
        }
        if (hidden)
            continue;
        const std::size_t query = line.find('?');
        const std::size_t http = line.find(" HTTP/");
        // Only a '?' before " HTTP/" is cut, so "GET /a?sig=1 HTTP/1.1\r\n" becomes "GET /a
        // HTTP/1.1\r\n" and other lines pass unchanged.
        if (query != std::string_view::npos && http != std::string_view::npos && query < http)
            out.append(line.substr(0, query)).append(line.substr(http));
        else
            out.append(line);
    }
    return out;
}

int traceToStderr(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    const std::string_view text(data, size);
    switch (type) {
    case CURLINFO_TEXT:
        // curl names the URL it works on in some notes; keep those without their query.
        std::fprintf(stderr, "* %s", redactHeaders(text).c_str());
        break;
    case CURLINFO_HEADER_OUT:
        std::fprintf(stderr, "> %s", redactHeaders(text).c_str());
        break;
    case CURLINFO_HEADER_IN:
        std::fprintf(stderr, "< %s", redactHeaders(text).c_str());
        break;
    default:
        break; // bodies are not traced
    }
    // A debug callback must return 0; data and SSL types reach the default case and are not
    // printed.
    return 0;
}

} // namespace

CurlHandle::CurlHandle()
{
    initialiseCurl();
    curl_ = curl_easy_init();
}

CurlHandle::~CurlHandle()
{
    if (curl_)
        curl_easy_cleanup(curl_);
    if (headers_)
        curl_slist_free_all(headers_);
}

void CurlHandle::addHeader(const std::string& line)
{
    // curl_slist_append returns null on failure and leaves the old list intact, so headers_ is
    // replaced only on success and stays owned.
    if (curl_slist* grown = curl_slist_append(headers_, line.c_str()))
        headers_ = grown;
}

void CurlHandle::applyCommon(bool traced)
{
    if (!curl_)
        return;
    // Keeps curl from using signals, which it needs when transfers run on threads other than the
    // main one.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    // URLs come from the cloud and from scripts: never a local file or another protocol.
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 makes curl check that the certificate names the host it connects to.
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = tlsCaFileSetting();
    if (!caFile.empty())
        curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile.c_str());
    // The list is set only if it exists at this point, so headers must be added before this call.
    if (headers_)
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    if (traced || programOptions().verbose) {
        curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, traceToStderr);
        curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
    }
}

std::string tlsCaFileSetting()
{
    return QSettings().value(QStringLiteral("tls/caFile")).toString().toStdString();
}

void applyTransferTimeouts(CURL* curl)
{
    // A transfer is aborted if connecting takes over 15 s or it stays under 1 byte/s for 60 s.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, transferConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, transferLowSpeedSeconds);
}

std::string urlWithoutQuery(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

size_t appendToString(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    // Returning the full byte count tells curl every byte was taken; any other value aborts the
    // transfer.
    return size * count;
}

} // namespace tavrel
