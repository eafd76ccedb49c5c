// The upgrade routes' request bodies read and refused in check order.
#include "upgradeMessages.hpp"

#include <cmath>
#include <limits>

namespace job_registry::upgrade
{
namespace
{
// Turns the JSON body of an upgrade request into a typed request, or into an error and message for
// the first check that fails. Both request kinds go through parseAgentsRequest, which checks the
// agents, then the request time, then runs a callback for the kind's own members. The readers keep
// no state of their own, and callers judge the outcome by whether the result holds a value. A
// request is moved into the result only after its last check, so a half-read one never gets out.
constexpr std::int64_t FUTURE_SLACK = 60;
constexpr std::int64_t OLDEST_AGE = 31536000;
constexpr const char* MISSING_TIME = "Missing required parameter: request_time";
constexpr const char* FUTURE_TIME = "Parameter \"request_time\" is in the future";
constexpr const char* OLD_TIME = "Parameter \"request_time\" is too old (>1 year)";

template<typename Value>
ParseResult<Value> failure(UpgradeError error, std::string message)
{
    ParseResult<Value> result;
    result.error = error;
    result.message = std::move(message);
    return result;
}

std::string kindMessage(const char* key, const char* kind)
{
    return std::string("Parameter \"") + key + "\" should be " + kind;
}

// False with the message set when the key is present with another type.
bool readText(const nlohmann::json& body, const char* key, std::string& field, std::string& message)
{
    const auto member = body.find(key);
    // An absent key is a success that leaves the field as it was, so the request type's default
    // survives. An explicit null is present but not a string, so it is refused.
    if (member == body.end())
    {
        return true;
    }
    if (!member->is_string())
    {
        message = kindMessage(key, "a string");
        return false;
    }
    field = member->get<std::string>();
    return true;
}

bool readBool(const nlohmann::json& body, const char* key, bool& field, std::string& message)
{
    const auto member = body.find(key);
    if (member == body.end())
    {
        return true;
    }
    // Nothing is converted: 0, 1 and the string "true" are refused like any other wrong type.
    if (!member->is_boolean())
    {
        message = kindMessage(key, "true or false");
        return false;
    }
    field = member->get<bool>();
    return true;
}

// The request time, or the failure as error and message.
std::optional<std::int64_t> readRequestTime(const nlohmann::json& body,
                                            std::int64_t now,
                                            UpgradeError& error,
                                            std::string& message)
{
    const auto member = body.is_object() ? body.find("request_time") : body.end();
    if (!body.is_object() || member == body.end())
    {
        error = UpgradeError::InvalidParameter;
        message = MISSING_TIME;
        return std::nullopt;
    }
    if (!member->is_number())
    {
        error = UpgradeError::InvalidParameter;
        message = kindMessage("request_time", "a number");
        return std::nullopt;
    }
    // The double serves the range checks only, giving one comparison for every numeric kind; the
    // value itself is read again below in its own kind.
    const auto x = member->get<double>();
    constexpr double LIMIT = 9223372036854775808.0;
    // LIMIT is 2^63, one above the largest int64. Integers just below it round up to it as
    // doubles, so 9223372036854775807 is refused here too, and the unsigned cast further down
    // cannot overflow.
    if (x >= LIMIT)
    {
        error = UpgradeError::MissingParameter;
        message = FUTURE_TIME;
        return std::nullopt;
    }
    // NaN compares false with everything, so it needs its own test; casting it or an out-of-range
    // double to an integer would be undefined behaviour.
    if (x <= -LIMIT || std::isnan(x))
    {
        error = UpgradeError::MissingParameter;
        message = OLD_TIME;
        return std::nullopt;
    }
    std::int64_t t = 0;
    if (member->is_number_float())
    {
        // The cast drops the fraction: 1700000000.9 becomes 1700000000.
        t = static_cast<std::int64_t>(x);
    }
    else if (member->is_number_unsigned())
    {
        // Reading integers in their own kind keeps digits that a double would round away above
        // 2^53.
        t = static_cast<std::int64_t>(member->get<std::uint64_t>());
    }
    else
    {
        t = member->get<std::int64_t>();
    }
    // Zero is answered as if the key were absent. A fraction such as 0.5 ends here as well, having
    // been cut to 0.
    if (t == 0)
    {
        error = UpgradeError::InvalidParameter;
        message = MISSING_TIME;
        return std::nullopt;
    }
    // Both ends of the window are inclusive. With now at 1700000000, times from 1668464000 to
    // 1700000060 are accepted.
    if (t > now + FUTURE_SLACK)
    {
        error = UpgradeError::MissingParameter;
        message = FUTURE_TIME;
        return std::nullopt;
    }
    if (t < now - OLDEST_AGE)
    {
        error = UpgradeError::MissingParameter;
        message = OLD_TIME;
        return std::nullopt;
    }
    return t;
}

// The agents and the request time every upgrade request carries, then the kind's own
// members through `readOwn`, which returns false with the message of an invalid parameter.
template<typename Request, typename ReadOwn>
ParseResult<Request> parseAgentsRequest(const nlohmann::json& body, std::int64_t now, ReadOwn readOwn)
{
    using Result = ParseResult<Request>;
    if (!body.is_object())
    {
        return {};
    }
    // Agents come before the time, so a body wrong in both is answered with the agents' error.
    auto agents = parseAgentIds(body);
    if (!agents.value)
    {
        return failure<Request>(agents.error, agents.message);
    }
    Request request;
    request.agents = std::move(*agents.value);
    Result result;
    const auto time = readRequestTime(body, now, result.error, result.message);
    if (!time)
    {
        return result;
    }
    request.request_time = *time;
    std::string message;
    // The callback may leave the request partly filled when it returns false; that request is
    // dropped here.
    if (!readOwn(request, message))
    {
        return failure<Request>(UpgradeError::InvalidParameter, message);
    }
    result.value = std::move(request);
    // The result was default-constructed for readRequestTime to write its failure into, so success
    // has to be set explicitly.
    result.error = UpgradeError::Success;
    result.message.clear();
    return result;
}
} // namespace

// Accepts a non-empty array of integers from 1 to 2147483647, keeping order and duplicates. One
// bad element refuses the whole list, while a missing, empty or non-array member returns the
// default ParseResult without a value.
ParseResult<std::vector<std::int32_t>> parseAgentIds(const nlohmann::json& body)
{
    using Result = ParseResult<std::vector<std::int32_t>>;
    if (!body.is_object())
    {
        return {};
    }
    const auto agents = body.find("agents");
    if (agents == body.end() || !agents->is_array() || agents->empty())
    {
        return {};
    }
    std::vector<std::int32_t> ids;
    ids.reserve(agents->size());
    for (const auto& element : *agents)
    {
        bool valid = false;
        std::int64_t id = 0;
        // The JSON library also reports unsigned numbers as integers, so this kind is tested
        // first. Strings such as "001" and floats such as 1.0 match neither branch and stay
        // invalid.
        if (element.is_number_unsigned())
        {
            const auto value = element.get<std::uint64_t>();
            // The range is checked at full width before narrowing; otherwise 4294967297 would turn
            // into agent 1.
            valid = value >= 1 && value <= std::numeric_limits<std::int32_t>::max();
            id = static_cast<std::int64_t>(valid ? value : 0);
        }
        else if (element.is_number_integer())
        {
            id = element.get<std::int64_t>();
            valid = id >= 1 && id <= std::numeric_limits<std::int32_t>::max();
        }
        if (!valid)
        {
            return failure<std::vector<std::int32_t>>(UpgradeError::InvalidParameter, "Agent id not recognized");
        }
        ids.push_back(static_cast<std::int32_t>(id));
    }
    Result result;
    result.value = std::move(ids);
    result.error = UpgradeError::Success;
    return result;
}

ParseResult<UpgradeRequest> parseUpgradeRequest(const nlohmann::json& body, std::int64_t now)
{
    return parseAgentsRequest<UpgradeRequest>(
        body,
        now,
        [&body](UpgradeRequest& request, std::string& message)
        {
            // The chain stops at the first wrong type, so the message belongs to the earliest bad
            // member in this order.
            if (!readText(body, "kpk_repo", request.kpk_repo, message)
                || !readText(body, "version", request.version, message)
                || !readBool(body, "use_http", request.use_http, message)
                || !readBool(body, "force_upgrade", request.force_upgrade, message)
                || !readText(body, "package_type", request.package_type, message))
            {
                return false;
            }
            // Empty means no choice was made and passes; the comparison is exact, so "RPM" is
            // refused.
            if (!request.package_type.empty() && request.package_type != "rpm" && request.package_type != "deb")
            {
                message = "Invalid parameter \"package_type\", value should be \"rpm\" or \"deb\"";
                return false;
            }
            return true;
        });
}

// Only the type of file_path is checked here, not where it points. An empty or absent installer
// passes, and the name check applies to a given one.
ParseResult<UpgradeCustomRequest> parseUpgradeCustomRequest(const nlohmann::json& body, std::int64_t now)
{
    return parseAgentsRequest<UpgradeCustomRequest>(
        body,
        now,
        [&body](UpgradeCustomRequest& request, std::string& message)
        {
            if (!readText(body, "file_path", request.file_path, message)
                || !readText(body, "installer", request.installer, message))
            {
                return false;
            }
            // The installer names a script inside the package; a path would let a request point the agent elsewhere.
            if (!request.installer.empty()
                && (request.installer == "." || request.installer == ".."
                    || request.installer.find('/') != std::string::npos
                    || request.installer.find('\\') != std::string::npos
                    || request.installer.find('\0') != std::string::npos))
            {
                message = "Invalid parameter \"installer\", value should be a file name";
                return false;
            }
            return true;
        });
}

} // namespace job_registry::upgrade
