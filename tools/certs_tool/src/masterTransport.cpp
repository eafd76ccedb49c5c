// The pinned HTTPS GET over libcurl: trust, verification, limits and the body cap.
#include <memory>

#include "certs_tool/masterTransport.hpp"

namespace manager_certs
{
namespace
{
// Performs one HTTPS GET through a table of replaceable libcurl calls and reports it as not
// prepared, not fetched or answered. The factory fills the gaps in the table once and keeps it
// alive inside the returned transport. A fetch sets its options, then runs the transfer, during
// which libcurl feeds the body and header callbacks; these write into locals of the fetch through
// context pointers. Body and captured header reach the result only after a 200.
std::string curlText(CURLcode code)
{
    return curl_easy_strerror(code);
}

bool isTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

// Members the caller has set are kept, and only empty ones get the libcurl default, so single
// calls can be replaced. Option setting is split three ways because curl_easy_setopt is variadic:
// the argument must have exactly the type the option expects, such as long and not int.
CurlPort effectivePort(CurlPort port)
{
    if (!port.easyInit)
    {
        port.easyInit = []() -> CURL*
        { return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK ? curl_easy_init() : nullptr; };
    }
    if (!port.setoptLong)
    {
        port.setoptLong = [](CURL* handle, CURLoption option, long value)
        { return curl_easy_setopt(handle, option, value); };
    }
    if (!port.setoptPointer)
    {
        port.setoptPointer = [](CURL* handle, CURLoption option, void* value)
        { return curl_easy_setopt(handle, option, value); };
    }
    if (!port.setoptCallback)
    {
        port.setoptCallback = [](CURL* handle, CURLoption option, CurlDataCallback value)
        { return curl_easy_setopt(handle, option, value); };
    }
    if (!port.perform)
    {
        port.perform = [](CURL* handle) { return curl_easy_perform(handle); };
    }
    if (!port.getinfoLong)
    {
        port.getinfoLong = [](CURL* handle, CURLINFO info, long* value) { return curl_easy_getinfo(handle, info, value); };
    }
    if (!port.cleanup)
    {
        port.cleanup = [](CURL* handle) { curl_easy_cleanup(handle); };
    }
    return port;
}

MasterTransport curlMasterTransport(CurlPort port)
{
    // Held by shared pointer so that copies of the returned callable use one table, which lives as
    // long as the last copy.
    auto owned = std::make_shared<const CurlPort>(effectivePort(std::move(port)));
    return [owned](const MasterFetch& request) { return fetchWithCurl(*owned, request); };
}

bool pinOption(std::string& error, const char* optionName, CURLcode code)
{
    if (code == CURLE_OK)
    {
        return true;
    }
    // The first refusal is kept, so a later failure cannot hide the one that came before it.
    if (error.empty())
    {
        error = std::string("cannot pin ") + optionName + ": libcurl refused it (CURLcode " +
                std::to_string(static_cast<int>(code)) + ", " + curlText(code) + ")";
    }
    return false;
}

// libcurl's write callback: returning anything other than the chunk length makes the transfer fail
// with a write error, and that is how an oversized answer is stopped.
size_t appendCapped(char* data, size_t size, size_t count, void* context)
{
    auto* capped = static_cast<CappedBody*>(context);
    if (capped == nullptr || capped->body == nullptr)
    {
        return 0;
    }
    size_t n = size * count;
    if (n == 0)
    {
        return 0;
    }
    // Subtracting avoids an overflowing sum, and holds because the body never grows beyond cap.
    // With cap 10 and 8 bytes stored, a chunk of 2 fits exactly; a chunk of 3 sets overflowed and
    // nothing of it is stored.
    if (capped->cap - capped->body->size() < n)
    {
        capped->overflowed = true;
        return 0;
    }
    capped->body->append(data, n);
    return n;
}

bool equalsIgnoreCase(std::string_view left, std::string_view right)
{
    if (left.size() != right.size())
    {
        return false;
    }
    // Folds ASCII letters only, so the result does not depend on the locale; other bytes must
    // match exactly.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        if (fold(left[i]) != fold(right[i]))
        {
            return false;
        }
    }
    return true;
}

// libcurl passes one header line per call, without a terminating zero, hence the view bounded by
// n. Each path returns n, so an uninteresting line never aborts the transfer.
size_t captureHeader(char* line, size_t size, size_t count, void* context)
{
    size_t n = size * count;
    auto* capture = static_cast<HeaderCapture*>(context);
    if (capture == nullptr || capture->value == nullptr)
    {
        return n;
    }
    std::string_view text(line, n);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    {
        text.remove_suffix(1);
    }
    if (text.empty())
    {
        return n;
    }
    if (text.size() >= 5 && equalsIgnoreCase(text.substr(0, 5), "HTTP/"))
    {
        // A status line opens a new response, for instance the final one after an interim 100.
        // Clearing here keeps a value from the earlier response from being credited to the later
        // one.
        capture->value->reset();
        return n;
    }
    std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && equalsIgnoreCase(text.substr(0, colon), capture->name))
    {
        // "Name: 42\r\n" ends up as "42". A repeated header overwrites the earlier value, and a
        // header without content yields an empty string, which differs from an absent header.
        std::string_view value = text.substr(colon + 1);
        while (!value.empty() && isTrimmed(value.front()))
        {
            value.remove_prefix(1);
        }
        while (!value.empty() && isTrimmed(value.back()))
        {
            value.remove_suffix(1);
        }
        *capture->value = std::string(value);
    }
    return n;
}

