// The inventory sync routes' error bodies and the agent id body rule.
#include <holdings_sync/endpointConventions.hpp>

#include <charconv>

#include <jwt_profile/canonicalAgentId.hpp>
#include <nlohmann/json.hpp>
#include <log_throttle/logThrottle.hpp>

#include "sync/answers.hpp"

namespace invsync::endpoints
{

kelto::uds_http::HttpResponse jsonError(int status, std::string_view message)
{
    nlohmann::ordered_json body;
    body["error"] = message;
    body["code"] = status;
    return kelto::uds_http::HttpResponse::json(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

kelto::uds_http::HttpResponse serviceUnavailable()
{
    return kelto::uds_http::HttpResponse::json(503, sync::answers::kServiceUnavailable);
}

std::string throttleWindow(int64_t seconds)
{
    portald::common::ThrottleReport report;
    report.secondsSincePrevious = seconds;
    return report.windowText();
}

AgentIdBody parseAgentIdBody(std::string_view body)
{
    const auto parsed = nlohmann::json::parse(body, nullptr, false, false);
    if (!parsed.is_object())
    {
        return {{}, "Body must be a JSON object with an \"agent_id\" member"};
    }
    const auto member = parsed.find("agent_id");
    if (member == parsed.end())
    {
        return {{}, "Body must carry an \"agent_id\" member"};
    }
    std::string text;
    if (member->is_string())
    {
        text = member->get<std::string>();
    }
    else if (member->is_number_unsigned())
    {
        text = std::to_string(member->get<uint64_t>());
    }
    constexpr const char* kNotNumeric = "\"agent_id\" must be a numeric agent id";
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    {
        return {{}, kNotNumeric};
    }
    uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > UINT32_MAX)
    {
        return {{}, kNotNumeric};
    }
    return {jwt_profile::v1::CanonicalAgentId(static_cast<uint32_t>(value)).text, {}};
}

} // namespace invsync::endpoints
