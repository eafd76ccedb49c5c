/*
 * Stands in for the content service in tests by handing namespace calls straight to the store it
 * shares with its creator. An import creates the namespace, stores the policy and records how many
 * documents of each kind came in, so a test can check them afterwards through the public members.
 * Every other operation throws std::logic_error, which makes an unexpected call show up at once.
 */
#pragma once
#include <memory>
#include <stdexcept>

#include <cmcrud/icrudService.hpp>
#include <cmstore/icmstore.hpp>

namespace cmtest
{
// The content service as the synchroniser uses it, over a real content store:
// a document import keeps the policy and the resource counts, nothing is validated.
class StoreBackedCrud : public cm::crud::ICrudService
{
public:
    explicit StoreBackedCrud(std::shared_ptr<cm::store::ICMStore> store)
        : m_store(std::move(store))
    {
    }

    std::vector<cm::store::NamespaceId> listNamespaces() const override { return m_store->getNamespaces(); }
    void createNamespace(const cm::store::NamespaceId& id) override { m_store->createNamespace(id); }
    bool existsNamespace(const cm::store::NamespaceId& id) const override { return m_store->existsNamespace(id); }
    void deleteNamespace(const cm::store::NamespaceId& id) override
    {
        try
        {
            m_store->deleteNamespace(id);
        }
        catch (const std::exception& e)
        {
            // Adds the namespace to the store's reason. Callers get a std::runtime_error whatever
            // type the store threw.
            throw std::runtime_error("Failed to delete namespace '" + id.toStr() + "': " + e.what());
        }
    }

    cm::store::dataType::Policy importNamespace(const cm::store::NamespaceId&, std::string_view, bool,
                                                std::string_view) override
    {
        throw std::logic_error("not used by the synchroniser");
    }

    void importNamespace(const cm::store::NamespaceId& id,
                         const std::vector<json::Json>& kvdbs,
                         const std::vector<json::Json>& decoders,
                         const std::vector<json::Json>& filters,
                         const std::vector<json::Json>& integrations,
                         const json::Json& policy,
                         bool skipValidation) override
    {
        // Checked before anything is recorded, so a refused import leaves the counts and the flag
        // of the previous one in place.
        if (m_store->existsNamespace(id))
        {
            throw std::runtime_error("Namespace '" + id.toStr() + "' already exists");
        }
        // Only the sizes are kept; the documents themselves never reach the store. One decoder and
        // one integration give {0, 1, 0, 1}.
        imported = {kvdbs.size(), decoders.size(), filters.size(), integrations.size()};
        // Holds what the caller asked for, turned round: skipValidation true gives false. No check
        // runs in either case.
        validated = !skipValidation;
        m_store->createNamespace(id)->upsertPolicy(cm::store::dataType::Policy::fromJson(policy));
    }

    void upsertPolicy(const cm::store::NamespaceId&, const json::Json&) override { unused(); }
    void deletePolicy(const cm::store::NamespaceId&) override { unused(); }
    std::vector<std::pair<std::string, std::string>> listResources(const cm::store::NamespaceId&,
                                                                   cm::store::ResourceType) const override
    {
        // No return statement is needed, because unused() never comes back.
        unused();
    }
    json::Json getResourceByUUID(const cm::store::NamespaceId&, const std::string&) const override { unused(); }
    void upsertResource(const cm::store::NamespaceId&, cm::store::ResourceType, const json::Json&) override { unused(); }
    void deleteResourceByUUID(const cm::store::NamespaceId&, const std::string&) override { unused(); }
    void validateResource(cm::store::ResourceType, const json::Json&) const override { unused(); }

    // Documents of the last import: key-value databases, decoders, filters, integrations.
    std::vector<std::size_t> imported;
    // Also false before the first import, so it means something only once imported is filled.
    bool validated {false};

private:
    // The noreturn mark lets functions with a result consist of this call alone without a
    // missing-return warning.
    [[noreturn]] static void unused() { throw std::logic_error("not used by the synchroniser"); }

    std::shared_ptr<cm::store::ICMStore> m_store;
};
} // namespace cmtest
