// The log tag of the session processor and the sync pipeline.
#include "sync/logTag.hpp"

namespace invsync::sync
{

const Log::LogFn& logTag()
{
    static const Log::LogFn tag("kelto-manager-stationd:inventory-sync-server:sync");
    return tag;
}

} // namespace invsync::sync
