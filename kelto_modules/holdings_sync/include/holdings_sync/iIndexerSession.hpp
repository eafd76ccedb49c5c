// IIndexerSession, the indexer hosts and TLS settings the connectors are built over.
#pragma once

namespace invsync::indexer
{

/// The indexer hosts and their TLS settings, shared by the connectors built over it.
class IIndexerSession
{
public:
    virtual ~IIndexerSession() = default;
};

} // namespace invsync::indexer
