// Builds the option registry over the internal-options file and loads it.
#include "options.hpp"

#include <fmt/format.h>

#include <conf/fileLoader.hpp>
#include <conf/internalOptionsPath.hpp>
#include <options_file/optionsFile.hpp>

namespace verdictd
{
std::unique_ptr<conf::Conf> loadOptions()
{
    auto options = std::make_unique<conf::Conf>(
        std::make_shared<conf::FileLoader>(conf::internalOptionsPath(), options_file::kManagerOwner));
    options->load();
    return options;
}

std::vector<std::string> unknownOptionLines(const conf::Conf& options)
{
    // No other daemon reads the engine's section: an option the engine lacks is read by none.
    std::vector<std::string> lines;
    for (const auto& [key, closest] : options.unknownOptions())
    {
        lines.push_back(fmt::format("Unknown internal option '{}' in {}: no daemon reads it{}",
                                    key,
                                    conf::internalOptionsPath().string(),
                                    closest.empty() ? "" : fmt::format("; did you mean '{}'?", closest)));
    }
    return lines;
}
} // namespace verdictd
