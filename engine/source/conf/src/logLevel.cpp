#include <conf/logLevel.hpp>

#include <array>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace conf
{
logging::Level logLevelFromName(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, logging::Level>, 7> names {{
        {"trace", logging::Level::Trace},
        {"debug", logging::Level::Debug},
        {"info", logging::Level::Info},
        {"warning", logging::Level::Warning},
        {"error", logging::Level::Error},
        {"critical", logging::Level::Critical},
        {"off", logging::Level::Off},
    }};
    for (const auto& [text, level] : names)
    {
        if (text == name)
        {
            return level;
        }
    }
    throw std::invalid_argument(fmt::format("Invalid log level: '{}'", name));
}
} // namespace conf
