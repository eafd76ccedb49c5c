// The content handlers' test kit: a recording CRUD service over a temporary store,
// the engine's builder as validator, and a sample import document.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <cmcrud/crudService.hpp>
#include <cmstore/cmstore.hpp>
#include <testutils/apiServer.hpp>
#include <testutils/tempDir.hpp>

#include "forwardingCrud.hpp"
#include "realBuilder.hpp"

namespace apitest
{
// The real service, keeping what the last import and upserts received.
class RecordingCrud : public cmtest::ForwardingCrud
{
public:
    using ForwardingCrud::ForwardingCrud;

    struct Import
    {
        std::string id;
        std::string document;
        bool force;
        std::string originSpace;
    };

    cm::crud::Imported importNamespace(const cm::store::NamespaceId& id,
                                       std::string_view document,
                                       bool force,
                                       std::string_view originSpace) override
    {
        {
            std::lock_guard lock(m_mutex);
            lastImport = Import {id.toStr(), std::string(document), force, std::string(originSpace)};
        }
        return ForwardingCrud::importNamespace(id, document, force, originSpace);
    }
    void upsertPolicy(const cm::store::NamespaceId& id, const json::Json& policy) override
    {
        {
            std::lock_guard lock(m_mutex);
            lastDocument = policy;
        }
        ForwardingCrud::upsertPolicy(id, policy);
    }
    cm::crud::Warnings upsertResource(const cm::store::NamespaceId& id,
                                      cm::store::ResourceType type,
                                      const json::Json& document) override
    {
        {
            std::lock_guard lock(m_mutex);
            lastDocument = document;
        }
        return ForwardingCrud::upsertResource(id, type, document);
    }

    std::optional<Import> lastImport;
    std::optional<json::Json> lastDocument;

private:
    std::mutex m_mutex;
};

// A content store in a temporary directory, the engine's builder as its
// validator, the CRUD service over both, and a server for the handlers.
struct ContentServices
{
    ContentServices()
    {
        std::filesystem::create_directories(dir.path() / "content");
        std::filesystem::create_directories(dir.path() / "outputs");
        store = std::make_shared<cm::store::CMStore>((dir.path() / "content").string(),
                                                     (dir.path() / "outputs").string());
        validator = builders.make(store);
        crud = std::make_shared<RecordingCrud>(std::make_shared<cm::crud::CrudService>(store, validator));
    }

    testutils::TempDir dir {"kelto-content-api"};
    cmtest::RealBuilder builders;
    std::shared_ptr<cm::store::CMStore> store;
    std::shared_ptr<builder::Builder> validator;
    std::shared_ptr<RecordingCrud> crud;
};

inline nlohmann::json failure(const std::string& text)
{
    return {{"status", "ERROR"}, {"error", text}};
}
inline const nlohmann::json OK = {{"status", "OK"}};

// A decoder, an integration using it and an enabled policy over both, as one import text.
inline std::string importDocument(bool enabled = true, bool withIntegration = true)
{
    const std::string decoder =
        R"({"id":"d-root","name":"decoder/root/0","enabled":true,"normalize":[{"map":[{"host.name":"web"},{"_tmp":"x"}]}]})";
    const std::string integration =
        R"({"id":"i-web","metadata":{"title":"web"},"category":"security","enabled":true,"decoders":["d-root"],"kvdbs":[]})";
    return std::string(R"({"policy":{"metadata":{"title":"p"},"enabled":)") + (enabled ? "true" : "false")
           + R"(,"root_decoder":"d-root","integrations":[)" + (withIntegration ? R"("i-web")" : "")
           + R"(],"filters":[],"enrichments":[],"index_unclassified_events":false,"index_discarded_events":false},)"
           + R"("resources":{"decoders":[)" + decoder + R"(],"integrations":[)" + (withIntegration ? integration : "")
           + "]}}";
}
} // namespace apitest
