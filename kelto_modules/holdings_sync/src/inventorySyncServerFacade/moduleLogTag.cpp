// The inventory sync module's log tag, for its exports and facade.
#include "inventorySyncServerFacade/moduleLogTag.hpp"

namespace invsync
{

const Log::LogFn& moduleLogFn()
{
    static const Log::LogFn tag("kelto-manager-stationd:inventory-sync-server");
    return tag;
}

} // namespace invsync
