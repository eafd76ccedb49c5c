// KVDBs of a namespace read through a counting real manager, for the KVDB helper tests.
#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <base/expression.hpp>
#include <cmstore/cmstore.hpp>
#include <kvdbstore/kvdbManager.hpp>
#include <testutils/tempDir.hpp>

#include "builders/helpers/registration.hpp"
#include "builders/stage/check.hpp"
#include "builders/stage/map.hpp"
#include "helperFixture.hpp"

namespace kvdbtest
{
using namespace builder::builders;

// Counts what reaches the real manager.
class CountingManager : public kvdbstore::IKVDBManager
{
public:
    std::shared_ptr<kvdbstore::IKVDBHandler> getKVDBHandler(const cm::store::ICMStoreNSReader& ns,
                                                            const std::string& dbName) override
    {
        ++calls;
        return m_real.getKVDBHandler(ns, dbName);
    }

    std::atomic<int> calls {0};

private:
    kvdbstore::KVDBManager m_real;
};

// What one built entry did to one event.
struct Outcome
{
    bool success {false};
    std::string event;
    std::string trace;
    // The operation name, the first part of every trace.
    std::string name;
};

// KVDBs of a content-store namespace in a temporary directory, read through a
// real KVDB manager; helpers are built from stage entries as assets write them.
class KvdbFixture
{
public:
    KvdbFixture()
    {
        std::filesystem::create_directories(m_dir.path() / "outputs");
        std::filesystem::create_directories(m_dir.path() / "ruleset");
        m_store = std::make_unique<cm::store::CMStore>((m_dir.path() / "ruleset").string(),
                                                        (m_dir.path() / "outputs").string());
        m_ns = m_store->createNamespace(cm::store::NamespaceId("ns_kvdb"));
        registerLookupHelpers(*m_registry, manager, nullptr);
    }

    void addKvdb(const std::string& name, const char* content)
    {
        json::Json document;
        document.setString(name, "/metadata/title");
        document.setBool(true, "/enabled");
        document.set("/content", json::Json(content));
        m_ns->createResource(name, cm::store::ResourceType::KVDB, document);
    }

    // The build context of a decoder (or the given asset) in the namespace.
    std::shared_ptr<BuildCtx> context(bool trace = true, const char* assetName = "decoder/test/0") const
    {
        helpertest::HelperFixture fixture(trace);
        fixture.ctx->setRegistry(m_registry);
        fixture.ctx->setStoreNSReader(m_store->getNSReader(cm::store::NamespaceId("ns_kvdb")));
        fixture.ctx->context().assetName = assetName;
        return fixture.ctx;
    }

    // Runs the first operation of a built stage on the event.
    static Outcome runFirst(const base::FormulaPtr& stage, const char* event)
    {
        const auto& term = stage->getPtr<base::Operation>()->getOperands().at(0);
        auto result = term->getPtr<TransformTerm>()->getFn()(std::make_shared<json::Json>(event));
        return {result.success(), result.payload()->str(), result.trace().value_or("<none>"), term->getName()};
    }

    // One map entry ({"target": "helper(args)"}) on one event.
    Outcome map(const std::string& entry, const char* event, bool trace = true,
                const char* assetName = "decoder/test/0") const
    {
        return runFirst(mapStageBuilder(json::Json(("[" + entry + "]").c_str()), context(trace, assetName)), event);
    }

    // One check entry on one event.
    Outcome check(const std::string& entry, const char* event, bool trace = true) const
    {
        return runFirst(checkStageBuilder(json::Json(("[" + entry + "]").c_str()), context(trace)), event);
    }

    std::shared_ptr<CountingManager> manager = std::make_shared<CountingManager>();

private:
    testutils::TempDir m_dir;
    std::unique_ptr<cm::store::CMStore> m_store;
    std::shared_ptr<cm::store::ICMstoreNS> m_ns;
    std::shared_ptr<builder::RegistryType> m_registry = std::make_shared<builder::RegistryType>();
};

// The trace with "{}" standing for the operation name.
inline std::string named(const std::string& pattern, const std::string& name)
{
    auto text = pattern;
    if (const auto at = text.find("{}"); at != std::string::npos)
    {
        text.replace(at, 2, name);
    }
    return text;
}
} // namespace kvdbtest
