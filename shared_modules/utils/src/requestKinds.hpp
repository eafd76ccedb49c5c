// GetRequest and BodyRequest, the request kinds HTTPRequest builds.
#pragma once

#include "curlRequest.hpp"

class GetRequest final : public cURLRequest<GetRequest>
{
public:
    explicit GetRequest(std::shared_ptr<IRequestImplementator> requestImplementator)
        : cURLRequest(std::move(requestImplementator), METHOD_GET)
    {
    }
};

// The kinds with a body differ only in their method.
template<METHOD_TYPE Method>
class BodyRequest final
    : public cURLRequest<BodyRequest<Method>>
    , public PostData<BodyRequest<Method>>
{
public:
    explicit BodyRequest(std::shared_ptr<IRequestImplementator> requestImplementator)
        : cURLRequest<BodyRequest<Method>>(requestImplementator, Method)
        , PostData<BodyRequest<Method>>(requestImplementator)
    {
    }
};

using PostRequest = BodyRequest<METHOD_POST>;
using PutRequest = BodyRequest<METHOD_PUT>;
using PatchRequest = BodyRequest<METHOD_PATCH>;
using DeleteRequest = BodyRequest<METHOD_DELETE>;
