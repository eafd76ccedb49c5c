// The engine's real builder over a content store, for the content and API tests.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include <builder/allowedFields.hpp>
#include <builder/builder.hpp>
#include <defs/definitions.hpp>
#include <geo/downloader.hpp>
#include <geo/manager.hpp>
#include <iockvdb/ensureIocDatabases.hpp>
#include <iockvdb/kvdbManager.hpp>
#include <kvdbstore/kvdbManager.hpp>
#include <logpar/logpar.hpp>
#include <logpar/registerParsers.hpp>
#include <scheduler/scheduler.hpp>
#include <streamlog/logManager.hpp>
#include <testutils/memoryStore.hpp>
#include <testutils/tempDir.hpp>

#include "shippedSchema.hpp"

// Users put schemf/test on their include path, define KELTO_SCHEMA_FILE (the
// shipped schema) and link builder, geo, iockvdb, kvdbstore, logpar,
// scheduler and streamlog.
namespace cmtest
{
// The engine's builder over a content store, with the shipped schema, every
// field parser and empty enrichment databases in a temporary directory.
class RealBuilder
{
public:
    RealBuilder()
    {
        // The enrichments read their settings when they are registered.
        m_documents->upsertDoc(base::Name("enrichment/geo/0"), json::Json("{}"));
        m_documents->upsertDoc(base::Name("enrichment/ioc/0"),
                               json::Json(R"({"connection": {"sources": []}, "url_full": {"sources": []},
                                   "url_domain": {"sources": []}, "hash_md5": {"sources": []},
                                   "hash_sha1": {"sources": []}, "hash_sha256": {"sources": []}})"));
        auto logpar = std::make_shared<hlp::logpar::Logpar>(
            json::Json(R"({"name": "schema/kelto-logpar-overrides/0", "fields": {}})"), schema);
        hlp::logpar::registerParsers(*logpar);
        m_deps.logpar = logpar;
        m_deps.kvdbManager = std::make_shared<kvdbstore::KVDBManager>();
        auto iocManager = std::make_shared<ioc::kvdb::KVDBManager>(m_dir.path() / "ioc", m_documents);
        ioc::kvdb::ensureIocDatabases(iocManager, "");
        m_deps.iocManager = iocManager;
        m_deps.geoManager = m_geo;
        m_deps.logManager = m_logs;
        m_deps.rotationConfig.basePath = m_dir.path() / "channels";
    }

    ~RealBuilder()
    {
        m_logs->requestShutdown();
        m_geo->requestShutdown();
    }

    RealBuilder(const RealBuilder&) = delete;
    RealBuilder& operator=(const RealBuilder&) = delete;

    std::shared_ptr<builder::Builder> make(const std::shared_ptr<cm::store::ICMStore>& content) const
    {
        return std::make_shared<builder::Builder>(content,
                                                  schema,
                                                  std::make_shared<defs::DefinitionsBuilder>(),
                                                  std::make_shared<builder::AllowedFields>(),
                                                  m_deps,
                                                  m_documents);
    }

    std::shared_ptr<schemf::Schema> schema = schemftest::shippedSchema();

private:
    testutils::TempDir m_dir {"kelto-builder"};
    std::shared_ptr<testutils::MemoryStore> m_documents = std::make_shared<testutils::MemoryStore>();
    std::shared_ptr<geo::Manager> m_geo =
        std::make_shared<geo::Manager>(std::make_shared<testutils::MemoryStore>(), std::make_shared<geo::Downloader>(1000));
    std::shared_ptr<scheduler::Scheduler> m_scheduler = std::make_shared<scheduler::Scheduler>(1);
    std::shared_ptr<streamlog::LogManager> m_logs = std::make_shared<streamlog::LogManager>(nullptr, m_scheduler);
    builder::BuilderDeps m_deps;
};
} // namespace cmtest
