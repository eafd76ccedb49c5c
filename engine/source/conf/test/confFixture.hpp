// Helpers of the option tests: an environment guard that restores variables, a loader
// with fixed values and a registry built on it.
#pragma once
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <conf/conf.hpp>

namespace conf::test
{
// Sets variables for one test and puts the previous values back.
class EnvGuard
{
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard()
    {
        for (const auto& [name, previous] : m_saved)
        {
            if (previous)
            {
                ::setenv(name.c_str(), previous->c_str(), 1);
            }
            else
            {
                ::unsetenv(name.c_str());
            }
        }
    }

    void set(const std::string& name, const std::string& value)
    {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    void unset(const std::string& name)
    {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name)
    {
        if (m_saved.count(name) == 0)
        {
            const char* value = std::getenv(name.c_str());
            m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }

    std::map<std::string, std::optional<std::string>> m_saved;
};

class StaticLoader final : public IFileLoader
{
public:
    explicit StaticLoader(FileValues values)
        : m_values(std::move(values))
    {
    }
    FileValues load() override
    {
        ++calls;
        return m_values;
    }
    int calls {0};

private:
    FileValues m_values;
};

inline Conf makeConf(FileValues fileValues = {}, bool standalone = false, const std::string& home = "/h")
{
    return Conf(std::make_shared<StaticLoader>(std::move(fileValues)), RuntimeContext {standalone, home});
}
} // namespace conf::test
