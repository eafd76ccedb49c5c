// The shared empty bodies and the empty secure options of the request parameters.
#include <utils/requestParameters.hpp>

#include <nlohmann/json.hpp>

namespace requestDefaults
{
// Hands out references to function-local statics, each built on the first call of its function and
// shared by all later callers, so no call creates a new object.
template<>
const std::string& emptyBody<std::string>()
{
    static const std::string s_empty;
    return s_empty;
}

template<>
const std::string_view& emptyBody<std::string_view>()
{
    static const std::string_view s_empty;
    return s_empty;
}

// A default-constructed json is null, which dumps as the four letters null, not as empty text.
template<>
const nlohmann::json& emptyBody<nlohmann::json>()
{
    static const nlohmann::json s_empty;
    return s_empty;
}

const SecureCommunication& noSecureCommunication()
{
    static const SecureCommunication s_none;
    return s_none;
}

const std::unordered_set<std::string>& noHeaders()
{
    static const std::unordered_set<std::string> s_none;
    return s_none;
}

const CurlHandlerTypeEnum& singleHandler()
{
    static const CurlHandlerTypeEnum s_single = CurlHandlerTypeEnum::SINGLE;
    return s_single;
}

// The flag is const and true, so a request watching it is never stopped through it.
const std::atomic<bool>& alwaysRun()
{
    static const std::atomic<bool> s_run {true};
    return s_run;
}

const std::string& noUserAgent()
{
    static const std::string s_none;
    return s_none;
}
} // namespace requestDefaults
