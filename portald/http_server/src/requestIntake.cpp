// The parser callbacks that judge a request as its head arrives: route match,
// head check, head and body charges to the budgets, and the read deadline.
// The dispatcher takes what they admitted once the request is complete.
#include "requestIntake.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "requestHeaders.hpp"
#include "serverLog.hpp"

namespace portald::http
{
namespace
{
thread_local RequestIntake* tCurrent = nullptr;

using ParserContext = restinio::impl::http_parser_ctx_t;

ParserContext& contextOf(http_parser* parser)
{
    return *static_cast<ParserContext*>(parser->data);
}

std::optional<Method> methodOf(unsigned parserMethod)
{
    switch (parserMethod)
    {
        case HTTP_GET: return Method::GET;
        case HTTP_POST: return Method::POST;
        case HTTP_PUT: return Method::PUT;
        case HTTP_DELETE: return Method::DELETE;
        case HTTP_PATCH: return Method::PATCH;
        default: return std::nullopt;
    }
}

bool isTemplate(std::string_view path)
{
    return path.find_first_of(":()*?+") != std::string_view::npos;
}

bool announcedLength(const http_parser* parser)
{
    return parser->content_length != ULLONG_MAX && (parser->flags & F_CHUNKED) == 0;
}

// Asks the parser to take the message as complete without its body.
constexpr int kSkipBody = 1;

HttpRequest headOf(const ParserContext& context, Method method, const std::string& peer)
{
    HeaderFields fields;
    fields.reserve(context.m_header.fields_count());
    context.m_header.for_each_field([&](const restinio::http_header_field_t& field)
                                    { fields.emplace_back(field.name(), field.value()); });
    HttpRequest head;
    head.method = method;
    head.target = std::string(context.m_header.request_target());
    head.headers = collectHeaders(fields);
    head.remoteAddress = peer;
    return head;
}

HttpResponse serviceUnavailable()
{
    return HttpResponse::json(503, R"({"error":"Service unavailable","code":503})");
}

HttpResponse payloadTooLarge()
{
    return HttpResponse::json(413, R"({"error":"Request payload is too large","code":413})");
}
} // namespace

IntakePolicy::IntakePolicy(std::vector<IntakeRoute> routes,
                           InFlightBudget* budget,
                           InFlightBudget* unverifiedShare,
                           InFlightBudget* heads,
                           common::LogThrottle* budgetThrottle,
                           uint64_t maxBodySize,
                           std::chrono::seconds readLimit,
                           SourceShares* sourceParts)
    : m_routes(std::move(routes))
    , m_budget(budget)
    , m_unverifiedShare(unverifiedShare)
    , m_heads(heads)
    , m_budgetThrottle(budgetThrottle)
    , m_maxBodySize(maxBodySize)
    , m_readLimit(readLimit)
    , m_sourceParts(sourceParts)
{
}

std::optional<std::size_t> IntakePolicy::match(Method method, std::string_view target, bool& unsure) const
{
    unsure = false;
    const auto path = target.substr(0, target.find_first_of("?#"));
    for (std::size_t i = 0; i < m_routes.size(); ++i)
    {
        const auto& route = m_routes[i];
        if (route.method != method)
        {
            continue;
        }
        if (isTemplate(route.fullPath))
        {
            unsure = true;
            return std::nullopt;
        }
        const std::string_view full = route.fullPath;
        if (path == full || (path.size() == full.size() + 1 && path.substr(0, full.size()) == full && path.back() == '/'))
        {
            return i;
        }
    }
    return std::nullopt;
}

uint64_t IntakePolicy::bodyLimit(const IntakeRoute& route) const
{
    return route.intake.maxBody != 0 ? std::min(route.intake.maxBody, m_maxBodySize) : m_maxBodySize;
}

void IntakePolicy::warnHeadsExhausted() const
{
    static common::ProcessLogThrottle throttle;
    warnThrottled(throttle, Log::SourceLocation {__FILE__, __LINE__, "chargeHead"},
                  "Request head memory budget exhausted: closed %llu connection(s) %s whose head did not fit (%zu "
                  "byte(s) held by request heads, a quarter of 'max_inflight_bytes').",
                  static_cast<std::size_t>(m_heads->capacity() - m_heads->available()));
}

void IntakePolicy::warnBudgetExhausted() const
{
    warnThrottled(*m_budgetThrottle, Log::SourceLocation {__FILE__, __LINE__, "dispatch"},
                  "In-flight request memory budget exhausted: shed %llu request(s) with 503 %s (%zu request(s) "
                  "currently resident, %zu byte(s) still available). Consider increasing the value of "
                  "'max_inflight_bytes'.",
                  static_cast<std::size_t>(m_budget->resident()), static_cast<std::size_t>(m_budget->available()));
}

RequestIntake::RequestIntake(std::shared_ptr<const IntakePolicy> policy)
    : m_policy(std::move(policy))
{
}

void RequestIntake::limitReads(Strand strand,
                               std::weak_ptr<void> connection,
                               std::function<void()> cut)
{
    m_readTimer.emplace(std::move(strand));
    m_connection = std::move(connection);
    m_cutRead = std::move(cut);
}

bool RequestIntake::chargeHead(std::size_t length, bool newField)
{
    const uint64_t bytes = length + (newField ? kHeadFieldOverhead : 0);
    auto& heads = m_policy->heads();
    if (heads.capacity() == 0)
    {
        return true;
    }
    if (m_head.budget() == nullptr)
    {
        if (auto reservation = heads.tryReserve(bytes))
        {
            m_head = std::move(*reservation);
            return true;
        }
    }
    else if (m_head.tryGrow(bytes))
    {
        return true;
    }
    m_policy->warnHeadsExhausted();
    return false;
}

void RequestIntake::messageBegin()
{
    m_head.releaseIfOwned();
    if (!m_readTimer)
    {
        return;
    }
    m_readTimer->expires_after(m_policy->readLimit());
    m_readTimer->async_wait(
        [this, connection = m_connection](const restinio::asio_ns::error_code& ec)
        {
            // Only a live connection's intake may be touched.
            const auto alive = connection.lock();
            if (!ec && alive && m_cutRead)
            {
                m_cutRead();
            }
        });
}

void RequestIntake::messageComplete()
{
    if (m_readTimer)
    {
        m_readTimer->cancel();
    }
    if (m_ledger)
    {
        // Read whole, the request is charged on its own until it is answered.
        m_admission.request = m_ledger->requestBegun(m_connectionId);
    }
}

RequestIntake::Admission RequestIntake::take()
{
    return std::exchange(m_admission, Admission {});
}

void RequestIntake::stopReading()
{
    // The parser reads from the start of the buffer of the last read; what it
    // consumed there is not read again.
    if (m_lastRead != nullptr)
    {
        std::memset(m_lastRead, '\n', m_lastReadLength);
    }
    m_readingStopped = true;
}

int RequestIntake::headersComplete(http_parser* parser)
{
    auto& context = contextOf(parser);
    context.m_leading_headers_completed = true;
    m_admission = Admission {};
    m_admission.decided = true;
    m_admission.head = std::move(m_head);
    m_keep = false;
    m_growing = false;
    m_bodySeen = 0;
    m_bodyCharged = 0;
    m_bodyLimit = m_policy->maxBodySize();

    const bool lengthKnown = announcedLength(parser);
    if (lengthKnown && parser->content_length > m_policy->maxBodySize())
    {
        return -1;
    }
    const auto method = methodOf(parser->method);
    bool unsure = false;
    const auto index = method ? m_policy->match(*method, context.m_header.request_target(), unsure) : std::nullopt;
    const IntakeRoute* route = index ? &m_policy->route(*index) : nullptr;
    if (!unsure && (route == nullptr || !route->admitted))
    {
        // No handler of such a route reads a body: it is read and dropped.
        return 0;
    }
    bool verified = false;
    if (route != nullptr)
    {
        if (route->intake.headCheck)
        {
            auto verdict = route->intake.headCheck(headOf(context, *method, m_peer));
            if (verdict.refusal)
            {
                return skipBody(std::move(*verdict.refusal));
            }
            verified = verdict.verified;
            if (verified && m_ledger)
            {
                m_ledger->credentialShown(m_connectionId);
            }
        }
        m_bodyLimit = m_policy->bodyLimit(*route);
        if (lengthKnown && parser->content_length > m_bodyLimit)
        {
            return skipBody(route->intake.tooLarge ? route->intake.tooLarge() : payloadTooLarge());
        }
    }
    const uint64_t announced = lengthKnown ? parser->content_length : 0;
    switch (charge(route, verified, announced + kRequestOverhead))
    {
        case Charge::Taken: break;
        case Charge::NoShare:
            // Its connection would hold what the share could not take: answered unread, and closed.
            m_policy->warnBudgetExhausted();
            return skipBody(serviceUnavailable());
        case Charge::NoBudget:
            // Read and dropped, so the connection stays usable.
            m_policy->warnBudgetExhausted();
            m_admission.early = serviceUnavailable();
            return 0;
    }
    m_admission.kept = true;
    m_keep = true;
    m_growing = !lengthKnown && m_policy->budget().capacity() != 0;
    if (lengthKnown && announced > 0)
    {
        context.m_body.reserve(announced);
        m_bodyCharged = announced;
    }
    return 0;
}

int RequestIntake::skipBody(HttpResponse refusal)
{
    m_admission.early = std::move(refusal);
    m_admission.skipped = true;
    return kSkipBody;
}

RequestIntake::Charge RequestIntake::charge(const IntakeRoute* route, bool verified, uint64_t bytes)
{
    if (route != nullptr && route->intake.unverified && !verified)
    {
        // Until its credential is verified, what the connection holds however little it sends is the share's too.
        const uint64_t held = bytes + kConnectionCost;
        auto* parts = m_policy->sourceParts();
        auto part = parts != nullptr ? parts->tryClaim(m_peer, held) : std::optional<SourceShares::Claim> {};
        auto share = parts == nullptr || part ? m_policy->unverifiedShare().tryReserve(held) : std::nullopt;
        if (!share)
        {
            m_policy->budget().countRejected();
            return Charge::NoShare;
        }
        m_admission.share = std::move(*share);
        if (part)
        {
            m_admission.sourcePart = std::move(*part);
        }
    }
    auto admitted = m_policy->budget().tryAdmit(bytes);
    if (!admitted)
    {
        m_admission.share.releaseIfOwned();
        m_admission.sourcePart.release();
        return Charge::NoBudget;
    }
    m_admission.reservation = std::move(*admitted);
    return Charge::Taken;
}

bool RequestIntake::grow(uint64_t bytes)
{
    auto& share = m_admission.share;
    if (share.budget() != nullptr && share.budget()->capacity() != 0 && !share.tryGrow(bytes))
    {
        return false;
    }
    // A request that draws on the share holds its source's part as well.
    if (share.budget() != nullptr && m_policy->sourceParts() != nullptr && !m_admission.sourcePart.tryGrow(bytes))
    {
        return false;
    }
    return m_admission.reservation.tryGrow(bytes);
}

int RequestIntake::body(http_parser* parser, const char* at, std::size_t length)
{
    auto& context = contextOf(parser);
    m_bodySeen += length;
    if (m_bodySeen > (m_keep ? m_bodyLimit : m_policy->maxBodySize()))
    {
        return -1;
    }
    if (!m_keep)
    {
        return 0;
    }
    const uint64_t needed = context.m_body.size() + length;
    if (m_growing && needed > m_bodyCharged)
    {
        // Grow the way the string would, but with the bytes charged first.
        const uint64_t target = std::min<uint64_t>(std::max<uint64_t>(needed, m_bodyCharged * 2), m_bodyLimit);
        if (!grow(target - m_bodyCharged))
        {
            refuseAtBudget(context);
            return 0;
        }
        m_bodyCharged = target;
        context.m_body.reserve(target);
    }
    context.m_body.append(at, length);
    return 0;
}

void RequestIntake::refuseAtBudget(ParserContext& context)
{
    m_policy->budget().countRejected();
    m_policy->warnBudgetExhausted();
    m_admission.early = serviceUnavailable();
    m_admission.reservation.releaseIfOwned();
    m_admission.share.releaseIfOwned();
    m_admission.sourcePart.release();
    m_admission.kept = false;
    m_keep = false;
    std::string().swap(context.m_body);
}

RequestIntake* RequestIntake::current()
{
    return tCurrent;
}

RequestIntake::Scope::Scope(RequestIntake* intake)
    : m_previous(std::exchange(tCurrent, intake))
{
}

RequestIntake::Scope::~Scope()
{
    tCurrent = m_previous;
}

} // namespace portald::http

