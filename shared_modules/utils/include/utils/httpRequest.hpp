// HTTPRequest of httpRequest.cpp, the request library the engine and the job registry
// call for HTTP(S) and Unix-socket requests.
#pragma once

#include <singleton/singleton.hpp>
#include <utils/urlRequest.hpp>

// The process-wide request library; it holds no state, so any thread may use it.
class HTTPRequest final
    : public IURLRequest
    , public Singleton<HTTPRequest>
{
public:
    void download(RequestParametersVariant requestParameters,
                  PostRequestParametersVariant postRequestParameters,
                  ConfigurationParameters configurationParameters) override;
    void post(RequestParametersVariant requestParameters,
              PostRequestParametersVariant postRequestParameters,
              ConfigurationParameters configurationParameters) override;
    void get(RequestParametersVariant requestParameters,
             PostRequestParametersVariant postRequestParameters,
             ConfigurationParameters configurationParameters) override;
    void put(RequestParametersVariant requestParameters,
             PostRequestParametersVariant postRequestParameters,
             ConfigurationParameters configurationParameters) override;
    void patch(RequestParametersVariant requestParameters,
               PostRequestParametersVariant postRequestParameters,
               ConfigurationParameters configurationParameters) override;
    void delete_(RequestParametersVariant requestParameters,
                 PostRequestParametersVariant postRequestParameters,
                 ConfigurationParameters configurationParameters) override;

private:
    friend class Singleton<HTTPRequest>;
    HTTPRequest() = default;
};
