// HTTPRequest: download, get, post, put, patch and delete built from their parameters,
// run, and their outcomes handed to the callbacks or thrown.
#include <utils/httpRequest.hpp>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include <utils/curlException.hpp>

#include "curlWrapper.hpp"
#include "requestKinds.hpp"

namespace
{
// Runs one HTTP request per call: a public method picks a request type and a Kind, and perform
// builds the request on a cURLWrapper, executes it and reports the outcome. The parameters arrive
// as variants, so std::visit settles the body type and the success callback's argument type inside
// one template. The response collects in a string local to perform, which the success callback
// gets after execute. Failures go to onError, or on to the caller when there is none.
constexpr auto INTERNAL_ERROR_BODY = "Internal error in HTTPRequest module.";

// Tested with if constexpr, so postData is compiled only for the request types built on PostData,
// which GetRequest is not.
enum class Kind
{
    Download,
    Get,
    WithBody
};

// Copies onError and outputFile out of the variant first, so the catch blocks can use them
// whichever alternative was passed.
template<typename Request, Kind kind>
void perform(const RequestParametersVariant& requestParameters,
             PostRequestParametersVariant& postRequestParameters,
             const ConfigurationParameters& configuration)
{
    // Named members, not a structured binding: clang 14 cannot capture bindings in the lambda below.
    const auto post = std::visit([](const auto& post) { return std::pair {post.onError, post.outputFile}; },
                                 postRequestParameters);
    const auto& onError = post.first;
    const auto& outputFile = post.second;

    try
    {
        // Declared before the wrapper and the request, so it is destroyed after them.
        std::string responseBody;
        // JSON is serialised before anything else, so its error comes first.
        std::string serialisedBody;
        if constexpr (kind == Kind::WithBody)
        {
            // Null for string and view bodies; serialisedBody then stays empty and the visit below
            // sends the data itself.
            if (const auto* json = std::get_if<TRequestParameters<nlohmann::json>>(&requestParameters))
            {
                // Indent -1 gives compact text, false keeps non-ASCII characters unescaped, and
                // strict throws on invalid UTF-8 instead of replacing it.
                serialisedBody = json->data.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
            }
        }

        auto implementator = std::make_shared<cURLWrapper>(responseBody,
                                                           configuration.handlerType,
                                                           configuration.shouldRun,
                                                           configuration.maxResponseSize);
        auto request = Request::builder(implementator);

        std::visit(
            [&](const auto& parameters)
            {
                request.url(parameters.url.url(), parameters.secureCommunication);
                if constexpr (kind == Kind::Download)
                {
                    request.outputFile(outputFile);
                }
                if constexpr (kind == Kind::WithBody)
                {
                    using Data = std::decay_t<decltype(parameters.data)>;
                    if constexpr (std::is_same_v<Data, nlohmann::json>)
                    {
                        // The text belongs to perform, not to this lambda, so it still exists when
                        // execute runs.
                        request.postData(serialisedBody);
                    }
                    else
                    {
                        request.postData(parameters.data);
                    }
                }
                request.appendHeaders(parameters.httpHeaders);
            },
            requestParameters);

        request.timeout(configuration.timeout);
        request.userAgent(configuration.userAgent);
        if constexpr (kind != Kind::Download)
        {
            // With an output file set, the body goes there and onSuccess gets an empty string.
            request.outputFile(outputFile);
        }

        // Failure is signalled by an exception, so the code after this line runs only on success.
        request.execute();

        if constexpr (kind != Kind::Download)
        {
            // Still inside the try: an exception from onSuccess is caught below and reported to
            // onError, which can therefore follow onSuccess.
            std::visit(
                [&](auto& post)
                {
                    using Post = std::decay_t<decltype(post)>;
                    if constexpr (std::is_same_v<Post, TPostRequestParameters<std::string&&>>)
                    {
                        // An rvalue parameter cannot bind to a named string, hence the move;
                        // responseBody is not read again.
                        post.onSuccess(std::move(responseBody));
                    }
                    else
                    {
                        post.onSuccess(responseBody);
                    }
                },
                postRequestParameters);
        }
    }
    catch (const Curl::CurlException& e)
    {
        if (!onError)
        {
            // Rethrows the same object, so the caller keeps its status and body.
            throw;
        }
        onError(e.what(), e.responseCode(), e.responseBody());
    }
    catch (const std::exception& e)
    {
        if (!onError)
        {
            throw;
        }
        // Failures without an HTTP answer, such as invalid JSON or a throwing callback, get code
        // -1 and the fixed text.
        onError(e.what(), -1, INTERNAL_ERROR_BODY);
    }
}
} // namespace

// Sends a GET and reports failures only; onSuccess is not called.
void HTTPRequest::download(RequestParametersVariant requestParameters,
                           PostRequestParametersVariant postRequestParameters,
                           ConfigurationParameters configurationParameters)
{
    perform<GetRequest, Kind::Download>(requestParameters, postRequestParameters, configurationParameters);
}

// Data in the parameters is ignored, since Kind::Get skips the body step.
void HTTPRequest::get(RequestParametersVariant requestParameters,
                      PostRequestParametersVariant postRequestParameters,
                      ConfigurationParameters configurationParameters)
{
    perform<GetRequest, Kind::Get>(requestParameters, postRequestParameters, configurationParameters);
}

void HTTPRequest::post(RequestParametersVariant requestParameters,
                       PostRequestParametersVariant postRequestParameters,
                       ConfigurationParameters configurationParameters)
{
    perform<PostRequest, Kind::WithBody>(requestParameters, postRequestParameters, configurationParameters);
}

void HTTPRequest::put(RequestParametersVariant requestParameters,
                      PostRequestParametersVariant postRequestParameters,
                      ConfigurationParameters configurationParameters)
{
    perform<PutRequest, Kind::WithBody>(requestParameters, postRequestParameters, configurationParameters);
}

void HTTPRequest::patch(RequestParametersVariant requestParameters,
                        PostRequestParametersVariant postRequestParameters,
                        ConfigurationParameters configurationParameters)
{
    perform<PatchRequest, Kind::WithBody>(requestParameters, postRequestParameters, configurationParameters);
}

// DELETE counts as a kind with a body, so its data is sent too.
void HTTPRequest::delete_(RequestParametersVariant requestParameters,
                          PostRequestParametersVariant postRequestParameters,
                          ConfigurationParameters configurationParameters)
{
    perform<DeleteRequest, Kind::WithBody>(requestParameters, postRequestParameters, configurationParameters);
}
