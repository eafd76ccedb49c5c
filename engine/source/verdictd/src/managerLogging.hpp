// Declares the manager log the engine daemon writes under the manager.
#pragma once

namespace verdictd
{
// The manager log under the home's logs/, always echoed on standard error.
void installManagerLog(bool plainFile, bool jsonFile);
} // namespace verdictd
