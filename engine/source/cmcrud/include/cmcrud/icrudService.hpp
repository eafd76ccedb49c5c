// The content service interface: the one way content changes outside the content store.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/json.hpp>
#include <cmstore/dataType/policy.hpp>
#include <cmstore/namespaceId.hpp>
#include <cmstore/resourceType.hpp>

namespace cm::crud
{
// Members dropped from the content as written, one text each naming its asset
// and the member it likely meant; the content is kept without them.
using Warnings = std::vector<std::string>;

// A namespace import's result: the policy as stored, and what was dropped.
struct Imported
{
    cm::store::dataType::Policy policy;
    Warnings warnings;
};

// The one way content is created, read, changed, validated and deleted from
// outside the content store. Every failure is a std::runtime_error whose text
// names the operation ("Failed to ...") and ends with the cause.
class ICrudService
{
public:
    virtual ~ICrudService() = default;

    virtual std::vector<cm::store::NamespaceId> listNamespaces() const = 0;
    virtual void createNamespace(const cm::store::NamespaceId& id) = 0;
    virtual bool existsNamespace(const cm::store::NamespaceId& id) const = 0;
    virtual void deleteNamespace(const cm::store::NamespaceId& id) = 0;

    // Fills a new namespace from an import document {"policy", "resources"};
    // validates everything but key-value databases unless force, and removes
    // the namespace again on failure.
    virtual Imported importNamespace(const cm::store::NamespaceId& id,
                                                        std::string_view document,
                                                        bool force,
                                                        std::string_view originSpace) = 0;
    // Fills a new namespace from downloaded documents. Failures propagate
    // unwrapped and the caller removes the half-filled namespace. Dropped
    // members are logged: nobody waits on an answer.
    virtual void importNamespace(const cm::store::NamespaceId& id,
                                 const std::vector<json::Json>& kvdbs,
                                 const std::vector<json::Json>& decoders,
                                 const std::vector<json::Json>& filters,
                                 const std::vector<json::Json>& integrations,
                                 const json::Json& policy,
                                 bool skipValidation) = 0;

    virtual void upsertPolicy(const cm::store::NamespaceId& id, const json::Json& policy) = 0;
    virtual void deletePolicy(const cm::store::NamespaceId& id) = 0;

    // (UUID, name) pairs in the namespace's order.
    virtual std::vector<std::pair<std::string, std::string>> listResources(const cm::store::NamespaceId& id,
                                                                           cm::store::ResourceType type) const = 0;
    virtual json::Json getResourceByUUID(const cm::store::NamespaceId& id, const std::string& uuid) const = 0;
    virtual Warnings upsertResource(const cm::store::NamespaceId& id,
                                    cm::store::ResourceType type,
                                    const json::Json& document) = 0;
    virtual void deleteResourceByUUID(const cm::store::NamespaceId& id, const std::string& uuid) = 0;
    // Checks a document without a namespace; nothing is written.
    virtual Warnings validateResource(cm::store::ResourceType type, const json::Json& document) const = 0;
};
} // namespace cm::crud
