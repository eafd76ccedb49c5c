// One element of the stored route or session table, and the reading and writing
// of whole tables.
#pragma once
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <base/json.hpp>
#include <router/prodTypes.hpp>
#include <router/testTypes.hpp>

namespace router
{
// One element of a stored route or session table, either kind.
class StoredEntry
{
public:
    static StoredEntry fromTestEntry(const test::Entry& entry);
    static StoredEntry fromProdEntry(const prod::Entry& entry);
    // Throws std::runtime_error "Cannot load the entry: name or namespace is missing".
    static StoredEntry fromJson(const json::Json& element);

    json::Json toJson() const;
    // Throw when the member they need is missing or the namespace is invalid.
    test::EntryPost toTestEntryPost() const;
    prod::EntryPost toProdEntryPost() const;

    const std::string& name() const { return m_name; }
    const std::string& namespaceId() const { return m_namespaceId; }
    const std::optional<std::string>& description() const { return m_description; }
    const std::optional<std::uint64_t>& lifetime() const { return m_lifetime; }
    const std::optional<std::uint64_t>& lastUse() const { return m_lastUse; }

private:
    std::string m_name;
    std::string m_namespaceId;
    std::optional<std::string> m_description;
    std::optional<std::uint64_t> m_lifetime;
    std::optional<std::uint64_t> m_lastUse;
    std::optional<std::uint64_t> m_priority;
};

// The elements of a table document in order. An element that cannot be read
// is left out and its error, naming its position, added to `skipped`.
// Throws std::runtime_error when the root is not an array.
std::vector<StoredEntry> readTableDocument(const json::Json& document, std::vector<std::string>& skipped);

json::Json writeTestTable(const std::list<test::Entry>& entries);
json::Json writeProdTable(const std::list<prod::Entry>& entries);
} // namespace router
