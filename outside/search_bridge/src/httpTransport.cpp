// HttpTransport over libcurl: hosts tried in turn, login, probes, large bulk writes.
#include "httpTransport.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include <search_bridge/indexerConnectorException.hpp>

namespace search_bridge
{
namespace
{
// What the operator does when no host answers.
constexpr const char* kStartTheIndexer = " (start the indexer, or point <indexer><hosts> of kelto-manager.conf at it)";
constexpr const char* kCheckTheCa =
    " (name in <indexer><ssl><certificate_authorities><ca> of kelto-manager.conf the file of the CA that issued the "
    "indexer's certificate, holding that certificate alone)";

// What to do about a failure: a host that does not answer, or a certificate it shows that the CA files
// cannot verify.
const char* adviceFor(CURLcode code)
{
    // A certificate that fails verification means the host did answer, so starting the indexer
    // would not help. Other failures, a timeout or a refused connection among them, get the
    // start-or-point-at-it advice.
    switch (code)
    {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return kCheckTheCa;
        default: return kStartTheIndexer;
    }
}

// Failures that leave no doubt: the request never reached the host.
bool failedBeforeSending(CURLcode code)
{
    switch (code)
    {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_OUT_OF_MEMORY: return true;
        // A timeout lands here: it can strike while connecting or after the body went out, so it
        // leaves open whether the host acted on the request. A code moved to the list above turns
        // send()'s AnswerLost into a plain exception.
        default: return false;
    }
}

constexpr std::size_t kMaxResponseBytes = 512ULL * 1024 * 1024;
constexpr std::size_t kMaxPooledHandles = 16;
// A bulk body of megabytes goes to the socket in large writes, not 64 KiB ones (the largest libcurl takes).
constexpr std::size_t kLargeUploadBuffer = 2 * 1024 * 1024;

// Lives on the caller's stack and points at its string and flag, so both must outlast the
// curl_easy_perform that fills them.
struct WriteTarget
{
    std::string* out;
    bool* overflow;
};

// Called by libcurl for each piece of a response. The size is checked before appending, so the
// string never grows past kMaxResponseBytes.
size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto* target = static_cast<WriteTarget*>(user);
    const size_t bytes = size * count;
    if (target->out->size() + bytes > kMaxResponseBytes)
    {
        *target->overflow = true;
        // Taking fewer bytes than offered makes libcurl abort the transfer with a write error. The
        // flag lets callers tell that from a host that failed.
        return 0;
    }
    target->out->append(data, bytes);
    return bytes;
}

// A request body in pieces, read by libcurl in its own buffer's steps: the pieces are
// never joined. It starts again from its beginning when libcurl sends the request again.
struct BodyReader
{
    const std::string_view* pieces;
    std::size_t count;
    std::size_t size;
    std::size_t piece {0};
    std::size_t offset {0};
};

// Fills libcurl's buffer across piece borders. With pieces of 10 and 5 bytes and room for 12, it
// copies 10, steps to the second piece, copies 2 and returns 12; the next call returns 3, and the
// one after returns 0, which ends the body.
size_t readBody(char* out, size_t size, size_t count, void* user)
{
    auto* reader = static_cast<BodyReader*>(user);
    const size_t room = size * count;
    size_t written = 0;
    while (written < room && reader->piece < reader->count)
    {
        const auto& piece = reader->pieces[reader->piece];
        const size_t bytes = std::min(room - written, piece.size() - reader->offset);
        std::memcpy(out + written, piece.data() + reader->offset, bytes);
        written += bytes;
        reader->offset += bytes;
        // Also steps over an empty piece, where 0 bytes were copied and the offset already equals
        // the size; without this the loop would not end.
        if (reader->offset == piece.size())
        {
            ++reader->piece;
            reader->offset = 0;
        }
    }
    return written;
}

// Lets libcurl rewind a body it has begun to send, for instance when a kept connection turns out
// to be closed. Only offsets from the start and within the body are accepted.
int seekBody(void* user, curl_off_t offset, int origin)
{
    auto* reader = static_cast<BodyReader*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > reader->size)
    {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    auto left = static_cast<size_t>(offset);
    reader->piece = 0;
    // Offset 12 in pieces of 10 and 5 bytes skips the first and leaves 2 in the second. Offset 15
    // skips both, and readBody then reports the end.
    while (reader->piece < reader->count && left >= reader->pieces[reader->piece].size())
    {
        left -= reader->pieces[reader->piece].size();
        ++reader->piece;
    }
    reader->offset = left;
    return CURL_SEEKFUNC_OK;
}

// Steady time, so setting the system clock neither prolongs nor cuts short a host's downUntil.
// Values stored there and compared with it must both come from here.
int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// libcurl's global setup has to come before its handles are used, and once per process is enough
// however many transports are built, even from several threads at once.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Stays 0 when no response line was received. The value belongs to the handle's last transfer, so
// read it before the handle is reset or released.
long responseStatus(void* handle)
{
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Frees the list on every way out of send(), exceptions included; libcurl only borrows it during
// the transfers.
struct HeaderList
{
    curl_slist* list {nullptr};
    ~HeaderList() { curl_slist_free_all(list); }
};
} // namespace

// m_login is built from the members, as the parameters are already moved from; m_settings and
// m_log must therefore stay declared before it.
HttpTransport::HttpTransport(Settings settings, LibraryLog log)
    : m_settings(std::move(settings))
    , m_log(std::move(log))
    , m_login(m_settings.keystoreSocket, m_log)
{
    globalInit();
    for (const auto& url : m_settings.hosts)
    {
        // Held by pointer because a host carries atomics, which cannot be moved when the vector
        // grows.
        auto host = std::make_unique<Host>();
        host->url = url;
        host->label = hostLabel(url);
        m_hosts.push_back(std::move(host));
    }
}

// Frees only the handles lying in the pool. One in use by a running send() or probe() is not among
// them, so those calls must have returned first.
HttpTransport::~HttpTransport()
{
    for (void* handle : m_pool)
    {
        curl_easy_cleanup(static_cast<CURL*>(handle));
    }
}

// Hands out the handle returned last, whose kept connection is the likeliest to be still open. The
// caller owns it until releaseHandle(), and no other thread may use it meanwhile.
void* HttpTransport::acquireHandle()
{
    {
        std::lock_guard lock(m_poolMutex);
        if (!m_pool.empty())
        {
            void* handle = m_pool.back();
            m_pool.pop_back();
            return handle;
        }
    }
    // Made outside the lock, so other threads can go on taking and returning handles.
    CURL* handle = curl_easy_init();
    if (handle == nullptr)
    {
        throw IndexerConnectorException("Could not create an HTTP handle");
    }
    return handle;
}

// Keeps up to 16 idle handles for their open connections; one returned to a full pool is freed.
void HttpTransport::releaseHandle(void* handle)
{
    std::lock_guard lock(m_poolMutex);
    if (m_pool.size() < kMaxPooledHandles)
    {
        m_pool.push_back(handle);
        return;
    }
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

// Sets up a handle from scratch for one transfer. libcurl copies the URL and login strings but not
// the body, the header list or the write target: these must live until curl_easy_perform returns.
void HttpTransport::configure(void* rawHandle, Method method, const std::string& url, void* rawBody,
                              void* headers, void* writeTarget, std::chrono::seconds timeout,
                              const Login& login) const
{
    auto* body = static_cast<BodyReader*>(rawBody);
    // The same reader serves each host and the repeat after a renewed login, so it is rewound
    // here; otherwise a second attempt would send only what the first left unread.
    body->piece = 0;
    body->offset = 0;
    auto* handle = static_cast<CURL*>(rawHandle);
    // Clears the options of the previous request, its login and body pointers included, but keeps
    // the open connections that make pooling worthwhile.
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which does not work in a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (method == Method::Get)
    {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    else
    {
        // Changes only the method word in the request line. The options below decide how the body
        // is sent, so a DELETE can carry one too.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method == Method::Post ? "POST" : "DELETE");
        if (body->count > 1)
        {
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, readBody);
            curl_easy_setopt(handle, CURLOPT_READDATA, body);
            curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, seekBody);
            curl_easy_setopt(handle, CURLOPT_SEEKDATA, body);
        }
        else
        {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->count == 1 ? body->pieces[0].data() : "");
        }
        // Needed on both paths: a string_view has no terminating zero for libcurl to measure by,
        // and with the read callback the known size gives a Content-Length instead of a chunked
        // body.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size));
        if (body->size > kLargeUploadBuffer)
        {
            curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kLargeUploadBuffer));
        }
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers));
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    // Zero means no time limit to libcurl, so a requestTimeout of 0 lets a request wait without
    // end.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
    // A host URL with another scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which
    // failedBeforeSending() counts as never sent.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, writeTarget);
    if (!m_settings.caBundle.empty())
    {
        // The bundle is not copied: libcurl reads it from m_settings during the transfer, so it
        // must not change while requests run.
        curl_blob blob {const_cast<char*>(m_settings.caBundle.data()), m_settings.caBundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (!m_settings.certificate.empty())
    {
        curl_easy_setopt(handle, CURLOPT_SSLCERT, m_settings.certificate.c_str());
    }
    if (!m_settings.key.empty())
    {
        curl_easy_setopt(handle, CURLOPT_SSLKEY, m_settings.key.c_str());
    }
    if (!login.username.empty())
    {
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(handle, CURLOPT_USERNAME, login.username.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, login.password.c_str());
    }
}

// With three hosts, host 1 preferred and host 2 down, the walk 1, 2, 0 gives 1, 0, 2. Down hosts
// are put last, not left out, so a request still tries them when no other answers.
std::vector<std::size_t> HttpTransport::hostOrder() const
{
    // Hosts that answered lately first, from the one that answered last; the others after them.
    const int64_t now = nowNanos();
    std::vector<std::size_t> up;
    std::vector<std::size_t> down;
    const std::size_t start = m_preferred.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < m_hosts.size(); ++i)
    {
        const std::size_t index = (start + i) % m_hosts.size();
        (m_hosts[index]->downUntil.load(std::memory_order_relaxed) > now ? down : up).push_back(index);
    }
    up.insert(up.end(), down.begin(), down.end());
    return up;
}

