// ClusterIdentity, the cluster name every inventory document and session carries.
#pragma once

#include <string>

#include <holdings_sync/holdingsSync.h>

namespace invsync::common
{

/// The cluster name every document and session carries, made serialisable.
struct ClusterIdentity
{
    std::string clusterName;
    bool replacedBytes {false}; ///< some byte was not part of well-formed UTF-8
};

/// Reads `cluster_name` up to its NUL or its field's end; every byte outside a
/// well-formed UTF-8 sequence becomes '?'.
ClusterIdentity buildClusterIdentity(const holdings_sync_config_t& config);

} // namespace invsync::common
