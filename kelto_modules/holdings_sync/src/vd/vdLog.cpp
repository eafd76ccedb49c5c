// The log tag of the vulnerability scan lane.
#include "vd/vdLog.hpp"

namespace invsync::vd
{

const Log::LogFn& logTag()
{
    static const Log::LogFn tag("kelto-manager-stationd:inventory-sync-server:vd");
    return tag;
}

} // namespace invsync::vd
