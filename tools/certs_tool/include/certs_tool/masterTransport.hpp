// MasterTransport, kelto-manager-certs' pinned HTTPS GET to the master.
#pragma once

// One pinned HTTPS GET to the master: only the given PEM as trust, peer and
// host verified, no proxy, no redirects, a time limit and a body cap.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace manager_certs
{

struct MasterFetch
{
    std::string url;
    std::string trustPem;
    std::string headerName;
    int64_t timeoutSeconds {10};
    std::size_t maxResponseBytes {1048576};
};

struct MasterFetchResult
{
    enum Kind
    {
        Answered = 0,
        NotPrepared = 1,
        NotFetched = 2,
    };
    Kind kind {NotFetched};
    std::string message;
    long status {0};
    std::string body;
    std::optional<std::string> announcedGeneration;
};

using MasterTransport = std::function<MasterFetchResult(const MasterFetch&)>;

using CurlDataCallback = size_t (*)(char*, size_t, size_t, void*);

// Empty members fall back to libcurl itself.
struct CurlPort
{
    std::function<CURL*()> easyInit;
    std::function<CURLcode(CURL*, CURLoption, long)> setoptLong;
    std::function<CURLcode(CURL*, CURLoption, void*)> setoptPointer;
    std::function<CURLcode(CURL*, CURLoption, CurlDataCallback)> setoptCallback;
    std::function<CURLcode(CURL*)> perform;
    std::function<CURLcode(CURL*, CURLINFO, long*)> getinfoLong;
    std::function<void(CURL*)> cleanup;
};

struct CappedBody
{
    std::string* body {nullptr};
    std::size_t cap {0};
    bool overflowed {false};
};

struct HeaderCapture
{
    std::string name;
    std::optional<std::string>* value {nullptr};
};

CurlPort effectivePort(CurlPort port);
MasterTransport curlMasterTransport(CurlPort port);
MasterFetchResult fetchWithCurl(const CurlPort& port, const MasterFetch& request);

bool pinOption(std::string& error, const char* optionName, CURLcode code);
size_t appendCapped(char* data, size_t size, size_t count, void* context);
size_t captureHeader(char* line, size_t size, size_t count, void* context);
bool equalsIgnoreCase(std::string_view left, std::string_view right);

} // namespace manager_certs
