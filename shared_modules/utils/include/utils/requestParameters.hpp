// The parameter records of a request (URL, body, secure options, callbacks) that the
// request library's callers fill.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include <utils/curlHandlerType.hpp>
#include <utils/secureCommunication.hpp>
#include <utils/url.hpp>

namespace requestDefaults
{
// Shared empty values, so that callers name only the fields they need.
template<typename T>
const T& emptyBody();
template<>
const std::string& emptyBody<std::string>();
template<>
const std::string_view& emptyBody<std::string_view>();
template<>
const nlohmann::json& emptyBody<nlohmann::json>();

const SecureCommunication& noSecureCommunication();
const std::unordered_set<std::string>& noHeaders();
const CurlHandlerTypeEnum& singleHandler();
const std::atomic<bool>& alwaysRun();
const std::string& noUserAgent();
} // namespace requestDefaults

// Everything is held by reference: the referred objects must outlive the call.
template<typename T>
struct TRequestParameters
{
    const URL& url;
    const T& data = requestDefaults::emptyBody<T>();
    const SecureCommunication& secureCommunication = requestDefaults::noSecureCommunication();
    const std::unordered_set<std::string>& httpHeaders = requestDefaults::noHeaders();
};

// T is what the success callback takes: a reference to the body, or the body
// itself to move from.
template<typename T>
struct TPostRequestParameters
{
    std::function<void(T)> onSuccess = [](T) {};
    std::function<void(const std::string& message, int64_t code, const std::string& body)> onError {};
    std::string outputFile {};
};

struct ConfigurationParameters
{
    int64_t timeout = 0; // milliseconds, 0 for none
    const CurlHandlerTypeEnum& handlerType = requestDefaults::singleHandler();
    const std::atomic<bool>& shouldRun = requestDefaults::alwaysRun();
    const std::string& userAgent = requestDefaults::noUserAgent();
    uint64_t maxResponseSize = 0; // bytes kept in memory, 0 for no limit
};

using RequestParametersVariant = std::variant<TRequestParameters<std::string>,
                                              TRequestParameters<nlohmann::json>,
                                              TRequestParameters<std::string_view>>;

using PostRequestParametersVariant =
    std::variant<TPostRequestParameters<const std::string&>, TPostRequestParameters<std::string&&>>;
