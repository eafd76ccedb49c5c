// The storage of the process-wide singleton registry: its lock and its map of holders.
#include <fastmetrics/singletonRegistry.hpp>

namespace base
{
std::shared_mutex& SingletonManagerRegistry::mutex()
{
    static std::shared_mutex registryMutex;
    return registryMutex;
}

std::map<std::type_index, std::unique_ptr<BaseSingletonManager>>& SingletonManagerRegistry::managers()
{
    static std::map<std::type_index, std::unique_ptr<BaseSingletonManager>> registered;
    return registered;
}
} // namespace base