// Expects a port with its members filled in, as effectivePort leaves it; they are called here
// without further tests.
MasterFetchResult fetchWithCurl(const CurlPort& port, const MasterFetch& request)
{
    MasterFetchResult result;
    CURL* handle = port.easyInit();
    if (handle == nullptr)
    {
        result.kind = MasterFetchResult::NotPrepared;
        result.message = "libcurl could not be initialised";
        return result;
    }
    // From here on every return releases the handle through the port's own cleanup.
    std::unique_ptr<CURL, std::function<void(CURL*)>> guard(handle, port.cleanup);

    std::string body;
    CappedBody capped {&body, request.maxResponseBytes, false};
    std::optional<std::string> captured;
    HeaderCapture capture {request.headerName, &captured};
    std::string url = request.url;
    // CURL_BLOB_COPY makes libcurl take its own copy of the PEM bytes. The const_cast only
    // satisfies the struct's non-const pointer.
    curl_blob blob {const_cast<char*>(request.trustPem.data()), request.trustPem.size(), CURL_BLOB_COPY};
    char noProxy[] = "";

    std::string error;
    // The && chain stops at the first refused option, so no transfer starts with a partly
    // configured handle. Trust comes from the supplied PEM, with the default CA directory cleared,
    // and both the chain and the host name are verified. Redirects are not followed, so a 302
    // comes back as a status and is refused below.
    bool pinned = pinOption(error, "CURLOPT_URL", port.setoptPointer(handle, CURLOPT_URL, url.data())) &&
                  pinOption(error, "CURLOPT_CAINFO_BLOB", port.setoptPointer(handle, CURLOPT_CAINFO_BLOB, &blob)) &&
                  pinOption(error, "CURLOPT_CAPATH", port.setoptPointer(handle, CURLOPT_CAPATH, nullptr)) &&
                  pinOption(error, "CURLOPT_SSL_VERIFYPEER", port.setoptLong(handle, CURLOPT_SSL_VERIFYPEER, 1L)) &&
                  pinOption(error, "CURLOPT_SSL_VERIFYHOST", port.setoptLong(handle, CURLOPT_SSL_VERIFYHOST, 2L)) &&
                  pinOption(error, "CURLOPT_PROXY", port.setoptPointer(handle, CURLOPT_PROXY, noProxy)) &&
                  pinOption(error, "CURLOPT_FOLLOWLOCATION", port.setoptLong(handle, CURLOPT_FOLLOWLOCATION, 0L)) &&
                  pinOption(error, "CURLOPT_TIMEOUT",
                            port.setoptLong(handle, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds))) &&
                  pinOption(error, "CURLOPT_WRITEFUNCTION",
                            port.setoptCallback(handle, CURLOPT_WRITEFUNCTION, appendCapped)) &&
                  pinOption(error, "CURLOPT_WRITEDATA", port.setoptPointer(handle, CURLOPT_WRITEDATA, &capped)) &&
                  pinOption(error, "CURLOPT_HEADERFUNCTION",
                            port.setoptCallback(handle, CURLOPT_HEADERFUNCTION, captureHeader)) &&
                  pinOption(error, "CURLOPT_HEADERDATA", port.setoptPointer(handle, CURLOPT_HEADERDATA, &capture));
    if (!pinned)
    {
        result.kind = MasterFetchResult::NotPrepared;
        result.message = error;
        return result;
    }
    CURLcode performed = port.perform(handle);
    if (performed != CURLE_OK)
    {
        result.kind = MasterFetchResult::NotFetched;
        // libcurl reports a stopped body only as a generic write error, so the overflowed flag
        // selects the message that names the cap.
        result.message = capped.overflowed ? "the master's answer is larger than the " +
                                                 std::to_string(request.maxResponseBytes) + " byte cap"
                                           : curlText(performed) + " (CURLcode " +
                                                 std::to_string(static_cast<int>(performed)) + ")";
        return result;
    }
    long status = 0;
    if (port.getinfoLong(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
    {
        result.kind = MasterFetchResult::NotFetched;
        result.message = "libcurl could not report the response code";
        return result;
    }
    // Stored before the test, so the status is in the result even when it is refused. An HTTP
    // error such as 404 still counts as CURLE_OK in perform, which is why it needs its own check.
    result.status = status;
    if (status != 200)
    {
        result.kind = MasterFetchResult::NotFetched;
        result.message = "the master answered HTTP " + std::to_string(status) + ", not 200";
        return result;
    }
    result.kind = MasterFetchResult::Answered;
    result.body = std::move(body);
    result.announcedGeneration = std::move(captured);
    return result;
}
} // namespace manager_certs