// Moves the host to the back of hostOrder() for one monitoringInterval. When that time is over it
// is tried in its turn again, but it counts as answering only after a real answer in send() or
// probe().
void HttpTransport::markFailed(Host& host, const std::string& error)
{
    const auto retryAt = std::chrono::duration_cast<std::chrono::nanoseconds>(m_settings.monitoringInterval);
    host.downUntil.store(nowNanos() + retryAt.count(), std::memory_order_relaxed);
    host.answering.store(false, std::memory_order_relaxed);
    SB_LOG(m_log, LogLevel::Debug, "Indexer host %s did not answer: %s", host.label.c_str(), error.c_str());
}

bool HttpTransport::anyHostAnswering() const
{
    for (const auto& host : m_hosts)
    {
        if (host->answering.load(std::memory_order_relaxed))
        {
            return true;
        }
    }
    return false;
}

// Asks each host in turn over one handle and updates its flags; m_preferred stays as it is. The
// status is not looked at: a host replying 401 or 503 is still answering.
void HttpTransport::probe()
{
    void* handle = acquireHandle();
    const auto login = m_login.current();
    // A probe waits less than a request: a silent host should not hold up the others for long.
    const auto timeout = std::min<std::chrono::seconds>(m_settings.requestTimeout.count() == 0
                                                            ? std::chrono::seconds(10)
                                                            : m_settings.requestTimeout,
                                                        std::chrono::seconds(10));
    for (const auto& host : m_hosts)
    {
        std::string body;
        bool overflow = false;
        WriteTarget writeTarget {&body, &overflow};
        BodyReader nothing {nullptr, 0, 0};
        configure(handle, Method::Get, host->url + "/", &nothing, nullptr, &writeTarget, timeout, login);
        const CURLcode code = curl_easy_perform(static_cast<CURL*>(handle));
        // An answer too large to keep is still an answer, though libcurl reports the aborted
        // transfer as an error.
        if (code == CURLE_OK || overflow)
        {
            host->downUntil.store(0, std::memory_order_relaxed);
            host->answering.store(true, std::memory_order_relaxed);
        }
        else
        {
            markFailed(*host, curl_easy_strerror(code));
        }
    }
    releaseHandle(handle);
}

