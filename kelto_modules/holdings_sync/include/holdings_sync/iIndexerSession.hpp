#ifndef HOLDINGS_SYNC_I_INDEXER_SESSION_HPP
#define HOLDINGS_SYNC_I_INDEXER_SESSION_HPP

namespace invsync::indexer
{

/// The indexer hosts and their TLS settings, shared by the connectors built over it.
class IIndexerSession
{
public:
    virtual ~IIndexerSession() = default;
};

} // namespace invsync::indexer

#endif // HOLDINGS_SYNC_I_INDEXER_SESSION_HPP
