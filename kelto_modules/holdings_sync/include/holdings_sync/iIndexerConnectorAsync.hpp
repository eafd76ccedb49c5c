// IIndexerConnectorAsync, the queueing indexer connector of the report routes.
#pragma once

#include <string_view>

namespace invsync::indexer
{

/// The queueing indexer connector: calls return once the operation is queued.
class IIndexerConnectorAsync
{
public:
    virtual ~IIndexerConnectorAsync() = default;

    virtual bool isAvailable() const = 0;
    virtual void index(std::string_view id, std::string_view index, std::string_view document) = 0;
    virtual void indexDataStream(std::string_view index, std::string_view document) = 0;
    virtual void bulkDelete(std::string_view id, std::string_view index) = 0;
};

} // namespace invsync::indexer
