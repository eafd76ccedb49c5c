// Installs the manager log under the home's logs folder, echoed on standard error.
#include "managerLogging.hpp"

#include <base/logging/managerLog.hpp>

namespace verdictd
{
void installManagerLog(bool plainFile, bool jsonFile)
{
    base::logging::setManagerLogDeps(
        {"logs/kelto-manager.log", "logs/kelto-manager.json", plainFile, jsonFile, true, "kelto-manager"}, {});
}
} // namespace verdictd
