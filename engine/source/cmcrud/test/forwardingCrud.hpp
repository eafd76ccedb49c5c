// A content service that forwards to another, for tests that watch a few operations.
#pragma once
#include <memory>
#include <utility>

#include <cmcrud/icrudService.hpp>

namespace cmtest
{
// Hands every operation to another content service; tests override the few
// they watch or change.
class ForwardingCrud : public cm::crud::ICrudService
{
public:
    // The inner service must not be null: every operation below calls it without a check.
    // Ownership is shared, so a test can keep its own pointer and look at the inner service
    // directly.
    explicit ForwardingCrud(std::shared_ptr<cm::crud::ICrudService> inner)
        : m_inner(std::move(inner))
    {
    }

    // An override sees the calls made on this object. When the inner service calls one of its own
    // operations, that call does not come back through here.
    std::vector<cm::store::NamespaceId> listNamespaces() const override { return m_inner->listNamespaces(); }
    void createNamespace(const cm::store::NamespaceId& id) override { m_inner->createNamespace(id); }
    bool existsNamespace(const cm::store::NamespaceId& id) const override { return m_inner->existsNamespace(id); }
    void deleteNamespace(const cm::store::NamespaceId& id) override { m_inner->deleteNamespace(id); }
    // Two overloads share this name. A class that overrides just one hides the other for calls
    // through its own type; calls through ICrudService still find both. The text and origin are
    // views, so the caller's strings must last until the call returns.
    cm::crud::Imported importNamespace(const cm::store::NamespaceId& id,
                                       std::string_view document,
                                       bool force,
                                       std::string_view originSpace) override
    {
        return m_inner->importNamespace(id, document, force, originSpace);
    }
    void importNamespace(const cm::store::NamespaceId& id,
                         const std::vector<json::Json>& kvdbs,
                         const std::vector<json::Json>& decoders,
                         const std::vector<json::Json>& filters,
                         const std::vector<json::Json>& integrations,
                         const json::Json& policy,
                         bool skipValidation) override
    {
        m_inner->importNamespace(id, kvdbs, decoders, filters, integrations, policy, skipValidation);
    }
    void upsertPolicy(const cm::store::NamespaceId& id, const json::Json& policy) override
    {
        m_inner->upsertPolicy(id, policy);
    }
    void deletePolicy(const cm::store::NamespaceId& id) override { m_inner->deletePolicy(id); }
    std::vector<std::pair<std::string, std::string>> listResources(const cm::store::NamespaceId& id,
                                                                   cm::store::ResourceType type) const override
    {
        return m_inner->listResources(id, type);
    }
    json::Json getResourceByUUID(const cm::store::NamespaceId& id, const std::string& uuid) const override
    {
        return m_inner->getResourceByUUID(id, uuid);
    }
    // The inner service's warnings are handed back, so an override that still forwards should
    // return them too.
    cm::crud::Warnings upsertResource(const cm::store::NamespaceId& id,
                                      cm::store::ResourceType type,
                                      const json::Json& document) override
    {
        return m_inner->upsertResource(id, type, document);
    }
    void deleteResourceByUUID(const cm::store::NamespaceId& id, const std::string& uuid) override
    {
        m_inner->deleteResourceByUUID(id, uuid);
    }
    // Const, so an override that counts or records calls needs a mutable member for it.
    cm::crud::Warnings validateResource(cm::store::ResourceType type, const json::Json& document) const override
    {
        return m_inner->validateResource(type, document);
    }

private:
    // Private, so a derived test class forwards by calling the ForwardingCrud version of the
    // operation.
    std::shared_ptr<cm::crud::ICrudService> m_inner;
};
} // namespace cmtest
