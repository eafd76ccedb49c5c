// Error::toString, a configuration problem as one line.
#include <manager_config/error.hpp>

namespace manager_config
{
std::string Error::toString() const
{
    return path.empty() ? message : path + ": " + message;
}
} // namespace manager_config
