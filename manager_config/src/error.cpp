// Error::toString, a configuration problem as one line with the file and line it is at.
#include <manager_config/error.hpp>

namespace manager_config
{
std::string Error::where() const
{
    if (file.empty())
    {
        return {};
    }
    return line == 0 ? file : file + ", line " + std::to_string(line);
}

std::string Error::toString() const
{
    auto text = path.empty() ? message : path + ": " + message;
    const auto at = where();
    return at.empty() ? text : at + ": " + text;
}
} // namespace manager_config
