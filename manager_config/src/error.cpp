// Error::toString, a configuration problem as one line with the file and line it is at.
#include <manager_config/error.hpp>

namespace manager_config
{
std::string Error::where() const
{
    const auto at = line == 0 ? std::string {} : "line " + std::to_string(line);
    if (file.empty())
    {
        return at;
    }
    return at.empty() ? file : file + ", " + at;
}

std::string Error::toString() const
{
    auto text = path.empty() ? message : path + ": " + message;
    const auto at = where();
    return at.empty() ? text : at + ": " + text;
}
} // namespace manager_config
