// IURLRequest, the interface HTTPRequest implements.
#pragma once

#include <utils/requestParameters.hpp>

// Synchronous HTTP(S) requests: outcomes are reported through the callbacks of
// the post-request parameters; without an error callback failures are thrown.
class IURLRequest
{
public:
    virtual ~IURLRequest() = default;
    // The three argument types are the same for all six methods. The variant alternative the
    // caller fills selects the request body type (std::string, nlohmann::json or std::string_view)
    // and whether onSuccess gets the response by const reference or as an rvalue to move from.
    virtual void download(RequestParametersVariant requestParameters,
                          PostRequestParametersVariant postRequestParameters,
                          ConfigurationParameters configurationParameters) = 0;
    virtual void post(RequestParametersVariant requestParameters,
                      PostRequestParametersVariant postRequestParameters,
                      ConfigurationParameters configurationParameters) = 0;
    // The configuration is passed by value, but its shouldRun member is a reference to the
    // caller's atomic, so a change made by another thread stays visible while the call is running.
    virtual void get(RequestParametersVariant requestParameters,
                     PostRequestParametersVariant postRequestParameters,
                     ConfigurationParameters configurationParameters) = 0;
    virtual void put(RequestParametersVariant requestParameters,
                     PostRequestParametersVariant postRequestParameters,
                     ConfigurationParameters configurationParameters) = 0;
    virtual void patch(RequestParametersVariant requestParameters,
                       PostRequestParametersVariant postRequestParameters,
                       ConfigurationParameters configurationParameters) = 0;
    // The trailing underscore is needed because delete is a C++ keyword.
    virtual void delete_(RequestParametersVariant requestParameters,
                         PostRequestParametersVariant postRequestParameters,
                         ConfigurationParameters configurationParameters) = 0;
};
