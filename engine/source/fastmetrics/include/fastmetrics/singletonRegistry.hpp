// Type-keyed holders of process-wide instances, such as the metrics registry,
// looked up by interface and kept until process exit.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <typeindex>

namespace base
{
// Owner of one process-wide instance, kept in the registry below.
class BaseSingletonManager
{
public:
    virtual ~BaseSingletonManager() = default;
};

template<typename Interface>
class ISingletonManager : public BaseSingletonManager
{
public:
    virtual Interface* get() = 0;
};

// Type-keyed holders of process-wide instances, alive until process exit.
class SingletonManagerRegistry
{
public:
    template<typename Interface>
    static Interface* instance()
    {
        std::shared_lock lock(mutex());
        auto found = managers().find(std::type_index(typeid(Interface)));
        if (found == managers().end())
        {
            throw std::logic_error("No manager registered for this type.");
        }
        return static_cast<ISingletonManager<Interface>*>(found->second.get())->get();
    }

    template<typename Interface>
    static void registerManager(std::unique_ptr<ISingletonManager<Interface>> manager)
    {
        std::unique_lock lock(mutex());
        const auto key = std::type_index(typeid(Interface));
        if (managers().contains(key))
        {
            throw std::logic_error("Manager already registered for this type.");
        }
        managers().emplace(key, std::move(manager));
    }

private:
    static std::shared_mutex& mutex();
    static std::map<std::type_index, std::unique_ptr<BaseSingletonManager>>& managers();
};

// Holds and owns the one Implementation seen as Interface.
template<typename Interface, typename Implementation>
class PtrSingleton final : public ISingletonManager<Interface>
{
public:
    PtrSingleton()
        : m_instance(std::make_unique<Implementation>())
    {
    }

    Interface* get() override { return m_instance.get(); }

    // std::logic_error when an instance is registered already.
    static void registerInstance()
    {
        SingletonManagerRegistry::registerManager<Interface>(std::make_unique<PtrSingleton>());
    }

private:
    std::unique_ptr<Implementation> m_instance;
};
} // namespace base
