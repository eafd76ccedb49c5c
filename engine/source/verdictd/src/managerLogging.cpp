// Installs the manager log under the home's logs folder, echoed on standard error.
#include "managerLogging.hpp"

#include <base/logging/managerLog.hpp>
#include <kelto_paths/kelto_paths.h>

namespace verdictd
{
void installManagerLog(bool plainFile, bool jsonFile)
{
    base::logging::setManagerLogDeps(
        {KELTO_LOG_FILE, KELTO_JSON_LOG_FILE, plainFile, jsonFile, true, "kelto-manager"}, {});
}
} // namespace verdictd
