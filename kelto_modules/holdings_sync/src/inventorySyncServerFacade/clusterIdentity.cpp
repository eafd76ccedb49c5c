// buildClusterIdentity: the record's cluster name, ill-formed UTF-8 replaced.
#include <holdings_sync/clusterIdentity.hpp>

#include <cstring>
#include <string_view>

#include <text/utf8.hpp>

namespace invsync::common
{

ClusterIdentity buildClusterIdentity(const holdings_sync_config_t& config)
{
    const std::string_view name(config.cluster_name, strnlen(config.cluster_name, sizeof config.cluster_name));
    ClusterIdentity identity;
    identity.clusterName.reserve(name.size());
    size_t at = 0;
    while (at < name.size())
    {
        const size_t length = base::utils::wellFormedSequenceLength(name, at);
        if (length == 0)
        {
            // A strict serialiser refuses the whole document over one bad byte.
            identity.clusterName.push_back('?');
            identity.replacedBytes = true;
            ++at;
            continue;
        }
        identity.clusterName.append(name.substr(at, length));
        at += length;
    }
    return identity;
}

} // namespace invsync::common
