// The raw event indexer status route: whether raw events are indexed.
#include <api/rawevtindexer/handlers.hpp>

#include <variant>

#include <httplib.h>

#include <api/proto/request.hpp>
#include <rawevtindexer.pb.h>
#include <rawevtindexer/iRawEventIndexer.hpp>

namespace api::rawevtindexer::handlers
{
httpsrv::Handler getRawEventIndexerStatus(const std::shared_ptr<raweventindexer::IRawEventIndexer>& indexer)
{
    namespace proto = com::kelto::api::engine::rawevtindexer;
    return [weak = std::weak_ptr(indexer)](const httplib::Request& request, httplib::Response& response)
    {
        auto locked =
            lockHandlerAndParse<proto::RawEvtIndexerStatus_Request, proto::RawEvtIndexerStatus_Response>(request,
                                                                                                          weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        proto::RawEvtIndexerStatus_Response resp;
        resp.set_status(com::kelto::api::engine::OK);
        resp.set_enabled(std::get<0>(locked).second->isEnabled());
        response = okResponse(resp);
    };
}
} // namespace api::rawevtindexer::handlers
