// The test mode under the manager: checks the configuration, the options and the output
// definitions, and reports the first problem.
#include "configurationTest.hpp"

#include <cstdio>
#include <exception>

#include <unistd.h>

#include <cmstore/outputs.hpp>
#include <conf/conf.hpp>
#include <mconf/mconf.hpp>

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
        if (::geteuid() == 0)
        {
            dropPrivileges();
        }
        if (const auto error = cm::store::loadOutputsFromDirectory(options->get<std::string>("verdictd.output_path")))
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
