// Converts routes and sessions to and from elements of their stored tables,
// skipping bad elements when a table is read.
#include "storedEntry.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace router
{
namespace
{
// An empty result means getInt64 gave no value at the path. fromJson accepts that, so a missing
// number does not fail the read.
std::optional<std::uint64_t> readInteger(const json::Json& element, std::string_view path)
{
    const auto value = element.getInt64(path);
    if (!value)
    {
        return std::nullopt;
    }
    // The cast keeps the 64 bits and toJson casts back, so a number survives the round trip: a
    // stored -1 becomes 18446744073709551615 here and is written as -1 again.
    return static_cast<std::uint64_t>(*value);
}
} // namespace

// Priority stays empty, so toJson writes no "/priority" and toProdEntryPost throws on the result.
StoredEntry StoredEntry::fromTestEntry(const test::Entry& entry)
{
    StoredEntry stored;
    stored.m_name = entry.name;
    stored.m_namespaceId = entry.namespaceId.toStr();
    stored.m_description = entry.description;
    stored.m_lifetime = entry.lifetime;
    stored.m_lastUse = entry.lastUse;
    return stored;
}

// Lifetime and last use stay empty, which makes toTestEntryPost throw on the result.
StoredEntry StoredEntry::fromProdEntry(const prod::Entry& entry)
{
    StoredEntry stored;
    stored.m_name = entry.name;
    stored.m_namespaceId = entry.namespaceId.toStr();
    stored.m_description = entry.description;
    stored.m_priority = entry.priority;
    return stored;
}

StoredEntry StoredEntry::fromJson(const json::Json& element)
{
    auto name = element.getString("/name");
    auto namespaceId = element.getString("/namespace");
    // Only these two are needed by both kinds of entry. Lifetime and priority are checked later,
    // by the conversion that needs them.
    if (!name || !namespaceId)
    {
        throw std::runtime_error("Cannot load the entry: name or namespace is missing");
    }
    StoredEntry stored;
    stored.m_name = std::move(*name);
    stored.m_namespaceId = std::move(*namespaceId);
    stored.m_description = element.getString("/description");
    stored.m_lifetime = readInteger(element, "/lifetime");
    stored.m_lastUse = readInteger(element, "/lastUse");
    stored.m_priority = readInteger(element, "/priority");
    return stored;
}

json::Json StoredEntry::toJson() const
{
    json::Json object;
    object.setString(m_name, "/name");
    object.setString(m_namespaceId, "/namespace");
    // An empty optional leaves its key out instead of writing a null, and fromJson reads the
    // absent key back as empty.
    if (m_description)
    {
        object.setString(*m_description, "/description");
    }
    if (m_lifetime)
    {
        object.setInt64(static_cast<std::int64_t>(*m_lifetime), "/lifetime");
    }
    if (m_lastUse)
    {
        object.setInt64(static_cast<std::int64_t>(*m_lastUse), "/lastUse");
    }
    if (m_priority)
    {
        object.setInt64(static_cast<std::int64_t>(*m_priority), "/priority");
    }
    return object;
}

test::EntryPost StoredEntry::toTestEntryPost() const
{
    if (!m_lifetime)
    {
        throw std::runtime_error("Cannot load the entry: lifetime is missing");
    }
    // The last use is not part of the post; a caller restoring a session reads it through
    // lastUse().
    return test::EntryPost {m_name, cm::store::NamespaceId(m_namespaceId), m_description, *m_lifetime};
}

prod::EntryPost StoredEntry::toProdEntryPost() const
{
    if (!m_priority)
    {
        throw std::runtime_error("Cannot load the entry: priority is missing");
    }
    return prod::EntryPost {m_name, cm::store::NamespaceId(m_namespaceId), *m_priority, m_description};
}

std::vector<StoredEntry> readTableDocument(const json::Json& document, std::vector<std::string>& skipped)
{
    auto elements = document.getArray();
    if (!elements)
    {
        throw std::runtime_error("Cannot get routes table from store. Invalid table format");
    }
    std::vector<StoredEntry> entries;
    entries.reserve(elements->size());
    for (std::size_t i = 0; i < elements->size(); ++i)
    {
        // The try sits inside the loop, so one bad element costs only itself and the rest are
        // still read.
        try
        {
            entries.push_back(StoredEntry::fromJson((*elements)[i]));
        }
        catch (const std::exception& e)
        {
            // Positions count from zero in the document, not in the result: if the second of three
            // elements has no name, the text starts with "entry 1:" and two entries are returned.
            // Earlier contents of the list are kept.
            skipped.push_back(fmt::format("entry {}: {}", i, e.what()));
        }
    }
    return entries;
}

namespace
{
template<typename Entries, typename Convert>
json::Json writeTable(const Entries& entries, Convert convert)
{
    json::Json table;
    // Set before the loop so that an empty list also gives an array, the only root
    // readTableDocument accepts.
    table.setArray();
    for (const auto& entry : entries)
    {
        table.appendJson(convert(entry).toJson());
    }
    return table;
}
} // namespace

json::Json writeTestTable(const std::list<test::Entry>& entries)
{
    return writeTable(entries, StoredEntry::fromTestEntry);
}

json::Json writeProdTable(const std::list<prod::Entry>& entries)
{
    return writeTable(entries, StoredEntry::fromProdEntry);
}
} // namespace router
