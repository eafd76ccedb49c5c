// An asset's definitions with their references expanded once, and the builder the asset
// compiler uses to make them; holds the depth, size and expansion limits.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include <base/json.hpp>
#include <defs/idefinitions.hpp>

namespace defs
{
inline constexpr std::size_t MAX_DEFINITION_DEPTH = 256;
inline constexpr std::size_t MAX_DEFINITION_SIZE = 65536;
inline constexpr std::uint64_t MAX_EXPANSION_TOTAL = 1048576;

class Definitions : public IDefinitions
{
public:
    // Expands the references between definitions once; throws on a cycle or a limit.
    explicit Definitions(const json::Json& value);

    json::Json get(std::string_view path) const override;
    bool contains(std::string_view path) const override;
    // One pass over the text: inserted values are never scanned again.
    std::string replace(std::string_view input) const override;

private:
    struct NameHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view> {}(name); }
    };
    using TextMap = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;
    struct Construction;

    // The longest non-empty name of names at pos; with boundary set it must
    // not be followed by a letter, digit or '_'.
    const std::string* nameAt(const TextMap& names, std::string_view text, std::size_t pos, bool boundary) const;
    const std::string& expand(const std::string& name, Construction& construction);
    std::string withoutEscapes(std::string_view text) const;
    void addGrowth(std::uint64_t amount) const;

    TextMap m_expanded;
    json::Json m_document;
    std::set<std::size_t, std::greater<>> m_nameLengths;
    mutable std::atomic<std::uint64_t> m_expansionTotal {0};
};

class DefinitionsBuilder : public IDefinitionsBuilder
{
public:
    std::shared_ptr<IDefinitions> build(const json::Json& value) const override;
};
} // namespace defs
