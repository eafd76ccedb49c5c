// classifyTransportResult: a consumer's HTTP answer turned into a task outcome.
#include <nlohmann/json.hpp>

#include <job_registry/taskRegistry.hpp>

namespace job_registry::registry
{
namespace
{
// These are libcurl's result codes. The status carries them negated, so -7 is a refused connection
// and -28 a timeout.
constexpr int CURLE_COULDNT_CONNECT = 7;
constexpr int CURLE_OPERATION_TIMEDOUT = 28;

nlohmann::json parsedBody(const std::string& body)
{
    // With exceptions off, malformed text yields a discarded value. It is not an object, so
    // messageOf and retryableHint fall back to their defaults.
    return body.empty() ? nlohmann::json() : nlohmann::json::parse(body, nullptr, false);
}

std::string messageOf(const nlohmann::json& body)
{
    if (body.is_object())
    {
        const auto error = body.find("error");
        if (error != body.end() && error->is_string())
        {
            return error->get<std::string>();
        }
    }
    return "no detail";
}

bool retryableHint(const nlohmann::json& body)
{
    if (!body.is_object())
    {
        return false;
    }
    const auto hint = body.find("retryable");
    return hint != body.end() && hint->is_boolean() && hint->get<bool>();
}
} // namespace

HandlerResult classifyTransportResult(const TransportResult& result, bool clientErrorsTerminal)
{
    const auto status = result.status;
    // Success is 0, not 200. A positive status is handled below as an HTTP failure.
    if (status == 0)
    {
        return {Outcome::Ok, {}};
    }
    // Must precede the general negative case, which would make this retryable. A -1 with a
    // transport code set does go there.
    if (status == -1 && result.transportCode == 0 && result.httpStatus == 0)
    {
        return {Outcome::Terminal, "request was never sent (dispatcher bug)"};
    }
    if (status == -CURLE_COULDNT_CONNECT)
    {
        return {Outcome::NotReady, "consumer not listening"};
    }
    if (status == -CURLE_OPERATION_TIMEDOUT)
    {
        return {Outcome::Timeout, "consumer did not answer before the deadline"};
    }
    if (status < 0)
    {
        return {Outcome::Retryable, "transport error " + std::to_string(status)};
    }
    const auto body = parsedBody(result.body);
    const auto message = messageOf(body);
    // Tested before the other 4xx codes, so a conflict becomes a deferral, not a final failure.
    if (status == 409)
    {
        return {Outcome::Busy, "consumer busy: " + message};
    }
    auto detail = "HTTP " + std::to_string(status) + ": " + message;
    // A 404 is Terminal unless the body says "retryable": true. 408 and 429 stay retryable, as
    // does any 4xx when clientErrorsTerminal is false.
    if (status >= 400 && status <= 499 && status != 408 && status != 429 && clientErrorsTerminal)
    {
        return {retryableHint(body) ? Outcome::Retryable : Outcome::Terminal, std::move(detail)};
    }
    return {Outcome::Retryable, std::move(detail)};
}

} // namespace job_registry::registry
