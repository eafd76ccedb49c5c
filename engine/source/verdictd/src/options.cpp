// Builds the option registry over the internal-options file and loads it.
#include "options.hpp"

#include <conf/fileLoader.hpp>
#include <conf/internalOptionsPath.hpp>

namespace verdictd
{
std::unique_ptr<conf::Conf> loadOptions()
{
    auto options = std::make_unique<conf::Conf>(std::make_shared<conf::FileLoader>(conf::internalOptionsPath()));
    options->load();
    return options;
}
} // namespace verdictd