HttpResponse HttpTransport::send(Method method, const std::string& target, std::string_view body,
                                 const char* contentType)
{
    return send(method, target, body, contentType, m_settings.requestTimeout);
}

HttpResponse HttpTransport::send(Method method, const std::string& target, std::string_view body,
                                 const char* contentType, std::chrono::seconds timeout)
{
    return send(method, target, std::vector<std::string_view> {body}, contentType, timeout);
}

// Tries the hosts in hostOrder() until one gives an HTTP answer. Any status ends the search, 503
// as much as 200; only a failed transfer moves on to the next host.
HttpResponse HttpTransport::send(Method method, const std::string& target, const std::vector<std::string_view>& pieces,
                                 const char* contentType, std::chrono::seconds timeout)
{
    BodyReader body {pieces.data(), pieces.size(), 0};
    for (const auto& piece : pieces)
    {
        body.size += piece.size();
    }
    HeaderList headers;
    headers.list = curl_slist_append(headers.list, (std::string("Content-Type: ") + contentType).c_str());
    // A header name without a value removes libcurl's own Expect: 100-continue, which would hold
    // back a large body while waiting for the host's go-ahead.
    headers.list = curl_slist_append(headers.list, "Expect:");

    void* handle = acquireHandle();
    // Read before the login, so the time given to refresh() is never later than the moment the
    // login was fetched.
    const auto loginTakenAt = IndexerLogin::Clock::now();
    auto login = m_login.current();
    // Covers the whole call, not one host: after one renewal, a further 401 is returned to the
    // caller as the response.
    bool loginRenewed = false;
    std::string lastError;
    const char* advice = kStartTheIndexer;
    bool mayHaveArrived = false;
    for (const std::size_t index : hostOrder())
    {
        Host& host = *m_hosts[index];
        HttpResponse response;
        bool overflow = false;
        WriteTarget writeTarget {&response.body, &overflow};
        configure(handle, method, host.url + target, &body, headers.list, &writeTarget, timeout, login);
        CURLcode code = curl_easy_perform(static_cast<CURL*>(handle));
        // A refused login was not acted on: once the store holds another one, the same request goes again.
        if (code == CURLE_OK && !overflow && !loginRenewed && responseStatus(handle) == 401
            && m_login.refresh(login, loginTakenAt))
        {
            loginRenewed = true;
            login = m_login.current();
            // The body of the 401 is already in the string, and the second answer would be
            // appended to it.
            response.body.clear();
            configure(handle, method, host.url + target, &body, headers.list, &writeTarget, timeout, login);
            code = curl_easy_perform(static_cast<CURL*>(handle));
        }
        // Checked before the code, because the aborted transfer would otherwise look like a failed
        // host and the request would go to the next one.
        if (overflow)
        {
            releaseHandle(handle);
            throw IndexerConnectorException("Indexer response exceeds " + std::to_string(kMaxResponseBytes)
                                            + " bytes");
        }
        if (code == CURLE_OK)
        {
            // Read while the handle is still ours: once released, another thread may take and
            // reset it.
            response.status = responseStatus(handle);
            host.downUntil.store(0, std::memory_order_relaxed);
            host.answering.store(true, std::memory_order_relaxed);
            m_preferred.store(index, std::memory_order_relaxed);
            releaseHandle(handle);
            return response;
        }
        lastError = curl_easy_strerror(code);
        advice = adviceFor(code);
        // Once set it stays set. If the first host times out and the second refuses the
        // connection, the request may still have reached the first, so the call ends in
        // AnswerLost.
        mayHaveArrived = mayHaveArrived || !failedBeforeSending(code);
        markFailed(host, lastError);
    }
    releaseHandle(handle);
    if (mayHaveArrived)
    {
        throw AnswerLost("No indexer host answered: " + lastError + advice,
                         IndexerConnectorException::RetryBudgetExhausted);
    }
    throw IndexerConnectorException("No indexer host answered: " + lastError + advice,
                                    IndexerConnectorException::RetryBudgetExhausted);
}

// Turns an error answer into one line for a message: {"error":{"type":"a","reason":"b"}} becomes
// "a: b". A body that is not JSON, or has no usable error member, is given as it came, within
// boundedText()'s limit.
std::string describeErrorBody(std::string_view body)
{
    // With exceptions turned off, text that does not parse yields a discarded value, which is not
    // an object and so falls through to the last return.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object())
    {
        const auto error = parsed.find("error");
        if (error != parsed.end() && error->is_object())
        {
            const auto text = [&](const char* key)
            {
                const auto it = error->find(key);
                // A missing or non-string member becomes empty text, since get<std::string>()
                // would throw on another type.
                return it != error->end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            return boundedText(text("type") + ": " + text("reason"));
        }
        if (error != parsed.end() && error->is_string())
        {
            return boundedText(error->get<std::string>());
        }
    }
    return boundedText(body);
}
} // namespace search_bridge
