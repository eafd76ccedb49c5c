// Versions files served by a package repository: line parsing, the version lookup and version reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include "upgrade/versionRules.hpp"
#include "upgrade/versionsCache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto entries = job_registry::upgrade::parseVersionsFile(text);
    for (const auto& entry : entries)
    {
        job_registry::upgrade::parseVersion(entry.version);
        job_registry::upgrade::findSha1(entries, entry.version);
    }
    job_registry::upgrade::parseKpkCustomVersion(text);
    job_registry::upgrade::checkRepositoryUpgrade(text, "v5.0.0", "", false);
    return 0;
}
