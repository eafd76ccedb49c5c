// CurlPoster: the libcurl handle, its options, the POST and its outcome, busy retries.
#include <uds_http_client/curlPoster.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <curl/curl.h>
#include <sched.h>

#include <uds_http_client/busyConnect.hpp>

namespace uds_http_client
{
namespace
{
// Sends blocking POSTs through one libcurl easy handle, which a poster owns together with its
// header list. Opening runs the process-wide set-up once, then gives the handle the options that
// later posts share. A post lends the caller's body to the handle, runs the transfer again while
// the backlog is full, gathers the answer through a write callback and then takes the body back.
// libcurl forbids using one handle from two threads at once and nothing here locks it, so a poster
// serves one caller at a time.
enum GlobalState
{
    kIdle = 0,
    kInitialising = 1,
    kDone = 2,
    kFailed = 3,
};

// Constant-initialised, so it is ready even for a caller that runs during static initialisation.
// It leaves kIdle once and then stays at kDone or kFailed: a failed set-up is not tried again.
std::atomic<int> g_global {kIdle};

CURL* curlOf(void* handle)
{
    return static_cast<CURL*>(handle);
}

// Null when a line cannot be added.
curl_slist* listOf(const std::vector<std::string>& lines)
{
    curl_slist* list = nullptr;
    for (const auto& line : lines)
    {
        // A failed append returns null and leaves the old list as it was, so the result goes to a
        // second pointer and the old list can still be freed.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr)
        {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = next;
    }
    return list;
}

struct Sink
{
    BodyBuffer buffer;
    size_t length;
};

// libcurl calls this for each piece of the body. The kept length never passes the capacity, so the
// room cannot wrap below zero: with a capacity of 4096 and an answer of 10000 bytes, it stops at
// 4096 and later pieces find no room.
size_t keepBody(char* data, size_t size, size_t count, void* userdata)
{
    auto* sink = static_cast<Sink*>(userdata);
    const size_t bytes = size * count;
    const size_t room = sink->buffer.capacity - sink->length;
    const size_t taken = bytes < room ? bytes : room;
    if (taken > 0)
    {
        memcpy(sink->buffer.data + sink->length, data, taken);
        sink->length += taken;
    }
    // Always all of it: a longer answer is cut, not failed.
    return bytes;
}
} // namespace

int PostOutcome::code() const
{
    if (!performed)
    {
        return -1;
    }
    // Checked before the status, which can arrive ahead of a body that breaks off: 200 with
    // CURLE_PARTIAL_FILE (18) gives -18, not 0.
    if (curlCode != CURLE_OK)
    {
        return -curlCode;
    }
    return httpStatus >= 200 && httpStatus <= 299 ? 0 : static_cast<int>(httpStatus);
}

bool initCurl()
{
    int expected = kIdle;
    // The thread that moves kIdle to kInitialising does the set-up and the others wait below. The
    // strong form matters: a spurious failure would send a lone caller into the wait with nobody
    // to end it.
    if (g_global.compare_exchange_strong(expected, kInitialising))
    {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        {
            g_global.store(kFailed);
            return false;
        }
        atexit(curl_global_cleanup);
        g_global.store(kDone);
        return true;
    }
    for (;;)
    {
        const int state = g_global.load();
        if (state == kDone)
        {
            return true;
        }
        if (state == kFailed)
        {
            return false;
        }
        sched_yield();
    }
}

std::unique_ptr<CurlPoster> CurlPoster::open(const PosterOptions& options)
{
    if (!initCurl())
    {
        return nullptr;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
    {
        return nullptr;
    }
    // From here the poster owns the handle, so each early return below frees it and the list
    // through the destructor.
    std::unique_ptr<CurlPoster> poster(
        new CurlPoster(curl, options.debug, options.timeoutMs, options.connectTimeoutMs));
    poster->m_headers = listOf(options.headers);
    if (poster->m_headers == nullptr && !options.headers.empty())
    {
        return nullptr;
    }
    // libcurl copies the strings but only points to the header list, which therefore has to
    // outlive its use by the handle.
    bool ok = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, poster->m_headers) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_URL, options.url.c_str()) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, options.socketPath.c_str()) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK
              // Time-outs must not raise signals in a threaded process.
              && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody) == CURLE_OK;
    if (ok && !options.userAgent.empty())
    {
        ok = curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str()) == CURLE_OK;
    }
    if (!ok)
    {
        return nullptr;
    }
    poster->applyTimeouts();
    return poster;
}

CurlPoster::CurlPoster(void* handle, DebugLine debug, std::int64_t timeoutMs, std::int64_t connectTimeoutMs)
    : m_handle(handle)
    , m_debug(debug)
    , m_timeoutMs(timeoutMs)
    , m_connectTimeoutMs(connectTimeoutMs)
{
}

CurlPoster::~CurlPoster()
{
    // The handle goes first because it still points to the list.
    curl_easy_cleanup(curlOf(m_handle));
    curl_slist_free_all(m_headers);
}

void CurlPoster::debug(const char* format, ...) const
{
    if (m_debug != nullptr)
    {
        char line[128];
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        m_debug(line);
    }
}

