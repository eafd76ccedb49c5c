// Deletes a point in time when its guard ends, only logging a failure, and checks
// a consumer's readiness inside one.
#include "pitGuard.hpp"

#include <base/logging.hpp>

#include "indices.hpp"

namespace kiconnector
{
// The guard points to the caller's object and does not own its memory. Both the point in time and
// the connector must outlive the guard, so declare it after them.
PitGuard makePitGuard(PointInTime& pit, IIndexerConnectorAsync& connector)
{
    return PitGuard(&pit,
                    [&connector](PointInTime* guarded)
                    {
                        // This runs in the guard's destructor, possibly while another exception
                        // unwinds the stack; an exception that left it would end the process.
                        try
                        {
                            connector.deletePointInTime(*guarded);
                        }
                        catch (const std::exception& e)
                        {
                            logging::logFormatted(
                                logging::Level::Debug,
                                __FILE__,
                                __LINE__,
                                "pitGuard",
                                "[indexer-connector] The Point In Time could not be deleted ({}). The indexer releases "
                                "it on its own within {} of the last search that used it; no operator action is "
                                "needed.",
                                e.what(),
                                kPitKeepAlive);
                        }
                    });
}

std::vector<std::string> withConsumers(std::vector<std::string> indices, std::optional<std::string_view> consumer)
{
    if (consumer)
    {
        // The qualifier still names the namespace: lookup before :: ignores the parameter of the
        // same name.
        indices.emplace_back(indices::kConsumers);
    }
    return indices;
}
} // namespace kiconnector
