// RequestCall and runRequest: one request through HTTPRequest and its outcome, for tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>

#include <utils/httpRequest.hpp>

// One request through the process-wide HTTPRequest, with what came back.
struct RequestCall
{
    // Each field has a default, so a test names only those it varies. Designated initializers must
    // follow this order.
    std::string url {};
    std::string body {};
    std::unordered_set<std::string> headers {};
    SecureCommunication secure {};
    CurlHandlerTypeEnum handlerType = CurlHandlerTypeEnum::SINGLE;
    // Null selects the flag in runRequest that stays true. A flag given here must outlive the
    // call.
    const std::atomic<bool>* shouldRun = nullptr;
    std::string userAgent {};
    uint64_t maxResponseSize = 0;
    int64_t timeout = 0;
    std::string outputFile {};
};

// The two flags are separate so that a test can also tell when neither callback ran.
struct RequestOutcome
{
    bool succeeded = false; // onSuccess ran
    bool failed = false;    // onError ran
    std::string body {};
    std::string message {};
    int64_t code = 0;
    std::string errorBody {};
};

using RequestOperation = void (IURLRequest::*)(RequestParametersVariant,
                                               PostRequestParametersVariant,
                                               ConfigurationParameters);

// Calls the given member function on the HTTPRequest instance, so one helper serves get, post,
// download and the others. The callbacks write into the local outcome by reference, which relies
// on them having run by the time the operation returns.
inline RequestOutcome runRequest(RequestOperation operation, const RequestCall& call)
{
    // Static, so the flag outlives each request it is passed to.
    static const std::atomic<bool> s_run {true};
    RequestOutcome outcome;
    const HttpURL url(call.url);
    (HTTPRequest::instance().*operation)(
        TRequestParameters<std::string> {
            .url = url, .data = call.body, .secureCommunication = call.secure, .httpHeaders = call.headers},
        TPostRequestParameters<const std::string&> {
            .onSuccess =
                [&](const std::string& body)
            {
                outcome.succeeded = true;
                outcome.body = body;
            },
            .onError =
                [&](const std::string& message, int64_t code, const std::string& body)
            {
                outcome.failed = true;
                outcome.message = message;
                outcome.code = code;
                outcome.errorBody = body;
            },
            .outputFile = call.outputFile},
        ConfigurationParameters {.timeout = call.timeout,
                                 .handlerType = call.handlerType,
                                 .shouldRun = call.shouldRun != nullptr ? *call.shouldRun : s_run,
                                 .userAgent = call.userAgent,
                                 .maxResponseSize = call.maxResponseSize});
    return outcome;
}
