// The back end interface of the engine's document store.
#pragma once
#include <optional>
#include <variant>
#include <vector>

#include <base/error.hpp>
#include <base/json.hpp>
#include <base/name.hpp>

namespace store
{
// Back end of the document store; the same operations as store::IStore.
class IDriver
{
public:
    virtual ~IDriver() = default;

    virtual std::optional<base::Error> createDoc(const base::Name& name, const json::Json& content) = 0;
    virtual std::variant<json::Json, base::Error> readDoc(const base::Name& name) const = 0;
    virtual std::optional<base::Error> updateDoc(const base::Name& name, const json::Json& content) = 0;
    virtual std::optional<base::Error> upsertDoc(const base::Name& name, const json::Json& content) = 0;
    virtual std::optional<base::Error> deleteDoc(const base::Name& name) = 0;
    virtual std::variant<std::vector<base::Name>, base::Error> readCol(const base::Name& name) const = 0;
    virtual bool exists(const base::Name& name) const = 0;
};
} // namespace store
