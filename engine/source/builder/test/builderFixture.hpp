// Every service of a real builder in temporary directories, for the builder tests.
#pragma once
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <builder/allowedFields.hpp>
#include <builder/builder.hpp>
#include <defs/definitions.hpp>
#include <iockvdb/ensureIocDatabases.hpp>
#include <iockvdb/kvdbManager.hpp>
#include <kiconnector/kindexerConnector.hpp>
#include <kvdbstore/kvdbManager.hpp>
#include <scheduler/scheduler.hpp>
#include <schemf/schema.hpp>
#include <streamlog/logManager.hpp>
#include <testutils/memoryStore.hpp>
#include <testutils/tempDir.hpp>

#include "contentFixture.hpp"
#include "fixture.hpp"
#include "fakeIndexer.hpp"
#include "geoFixture.hpp"
#include "stages.hpp"

constexpr const char* GEO_CONFIG = R"({"source.ip": {"geo_field": "source.geo", "as_field": "source.as"}})";
// Only hash_md5 names a source field. The other types are present with empty lists, and they are
// still registered as enrichments.
constexpr const char* IOC_CONFIG = R"({"connection": {"sources": []}, "url_full": {"sources": []},
    "url_domain": {"sources": []}, "hash_md5": {"sources": ["file.md5"]}, "hash_sha1": {"sources": []},
    "hash_sha256": {"sources": []}})";

// Every service of a builder, real and in temporary directories: content
// store, stream log channels, the connector to a fake indexer, geolocation
// databases on generated files and the IOC databases.
struct BuilderServices
{
    // The body runs once the members exist. It starts the scheduler, prepares the databases and
    // documents, and then gathers the services in deps, which the tests pass to a builder or to
    // the registration functions.
    BuilderServices()
    {
        processMetrics();
        std::filesystem::create_directories(channels());
        scheduler->start();
        ioc::kvdb::ensureIocDatabases(iocManager, "");
        // The enrichment registration reads its settings from these documents. Without the geo
        // one, constructing a builder fails.
        documents->upsertDoc(base::Name("enrichment/geo/0"), json::Json(GEO_CONFIG));
        documents->upsertDoc(base::Name("enrichment/ioc/0"), json::Json(IOC_CONFIG));

        deps.logpar = fixtureLogpar(schema);
        deps.kvdbManager = kvdbManager;
        deps.iocManager = iocManager;
        deps.geoManager = geo.manager;
        deps.logManager = logManager;
        deps.rotationConfig.basePath = channels();
        // Gives file names that begin like "alerts-20250131". channelLines() depends on this form
        // to find the files of a channel.
        deps.rotationConfig.pattern = "${name}-${YYYY}${MM}${DD}";
        deps.rotationConfig.shouldCompress = false;
        deps.rotationConfig.bufferSize = 8192;
        deps.indexerConnector = connector;
    }

    // The connector is stopped while the fake indexer still exists, and the log manager before the
    // scheduler it was given.
    ~BuilderServices()
    {
        connector->shutdown();
        logManager->requestShutdown();
        scheduler->stop();
    }

    // Each call makes a new builder over the same store, schema and services, so several builders
    // in one test see the same content.
    std::shared_ptr<builder::Builder> makeBuilder() const
    {
        return std::make_shared<builder::Builder>(content.store, schema, std::make_shared<defs::DefinitionsBuilder>(),
                                                  std::make_shared<builder::AllowedFields>(), deps, documents);
    }

    std::filesystem::path channels() const { return dir.path() / "channels"; }

    // The lines written to the channel's files.
    std::vector<std::string> channelLines(const std::string& channel) const
    {
        std::vector<std::string> lines;
        // Iterating over a missing directory would throw, so this case returns no lines instead.
        if (!std::filesystem::exists(channels()))
        {
            return lines;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(channels()))
        {
            // The "-2" is the dash and the first digit of the year, so "web" does not pick up the
            // files of a channel named "web-other". Links are skipped, because a link to a file in
            // this tree would count its lines twice.
            if (entry.is_regular_file() && !entry.is_symlink() && entry.path().filename().string().starts_with(channel + "-2"))
            {
                std::ifstream file(entry.path());
                for (std::string line; std::getline(file, line);)
                {
                    lines.push_back(line);
                }
            }
        }
        return lines;
    }

    // Declared first and so destroyed last: the services that keep files below it are gone before
    // the directory is.
    testutils::TempDir dir;
    ContentFixture content {"policy_ns"};
    std::shared_ptr<schemf::Schema> schema = fixtureSchema("policySchema.json");
    // Has to come before connector, whose initializer asks it for its URL. In the same way
    // scheduler has to come before logManager.
    fakeindexer::FakeIndexer fake;
    std::shared_ptr<kiconnector::KIndexerConnector> connector = std::make_shared<kiconnector::KIndexerConnector>(
        nlohmann::json {{"hosts", {fake.url()}}, {"flush_interval_seconds", 0}, {"request_timeout_seconds", 5}}.dump(),
        100);
    std::shared_ptr<scheduler::Scheduler> scheduler = std::make_shared<scheduler::Scheduler>(1);
    std::shared_ptr<streamlog::LogManager> logManager = std::make_shared<streamlog::LogManager>(nullptr, scheduler);
    std::shared_ptr<kvdbstore::KVDBManager> kvdbManager = std::make_shared<kvdbstore::KVDBManager>();
    std::shared_ptr<testutils::MemoryStore> documents = std::make_shared<testutils::MemoryStore>();
    std::shared_ptr<ioc::kvdb::KVDBManager> iocManager =
        std::make_shared<ioc::kvdb::KVDBManager>(dir.path() / "ioc", std::make_shared<testutils::MemoryStore>());
    geotest::GeoDatabases geo;
    builder::BuilderDeps deps;
};