namespace restinio::impl
{
namespace
{
int intakeHeadersComplete(http_parser* parser)
{
    if (auto* intake = portald::http::RequestIntake::current())
    {
        try
        {
            return intake->headersComplete(parser);
        }
        catch (...)
        {
            return -1;
        }
    }
    // Outside a connection's scope nothing can be charged: no body is taken.
    const bool body = (parser->flags & F_CHUNKED) != 0 ||
                      (parser->content_length != ULLONG_MAX && parser->content_length > 0);
    return body ? -1 : restinio_headers_complete_cb(parser);
}

int intakeBody(http_parser* parser, const char* at, std::size_t length)
{
    auto* intake = portald::http::RequestIntake::current();
    if (intake == nullptr)
    {
        return -1;
    }
    try
    {
        return intake->body(parser, at, length);
    }
    catch (...)
    {
        return -1;
    }
}

// Head bytes are charged before the library keeps them.
int intakeUrl(http_parser* parser, const char* at, std::size_t length)
{
    auto* intake = portald::http::RequestIntake::current();
    if (intake != nullptr && !intake->chargeHead(length, false))
    {
        return -1;
    }
    return restinio_url_cb(parser, at, length);
}

int intakeHeaderField(http_parser* parser, const char* at, std::size_t length)
{
    auto* intake = portald::http::RequestIntake::current();
    const bool newField = static_cast<http_parser_ctx_t*>(parser->data)->m_last_was_value;
    if (intake != nullptr && !intake->chargeHead(length, newField))
    {
        return -1;
    }
    return restinio_header_field_cb(parser, at, length);
}

int intakeHeaderValue(http_parser* parser, const char* at, std::size_t length)
{
    auto* intake = portald::http::RequestIntake::current();
    if (intake != nullptr && !intake->chargeHead(length, false))
    {
        return -1;
    }
    return restinio_header_value_cb(parser, at, length);
}

int intakeMessageBegin(http_parser*)
{
    if (auto* intake = portald::http::RequestIntake::current())
    {
        intake->messageBegin();
    }
    return 0;
}

int intakeMessageComplete(http_parser* parser)
{
    if (auto* intake = portald::http::RequestIntake::current())
    {
        intake->messageComplete();
    }
    return restinio_message_complete_cb<portald::http::IntakeMethods>(parser);
}
} // namespace

template<>
http_parser_settings create_parser_settings<portald::http::IntakeMethods>() noexcept
{
    auto settings = create_parser_settings<default_http_methods_t>();
    settings.on_message_begin = intakeMessageBegin;
    settings.on_url = intakeUrl;
    settings.on_header_field = intakeHeaderField;
    settings.on_header_value = intakeHeaderValue;
    settings.on_headers_complete = intakeHeadersComplete;
    settings.on_body = intakeBody;
    settings.on_message_complete = intakeMessageComplete;
    return settings;
}
} // namespace restinio::impl
