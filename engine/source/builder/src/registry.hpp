// The registries of stage, helper and enrichment builders, one per kind, for every build.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <base/error.hpp>

namespace builder
{
// Builders of one kind by name.
template<typename T>
class IRegistry
{
public:
    virtual ~IRegistry() = default;
    virtual std::optional<base::Error> add(const std::string& name, const T& builder) = 0;
    virtual std::variant<T, base::Error> get(const std::string& name) const = 0;
    // Every name added, in no particular order.
    virtual std::vector<std::string> names() const = 0;
};

template<typename T>
class Registry : public IRegistry<T>
{
public:
    std::optional<base::Error> add(const std::string& name, const T& builder) override
    {
        if (m_builders.contains(name))
        {
            return base::Error {fmt::format("Builder '{}' already registered", name)};
        }
        m_builders.emplace(name, builder);
        return std::nullopt;
    }

    std::variant<T, base::Error> get(const std::string& name) const override
    {
        const auto found = m_builders.find(name);
        if (found == m_builders.end())
        {
            return base::Error {fmt::format("Builder '{}' not registered", name)};
        }
        return found->second;
    }

    std::vector<std::string> names() const override
    {
        std::vector<std::string> result;
        result.reserve(m_builders.size());
        for (const auto& [name, builder] : m_builders)
        {
            result.push_back(name);
        }
        return result;
    }

private:
    std::unordered_map<std::string, T> m_builders;
};

// One registry per builder kind; add and get pick it by the builder type.
// Filled once before any build, then only read.
template<typename... Ts>
class MetaRegistry
{
public:
    MetaRegistry()
        : m_registries(std::make_shared<Registry<Ts>>()...)
    {
    }

    // A name taken already keeps its first builder.
    template<typename T>
    void add(const std::string& name, const T& builder)
    {
        std::get<std::shared_ptr<IRegistry<T>>>(m_registries)->add(name, builder);
    }

    template<typename T>
    std::variant<T, base::Error> get(const std::string& name) const
    {
        return std::get<std::shared_ptr<IRegistry<T>>>(m_registries)->get(name);
    }

    template<typename T>
    std::vector<std::string> names() const
    {
        return std::get<std::shared_ptr<IRegistry<T>>>(m_registries)->names();
    }

private:
    std::tuple<std::shared_ptr<IRegistry<Ts>>...> m_registries;
};
} // namespace builder
