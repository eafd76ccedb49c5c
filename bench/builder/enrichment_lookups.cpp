// One event through the lookup stages and helpers as a policy runs them: the
// geo stage on a known and an unknown address, an IOC stage with three
// sources, and kvdb_lookup with a literal and a reference key.
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <base/name.hpp>
#include <builder/allowedFields.hpp>
#include <cmstore/cmstore.hpp>
#include <geo/downloader.hpp>
#include <geo/manager.hpp>
#include <iockvdb/ensureIocDatabases.hpp>
#include <iockvdb/kvdbManager.hpp>
#include <kvdbstore/kvdbManager.hpp>
#include <schemf/schema.hpp>
#include <testutils/memoryStore.hpp>
#include <testutils/mmdb.hpp>
#include <testutils/tempDir.hpp>

#include "builders/buildCtx.hpp"
#include "builders/enrichment/enrichment.hpp"
#include "builders/helpers/kvdb.hpp"

namespace
{
namespace fs = std::filesystem;
using namespace builder::builders;
using EventPtr = std::shared_ptr<json::Json>;

// One directory for the whole process, made on first use; the geo files, the IOC databases and the
// store's folders sit side by side in it under different names.
testutils::TempDir& benchDir()
{
    static testutils::TempDir dir("kelto-bench");
    return dir;
}

// Runs the terms of a chain in order on the event.
EventPtr runChain(const base::FormulaPtr& chain, EventPtr event)
{
    for (const auto& term : chain->getPtr<base::Operation>()->getOperands())
    {
        // Takes the event out of the result without looking at whether the term succeeded, so a
        // failed lookup doesn't end the chain and the later terms still run.
        event = term->getPtr<TransformTerm>()->getFn()(std::move(event)).popPayload();
    }
    return event;
}

std::shared_ptr<geo::Manager> geoManager()
{
    // Built on the first call and shared by both geo benchmarks, so the database files are written
    // once.
    static std::shared_ptr<geo::Manager> manager = []
    {
        json::Json record;
        for (const char* kind : {"city", "asn"})
        {
            // Each kind gets a file and its own branch of the single record: "city" gives
            // city.mmdb, described under /city/path, /city/hash and /city/generated_at.
            const auto path = benchDir().path() / (std::string(kind) + ".mmdb");
            testutils::writeMmdb(kind, path);
            record.setString(path.string(), std::string("/") + kind + "/path");
            record.setString("bench", std::string("/") + kind + "/hash");
            record.setInt64(1, std::string("/") + kind + "/generated_at");
        }
        auto store = std::make_shared<testutils::MemoryStore>();
        // The manager learns of the files only through this record, so it is stored before the
        // manager is created.
        store->upsertDoc(base::Name("geo/mmdb/0"), record);
        return std::make_shared<geo::Manager>(store, std::make_shared<geo::Downloader>(0));
    }();
    return manager;
}

void geoStage(benchmark::State& state, const char* ip)
{
    // The first call returns a builder and the second, with false, runs it; the chain of terms is
    // the first member of what comes back. All of this is outside the timed loop.
    const auto stage = enrichment::getGeoEnrichmentBuilder(
        geoManager(), json::Json(R"({"source.ip": {"geo_field": "source.geo", "as_field": "source.as"}})"))(false);
    auto event = std::make_shared<json::Json>(json::Json(R"({"source": {"ip": ""}})"));
    event->setString(ip, "/source/ip");
    for (auto _ : state)
    {
        // The event is passed on from one iteration to the next, so after the first pass a known
        // address is looked up on an event that already carries the results.
        event = runChain(stage.first, std::move(event));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GeoStageKnownAddress(benchmark::State& state)
{
    geoStage(state, "89.160.20.5");
}

void BM_GeoStageUnknownAddress(benchmark::State& state)
{
    geoStage(state, "10.0.0.1");
}

// One of the three sources matches; each iteration starts from a copy of the
// event, since matches append to it.
void BM_IocStageThreeSources(benchmark::State& state)
{
    auto manager = std::make_shared<ioc::kvdb::KVDBManager>(benchDir().path() / "ioc",
                                                            std::make_shared<testutils::MemoryStore>());
    // Runs before put() so that the database named there exists when the entry is added.
    ioc::kvdb::ensureIocDatabases(manager, "");
    // The key is in lower case while the event below holds AA11, so the match depends on the stage
    // bridging the difference in case.
    manager->put("ioc_hashes_sha256", "aa11", R"({"name": "bad file", "confidence": 90})");
    // The configuration lists six indicator types, but the last argument picks hash_sha256, the
    // one with sources here.
    const auto stage = enrichment::getIocEnrichmentBuilder(manager,
                                                           json::Json(R"({
        "connection": {"sources": []}, "url_full": {"sources": []}, "url_domain": {"sources": []},
        "hash_md5": {"sources": []}, "hash_sha1": {"sources": []},
        "hash_sha256": {"sources": ["file.hash.sha256", "process.hash.sha256", "dll.hash.sha256"]}})"),
                                                           "hash_sha256")(false);
    // Covers three outcomes in one pass: the file hash is in the database, the process hash isn't,
    // and the dll field is missing from the event.
    const json::Json original(R"({"file": {"hash": {"sha256": "AA11"}}, "process": {"hash": {"sha256": "bb22"}}})");
    for (auto _ : state)
    {
        // The copy is made inside the loop, so its cost is part of the result.
        benchmark::DoNotOptimize(runChain(stage.first, std::make_shared<json::Json>(original)));
    }
    state.SetItemsProcessed(state.iterations());
}

// Returns a ready lookup operation that maps to _host. The store and the manager are static and
// shared by both kvdb benchmarks, while the build context is new for each call.
TransformOp kvdbLookup(const OpArgs& args)
{
    static std::unique_ptr<cm::store::CMStore> store;
    static auto manager = std::make_shared<kvdbstore::KVDBManager>();
    // The guard fills the store only once; a later call finds the namespace and its "hosts"
    // resource in place.
    if (!store)
    {
        // Both folders are made before the store is given their paths.
        fs::create_directories(benchDir().path() / "ruleset");
        fs::create_directories(benchDir().path() / "outputs");
        store = std::make_unique<cm::store::CMStore>((benchDir().path() / "ruleset").string(),
                                                      (benchDir().path() / "outputs").string());
        auto ns = store->createNamespace(cm::store::NamespaceId("bench"));
        ns->createResource("hosts",
                           cm::store::ResourceType::KVDB,
                           json::Json(R"({"metadata": {"title": "hosts"}, "enabled": true,
                                "content": {"web01": {"owner": "ops", "tier": 1}, "db01": {"owner": "dba", "tier": 0}}})"));
    }
    auto ctx = std::make_shared<BuildCtx>(false);
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(json::Json(R"({"name": "schema/engine-schema/0", "fields": {}})"));
    ctx->setValidator(schema);
    ctx->setAllowedFields(std::make_shared<builder::AllowedFields>());
    // The reader is how the operation gets at the "hosts" content, so it must be set on the
    // context before the builder runs at the end.
    ctx->setStoreNSReader(store->getNSReader(cm::store::NamespaceId("bench")));
    ctx->context().assetName = "decoder/bench/0";
    ctx->context().opName = "_host: kvdb_lookup";
    return getOpBuilderKVDBGet(manager)(Reference("_host"), args, ctx);
}

void kvdbGet(benchmark::State& state, const OpArgs& args)
{
    // The operation is built once, outside the loop, so the timing covers lookups and not the
    // reading of the resource definition.
    const auto op = kvdbLookup(args);
    // host.name holds web01, the same key the literal variant passes, so both variants fetch the
    // same entry and differ only in how the key is obtained.
    auto event = std::make_shared<json::Json>(R"({"host": {"name": "web01"}})");
    for (auto _ : state)
    {
        event = op(std::move(event)).popPayload();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_KvdbLookupLiteralKey(benchmark::State& state)
{
    kvdbGet(state, {std::make_shared<Value>("hosts"), std::make_shared<Value>("web01")});
}

void BM_KvdbLookupReferenceKey(benchmark::State& state)
{
    // A Reference is resolved against the event on each run, whereas the Value used above is fixed
    // when the operation is built.
    kvdbGet(state, {std::make_shared<Value>("hosts"), std::make_shared<Reference>("host.name")});
}

BENCHMARK(BM_GeoStageKnownAddress);
BENCHMARK(BM_GeoStageUnknownAddress);
BENCHMARK(BM_IocStageThreeSources);
BENCHMARK(BM_KvdbLookupLiteralKey);
BENCHMARK(BM_KvdbLookupReferenceKey);
} // namespace

BENCHMARK_MAIN();
