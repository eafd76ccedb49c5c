// A content store with one namespace in a temporary directory, for the builder tests.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <cmstore/cmstore.hpp>
#include <cmstore/dataType/policy.hpp>
#include <fastmetrics/manager.hpp>
#include <fastmetrics/singletonRegistry.hpp>
#include <testutils/tempDir.hpp>

// The process-wide metrics manager, registered on first use.
inline fastmetrics::IManager& processMetrics()
{
    static const bool registered = []
    {
        base::PtrSingleton<fastmetrics::IManager, fastmetrics::Manager>::registerInstance();
        return true;
    }();
    (void)registered;
    return *base::SingletonManagerRegistry::instance<fastmetrics::IManager>();
}

// A content store in a temporary directory with one namespace; resources are
// stored under the ids their documents carry.
class ContentFixture
{
    testutils::TempDir m_dir;

public:
    explicit ContentFixture(const char* ns = "ns_test")
        : m_id(ns)
    {
        std::filesystem::create_directories(outputs() / "default");
        std::filesystem::create_directories(m_dir.path() / "ruleset");
        store = std::make_shared<cm::store::CMStore>((m_dir.path() / "ruleset").string(), outputs().string());
        namespaceStore = store->createNamespace(m_id);
    }

    // Adds the document; its "name" (decoders, filters, outputs) or
    // "metadata.title" (integrations, KVDBs) names the resource.
    void add(cm::store::ResourceType type, const char* document)
    {
        const json::Json content(document);
        const auto name = content.getString("/name").value_or(content.getString("/metadata/title").value_or(""));
        namespaceStore->createResource(name, type, content);
    }

    void decoder(const char* document) { add(cm::store::ResourceType::DECODER, document); }
    void filter(const char* document) { add(cm::store::ResourceType::FILTER, document); }
    void output(const char* document) { add(cm::store::ResourceType::OUTPUT, document); }
    void integration(const char* document) { add(cm::store::ResourceType::INTEGRATION, document); }
    void kvdb(const char* document) { add(cm::store::ResourceType::KVDB, document); }

    void policy(const char* document)
    {
        namespaceStore->upsertPolicy(cm::store::dataType::Policy::fromJson(json::Json(document)));
    }

    // An output file of an outputs set (a space's, or "default").
    void spaceOutput(const std::string& set, const std::string& file, const std::string& yaml)
    {
        std::filesystem::create_directories(outputs() / set);
        std::ofstream(outputs() / set / file) << yaml;
    }

    std::shared_ptr<cm::store::ICMStoreNSReader> reader() const { return store->getNSReader(m_id); }
    const cm::store::NamespaceId& id() const { return m_id; }

    std::shared_ptr<cm::store::CMStore> store;
    std::shared_ptr<cm::store::ICMstoreNS> namespaceStore;

private:
    std::filesystem::path outputs() const { return m_dir.path() / "outputs"; }

    cm::store::NamespaceId m_id;
};
