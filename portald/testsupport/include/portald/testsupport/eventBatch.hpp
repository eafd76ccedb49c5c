// The batch builders of eventBatch.cpp, for the module's event tests and benches.
#pragma once
// Event batches as agents send them to /stateless: one header line naming the
// agent, then one "E " line per event (sshd log lines).
#include <string>

namespace portald::testsupport
{
std::string eventBatch(const std::string& agentId, int events);

// The body as an agent sends it with "Content-Encoding: zstd".
std::string zstdCompressed(const std::string& text);
} // namespace portald::testsupport
