// The engine's document store interface: named JSON documents and collections that hold
// the state of the router, the syncs and the managers.
#pragma once
#include <optional>
#include <variant>
#include <vector>

#include <base/error.hpp>
#include <base/json.hpp>
#include <base/name.hpp>

namespace store
{
// The engine's persisted state: JSON documents named by resource names. A name
// may also denote a collection, the names one level below it.
class IStore
{
public:
    virtual ~IStore() = default;

    // Fails when a document exists under the name.
    virtual std::optional<base::Error> createDoc(const base::Name& name, const json::Json& content) = 0;
    virtual std::variant<json::Json, base::Error> readDoc(const base::Name& name) const = 0;
    // Fails when no document exists under the name.
    virtual std::optional<base::Error> updateDoc(const base::Name& name, const json::Json& content) = 0;
    virtual std::optional<base::Error> upsertDoc(const base::Name& name, const json::Json& content) = 0;
    virtual std::optional<base::Error> deleteDoc(const base::Name& name) = 0;
    virtual std::variant<std::vector<base::Name>, base::Error> readCol(const base::Name& name) const = 0;
    virtual bool exists(const base::Name& name) const = 0;
};
} // namespace store
