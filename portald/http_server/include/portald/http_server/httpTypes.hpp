// The request and answer types of httpTypes.cpp, used by the server and every route.
#pragma once
// The types between the HTTPS server and the route handlers: requests, answers,
// streamed bodies, responders and what a route admits before its handler runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <type_traits>
#include <vector>

#include <uds_http_server/httpTypes.hpp>

namespace portald::http
{

enum class Method : int32_t
{
    GET = 0,
    POST = 1,
    PUT = 2,
    DELETE = 3,
    PATCH = 4,
};

enum class ResponseMode : int32_t
{
    Buffered = 0,
    Streamed = 1,
};

// What a route handler receives; never changed after it is handed out.
struct HttpRequest
{
    Method method {Method::GET};
    // As received: path, query and fragment.
    std::string target;
    // Before any content decoding.
    std::string body;
    // Names spelled as received; credential and encoding headers sent more
    // than once arrive once with an empty value.
    std::unordered_map<std::string, std::string> headers;
    // An IPv4-mapped IPv6 peer in its dotted form, without port.
    std::string remoteAddress;
};

// The value of the first header whose name matches the lower-case literal in any
// letter case; null when none does.
const std::string* findHeader(const HttpRequest& request, std::string_view lowerName);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The buffered answer is the Unix-socket server's record: status, body, headers in order.
using HttpResponse = kelto::uds_http::HttpResponse;
static_assert(std::is_same_v<decltype(HttpResponse::headers), HeaderList>);

// A streamed body: the server pulls one chunk at a time and sends it chunked.
class IByteSource
{
public:
    virtual ~IByteSource() = default;
    // Up to capacity bytes; 0 when the body is complete; throws on failure.
    virtual uint64_t read(char* buffer, uint64_t capacity) = 0;
};

struct StreamResponse
{
    int32_t status {200};
    HeaderList headers;
    std::shared_ptr<IByteSource> source;
    // 0: the server's default chunk size.
    uint64_t chunkSize {0};
};

// Only the first answer of a responder counts; callable from any thread.
class IHttpResponder
{
public:
    virtual ~IHttpResponder() = default;
    virtual void send(HttpResponse response) = 0;
    // Answers 500 unless the responder streams.
    virtual void stream(StreamResponse response);
};

using RouteHandler = std::function<void(std::shared_ptr<const HttpRequest>, std::shared_ptr<IHttpResponder>)>;

// Runs on an I/O thread once a request's head has arrived, before any body
// byte is read (the request it sees has no body). An answer it returns is sent
// instead of the handler's and the connection closes, so a refused peer's body
// is never read. Quick and non-blocking.
struct HeadVerdict
{
    // No refusal: the head passes with its credential verified.
    HeadVerdict(std::optional<HttpResponse> refusal = std::nullopt)
        : refusal(std::move(refusal))
        , verified(!this->refusal)
    {
    }
    // A pass of a head whose credential can only be judged with its body.
    static HeadVerdict unchecked()
    {
        HeadVerdict verdict;
        verdict.verified = false;
        return verdict;
    }

    std::optional<HttpResponse> refusal;
    // A request of an unverified route whose head verified its credential
    // does not draw on that route's share.
    bool verified {false};
};
using HeadCheck = std::function<HeadVerdict(const HttpRequest& head)>;

// What a route lets in before its handler runs.
struct RouteIntake
{
    HeadCheck headCheck {};
    // The longest body the route takes; 0: the server's maximum. A longer
    // announced body is refused at its head (after the head check) with
    // tooLarge and the connection closes; no request of the route is charged
    // more than this.
    uint64_t maxBody {0};
    // The answer to such a body; empty: {"error":"Request payload is too large","code":413}.
    std::function<HttpResponse()> tooLarge {};
    // The route's credential is only known once the body is in (unless its
    // head check verified it): its requests draw on a share of the in-flight
    // budget of their own as well, so they never hold what authenticated
    // agents need, and one source draws on a part of that share only, so a
    // few sources cannot take it all.
    bool unverified {false};
};

// "Status" for a code without its own text.
std::string_view reasonPhrase(int32_t status);

// {"error":"Internal server error","code":500} as JSON.
HttpResponse internalErrorResponse();

} // namespace portald::http
