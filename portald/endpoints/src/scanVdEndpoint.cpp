// The /scan/vd route: checks the agent's body and hands agent id and feed offset to
// the scan handler, mapping its outcome to the agent's answer.
#include <portald/endpoints/scanVdEndpoint.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <module_log/moduleLog.hpp>
#include <text/decimal.hpp>
#include <line_format/logText.hpp>
#include <log_throttle/logThrottle.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace portald::endpoints::scanvd
{
namespace
{
// Upper bound, inclusive, on the body bytes that reach the JSON parser: 4096 passes the size check
// and 4097 is refused with invalid_body.
constexpr std::size_t kMaxBody = 4096;

const Log::LogFn& scanLogger()
{
    static const Log::LogFn logger("kelto-manager-portald:scanvd-endpoint");
    return logger;
}

// Indexes the throttle array in throttle(). The values must stay contiguous from zero, and a new
// kind needs that array to grow with it.
enum Kind
{
    kBodySize = 0,
    kJson,
    kAgentId,
};

// Hands out one throttle per kind of refusal, so a run of oversized bodies does not use up the log
// line of a JSON or agent id refusal. The array is a function static and is therefore shared by
// every Handler in the process.
common::LogThrottle& throttle(Kind kind)
{
    static common::ProcessLogThrottle throttles[3];
    return throttles[kind];
}

// At most ten digits, and never 0.
std::optional<std::uint32_t> nonZeroAgent(const std::string& text)
{
    // The length test comes first, so longer text is never parsed. An empty optional compares
    // unequal to 0U, so a failed parse passes through the next line unchanged as nullopt.
    const auto value = text.size() > 10 ? std::nullopt : common::parseDecimalUint32(text);
    return value == 0U ? std::nullopt : value;
}

// Turns the scan handler's outcome into status and body: 200, 409 with the current version, 503
// with an error text, and 400 for every outcome not listed, so a new enumerator is answered as
// invalid_agent_id until it gets its own case.
http::HttpResponse answerFor(const ScanVdResponse& response)
{
    switch (response.outcome)
    {
        case ScanVdResponse::Outcome::Accepted: return http::HttpResponse::json(200, "{}");
        case ScanVdResponse::Outcome::VersionMismatch:
            return http::HttpResponse::json(409, R"({"current_version":)" + std::to_string(response.currentVersion)
                                                     + R"(,"error":"version_mismatch"})");
        case ScanVdResponse::Outcome::Unavailable:
        {
            // The error text is free-form, so the writer escapes quotes and control characters
            // that plain concatenation would let break the JSON. An empty text is replaced by
            // vd_error, so the member always has content.
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            writer.StartObject();
            writer.Key("error");
            const std::string& error = response.error.empty() ? std::string("vd_error") : response.error;
            writer.String(error.data(), static_cast<rapidjson::SizeType>(error.size()));
            writer.EndObject();
            return http::HttpResponse::json(503, {buffer.GetString(), buffer.GetSize()});
        }
        default: return http::HttpResponse::json(400, R"({"error":"invalid_agent_id"})");
    }
}

// Holds only a reference, so the ScanVdHandler given to makeHandler must outlive the route and
// every copy of this object.
struct Handler
{
    ScanVdHandler& handler;

    // The checks run in a fixed order: body size, JSON syntax, agent id, type, feed offset. The
    // first that fails sends its 400 and returns, so each refused request gets one answer and the
    // scan handler sees only complete input.
    void operator()(std::shared_ptr<const auth::AuthenticatedRequest> request,
                    std::shared_ptr<http::IHttpResponder> responder) const
    {
        const auto body = request->payload.view();
        // Bounded copy for the log lines only; the number passed on is parsed from the full
        // agentId further down.
        const std::string agentText = common::boundedLogText(request->agentId);
        if (!request->payload.owner || body.empty() || body.size() > kMaxBody)
        {
            // Every refusal is recorded, but a line is written only when the throttle asks for a
            // report. The line then carries the count of refusals it stands for, so those that
            // stayed silent are still accounted for.
            if (const auto report = throttle(kBodySize).record(); report.report)
            {
                Log::warning(scanLogger(), "Invalid /scan/vd body size (agent %.*s): rejected %llu request(s) %s.",
                             KELTO_LOG_SITE, static_cast<int>(agentText.size()), agentText.data(),
                             static_cast<unsigned long long>(report.occurrences), report.windowText().c_str());
            }
            responder->send(http::HttpResponse::json(400, R"({"error":"invalid_body"})"));
            return;
        }
        rapidjson::Document document;
        // The iterative flag keeps the parser from recursing, so deeply nested input cannot
        // exhaust the call stack.
        document.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
        if (document.HasParseError())
        {
            if (const auto report = throttle(kJson).record(); report.report)
            {
                Log::warning(scanLogger(), "Invalid JSON in /scan/vd (agent %.*s): rejected %llu request(s) %s.",
                             KELTO_LOG_SITE, static_cast<int>(agentText.size()), agentText.data(),
                             static_cast<unsigned long long>(report.occurrences), report.windowText().c_str());
            }
            responder->send(http::HttpResponse::json(400, R"({"error":"invalid_json"})"));
            return;
        }
        const auto agent = nonZeroAgent(request->agentId);
        if (!agent)
        {
            // Unlike the two warnings above, this one leaves the agent text out, since that text
            // is what failed to parse.
            if (const auto report = throttle(kAgentId).record(); report.report)
            {
                Log::warning(scanLogger(), "Invalid agent ID in /scan/vd: rejected %llu request(s) %s.",
                             KELTO_LOG_SITE, static_cast<unsigned long long>(report.occurrences),
                             report.windowText().c_str());
            }
            responder->send(http::HttpResponse::json(400, R"({"error":"invalid_agent_id"})"));
            return;
        }
        const rapidjson::Value* type = nullptr;
        // FindMember may only be called on an object. A body such as [] or 5 parses without error,
        // leaves type null and is answered with missing_type.
        if (document.IsObject())
        {
            const auto found = document.FindMember("type");
            // Against a const end: two member iterators make rapidjson's != ambiguous in C++20.
            type = found != std::as_const(document).MemberEnd() && found->value.IsString() ? &found->value : nullptr;
        }
        if (type == nullptr)
        {
            responder->send(http::HttpResponse::json(400, R"({"error":"missing_type"})"));
            return;
        }
        if (std::string_view(type->GetString(), type->GetStringLength()) != "feed_update")
        {
            responder->send(http::HttpResponse::json(400, R"({"error":"invalid_type"})"));
            return;
        }
        // The document is known to be an object here, because type could not have been found
        // otherwise. An offset of 7 is taken, while 7.0, -7 and "7" are all answered with
        // missing_feed_offset.
        const auto offset = document.FindMember("feed_offset");
        // RapidJSON keeps integers without fraction or exponent as such.
        if (offset == std::as_const(document).MemberEnd() || !offset->value.IsUint64())
        {
            responder->send(http::HttpResponse::json(400, R"({"error":"missing_feed_offset"})"));
            return;
        }
        // The callback holds its own reference to the responder, so the answer can still be sent
        // after this call has returned. It captures nothing of the request or the parsed document,
        // which may be gone by then.
        handler.handleVdScan(*agent, offset->value.GetUint64(),
                             [responder](const ScanVdResponse& response) { responder->send(answerFor(response)); });
    }
};
} // namespace

AuthenticatedHandler makeHandler(ScanVdHandler& handler)
{
    return Handler {handler};
}

} // namespace portald::endpoints::scanvd