// A value of 0 or less leaves the handle's setting alone. A refusal is only reported, so the
// request still goes out.
void CurlPoster::applyTimeouts()
{
    if (m_timeoutMs > 0)
    {
        const CURLcode code = curl_easy_setopt(curlOf(m_handle), CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeoutMs));
        if (code != CURLE_OK)
        {
            debug("Failed to set CURLOPT_TIMEOUT_MS: %d", code);
        }
    }
    if (m_connectTimeoutMs > 0)
    {
        const CURLcode code =
            curl_easy_setopt(curlOf(m_handle), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeoutMs));
        if (code != CURLE_OK)
        {
            debug("Failed to set CURLOPT_CONNECTTIMEOUT_MS: %d", code);
        }
    }
}

bool CurlPoster::useHeaders(curl_slist* list)
{
    const CURLcode code = curl_easy_setopt(curlOf(m_handle), CURLOPT_HTTPHEADER, list);
    if (code != CURLE_OK)
    {
        debug("Failed to set CURLOPT_HTTPHEADER: %d", code);
        return false;
    }
    return true;
}

bool CurlPoster::setUrl(const std::string& url)
{
    return curl_easy_setopt(curlOf(m_handle), CURLOPT_URL, url.c_str()) == CURLE_OK;
}

bool CurlPoster::setSocketPath(const std::string& socketPath)
{
    return curl_easy_setopt(curlOf(m_handle), CURLOPT_UNIX_SOCKET_PATH, socketPath.c_str()) == CURLE_OK;
}

bool CurlPoster::setHeaders(const std::vector<std::string>& lines)
{
    curl_slist* fresh = listOf(lines);
    // No lines also give a null list, which is valid, hence the check for empty. The handle takes
    // the new list before the old one is freed, so it never points to freed lines.
    if ((fresh == nullptr && !lines.empty()) || !useHeaders(fresh))
    {
        curl_slist_free_all(fresh);
        return false;
    }
    curl_slist_free_all(m_headers);
    m_headers = fresh;
    return true;
}

bool CurlPoster::addHeader(const std::string& line)
{
    curl_slist* list = curl_slist_append(m_headers, line.c_str());
    if (list == nullptr)
    {
        return false;
    }
    m_headers = list;
    return useHeaders(list);
}

void CurlPoster::clearHeaders()
{
    // The handle must let go of the list before it is freed.
    useHeaders(nullptr);
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
}

int CurlPoster::performRetryingBusy(bool& busy)
{
    CURL* curl = curlOf(m_handle);
    const auto budget = busyConnectBudget(m_connectTimeoutMs);
    const auto first = std::chrono::steady_clock::now();
    // The pauses run 2, 4, 8, 16, 32, 64, then 100 ms each. With the full 500 ms budget and
    // instant refusals, the attempts fall near 0, 2, 6, 14, 30, 62, 126, 226, 326, 426 and 526 ms,
    // and the last one gives up.
    for (unsigned retry = 0;; ++retry)
    {
        const CURLcode result = curl_easy_perform(curl);
        long osError = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        // libcurl takes a Unix connect's EAGAIN for one in progress, and then finds the
        // socket hung up with no error of its own: nothing was sent, so it goes again.
        // Any other failure (no socket file: ENOENT, no listener: ECONNREFUSED) names its errno.
        if (result != CURLE_COULDNT_CONNECT || (osError != 0 && osError != EAGAIN))
        {
            return result;
        }
        if (std::chrono::steady_clock::now() - first >= budget)
        {
            busy = true;
            return result;
        }
        std::this_thread::sleep_for(busyConnectPause(retry));
    }
}

PostOutcome CurlPoster::post(const char* body, std::size_t length, BodyBuffer into)
{
    PostOutcome outcome;
    if (body == nullptr && length > 0)
    {
        return outcome;
    }
    CURL* curl = curlOf(m_handle);
    // libcurl keeps this pointer without copying the body. A null one would make it ask its read
    // callback for the data, so an empty body is passed as "".
    CURLcode code = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body : "");
    if (code != CURLE_OK)
    {
        debug("Failed to set CURLOPT_POSTFIELDS: %d", code);
        return outcome;
    }
    code = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    if (code != CURLE_OK)
    {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
        debug("Failed to set CURLOPT_POSTFIELDSIZE_LARGE: %d", code);
        return outcome;
    }
    applyTimeouts();
    if (into.data == nullptr)
    {
        // Without a buffer there is no room, so keepBody copies nothing and still accepts the
        // whole answer.
        into.capacity = 0;
    }
    // The sink lives in this call's frame, so each post has to set it anew. Refused connects bring
    // no body, so it is still empty when a retry gets through.
    Sink sink {into, 0};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    bool busy = false;
    const auto result = static_cast<CURLcode>(performRetryingBusy(busy));

    // The caller may free the body once this returns. These resets use their own code, so a
    // refusal here does not change the transfer's result.
    if ((code = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr)) != CURLE_OK)
    {
        debug("Failed to reset CURLOPT_POSTFIELDS: %d", code);
    }
    if ((code = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0))) != CURLE_OK)
    {
        debug("Failed to reset CURLOPT_POSTFIELDSIZE_LARGE: %d", code);
    }

    outcome.performed = true;
    outcome.curlCode = result;
    outcome.connectBusy = busy;
    outcome.bodyLength = sink.length;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.httpStatus);
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK)
    {
        outcome.retryAfterSeconds = static_cast<std::int64_t>(retryAfter);
    }
    return outcome;
}
} // namespace uds_http_client
