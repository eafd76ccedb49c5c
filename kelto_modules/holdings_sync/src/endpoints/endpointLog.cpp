// The inventory sync routes' log tag.
#include "endpoints/endpointLog.hpp"

namespace invsync::endpoints
{

const Log::LogFn& logTag()
{
    static const Log::LogFn tag("kelto-manager-stationd:inventory-sync-server:endpoints");
    return tag;
}

} // namespace invsync::endpoints
