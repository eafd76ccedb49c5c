// The document store that forwards every operation to its back end.
#pragma once
#include <memory>

#include <store/idriver.hpp>
#include <store/istore.hpp>

namespace store
{
// Forwards every operation to its driver; keeps no state of its own.
class Store : public IStore
{
public:
    // Throws std::runtime_error "Store driver cannot be null".
    explicit Store(std::shared_ptr<IDriver> driver);

    std::optional<base::Error> createDoc(const base::Name& name, const json::Json& content) override;
    std::variant<json::Json, base::Error> readDoc(const base::Name& name) const override;
    std::optional<base::Error> updateDoc(const base::Name& name, const json::Json& content) override;
    // Composed of the driver's exists, updateDoc and createDoc.
    std::optional<base::Error> upsertDoc(const base::Name& name, const json::Json& content) override;
    std::optional<base::Error> deleteDoc(const base::Name& name) override;
    std::variant<std::vector<base::Name>, base::Error> readCol(const base::Name& name) const override;
    bool exists(const base::Name& name) const override;

private:
    std::shared_ptr<IDriver> m_driver;
};
} // namespace store
