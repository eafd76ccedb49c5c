// The test mode under the manager: checks the configuration, the options and the output
// definitions, each built as a start builds it, and reports the first problem.
#include "configurationTest.hpp"

#include <cstdio>
#include <exception>

#include <unistd.h>

#include <builder/builder.hpp>
#include <conf/conf.hpp>
#include <mconf/mconf.hpp>

#include "components.hpp"
#include "managerLogging.hpp"
#include "options.hpp"
#include "privileges.hpp"

namespace verdictd
{
int testConfiguration(const std::filesystem::path& home)
{
    if (const auto error = mconf::validate(home, mconf::defaultConfigPath()))
    {
        std::fprintf(stderr, "Error loading configuration: %s\n", error->c_str());
        return 1;
    }
    installManagerLog(false, false);
    try
    {
        const auto options = loadOptions();
        // The file a start would refuse, or read in part, refuses the check.
        auto unknown = options->fileProblems();
        for (auto& line : unknownOptionLines(*options))
        {
            unknown.push_back(std::move(line));
        }
        for (const auto& line : unknown)
        {
            std::fprintf(stderr, "Error loading configuration: %s\n", line.c_str());
        }
        if (!unknown.empty())
        {
            return 1;
        }
        if (::geteuid() == 0)
        {
            dropPrivileges();
        }
        // What a start builds, the outputs included: valid YAML can still name a stage no builder knows.
        if (const auto error = buildOutputs(*options, *createCheckBuilder(*options)))
        {
            std::fprintf(stderr, "Error loading the outputs: %s\n", error->c_str());
            return 1;
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "Error loading configuration: %s\n", e.what());
        return 1;
    }
    return 0;
}
} // namespace verdictd
