// Tests of the builder's registration: the names in each registry, construction failures,
// and the file output after the log manager stops.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "builderFixture.hpp"
#include "builders/buildCtx.hpp"
#include "builders/stage/fileOutput.hpp"
#include "registration.hpp"

namespace
{
// Makes the comparison independent of the order in which a registry lists its names. Repeated
// names collapse into one.
std::set<std::string> asSet(const std::vector<std::string>& names)
{
    return {names.begin(), names.end()};
}

// Returns the message of the exception, or "constructed" if there was none, so that a construction
// expected to succeed fits into the same table as the failures.
std::string constructionError(const std::function<void()>& construct)
{
    try
    {
        construct();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "constructed";
}

const std::set<std::string> OPERATIONS {
    // Filters.
    "filter", "exists", "not_exists", "is_array", "is_boolean", "is_not_array", "is_not_boolean", "is_not_null",
    "is_not_number", "is_not_object", "is_not_string", "is_null", "is_number", "is_object", "is_string", "has_any_bit",
    "one_of", "in_kvdb", "not_in_kvdb", "array_contains_all", "array_contains_any", "array_contains_none",
    "array_length_eq", "index_unclassified_events", "number_eq", "number_gt", "number_gte", "number_lt", "number_lte",
    "number_ne", "string_eq", "string_gt", "string_gte", "string_lt", "string_lte", "string_ne", "starts_with",
    "contains", "ends_with", "regex_match", "regex_not_match", "is_key_of", "has_only_keys", "in_cidr", "is_public_ip",
    "is_ipv4", "is_ipv6",
    // Maps.
    "map", "to_string", "regex_extract", "regex_extract_all", "sha1", "ip_version", "community_id", "join",
    "decode_hex", "lowercase", "uppercase", "concat", "concat_any", "int_calculate", "float_calculate", "hex_to_int",
    "to_int", "syslog_facility", "syslog_severity", "array_to_object", "array_to_object_changes",
    "iana_protocol_number", "iana_protocol_name", "now_epoch", "date_to_epoch", "epoch_to_date", "now", "to_bool",
    "geoip", "asn",
    // Transforms.
    "delete", "delete_fields_with_value", "merge", "rename", "lookup", "delete_custom_fields", "snake_case_keys",
    "discard_event", "kvdb_lookup", "kvdb_lookup_append", "kvdb_decode_bitmask", "array_append_unique", "array_append",
    "array_append_unique_any", "array_append_any", "split", "replace", "trim", "trim_start", "trim_end",
    "lookup_merge", "kvdb_lookup_merge", "parse_uri", "parse_file", "parse_json", "parse_xml", "parse_csv",
    "parse_dsv", "parse_kv", "parse_bool", "parse_byte", "parse_long", "parse_float", "parse_half_float",
    "parse_double", "parse_unsigned_long", "parse_integer", "parse_short", "parse_binary", "parse_date", "parse_ip",
    "parse_fqdn", "parse_quoted", "parse_between", "parse_alphanumeric"};
} // namespace

TEST(BuilderRegistration, RegistriesHoldExactlyTheirNames)
{
    // Supplies the dependencies and the enrichment documents. The registry below starts empty, so
    // what it holds afterwards comes from the three registration calls.
    BuilderServices services;
    builder::RegistryType registry;
    builder::registerStageBuilders(registry, services.deps);
    builder::registerOpBuilders(registry, services.deps);
    builder::registerEnrichmentBuilders(registry, services.deps, *services.documents);

    EXPECT_EQ(asSet(registry.names<builder::builders::StageBuilder>()),
              (std::set<std::string> {"check", "map", "normalize", "parse", "outputs", "first_of", "file",
                                      "kelto-indexer"}));
    // A name listed twice above would vanish in the set without a sign. The fixed count catches
    // that, and it has to change whenever a name is added or removed.
    EXPECT_EQ(OPERATIONS.size(), 122U);
    EXPECT_EQ(asSet(registry.names<builder::builders::OpEntry>()), OPERATIONS);
    EXPECT_EQ(asSet(registry.names<builder::builders::EnrichmentBuilder>()),
              (std::set<std::string> {"geo", "connection", "url_full", "url_domain", "hash_md5", "hash_sha1",
                                      "hash_sha256"}));
}

TEST(BuilderRegistration, ConstructionFailures)
{
    BuilderServices services;
    const auto defs = std::make_shared<defs::DefinitionsBuilder>();
    const auto allowed = std::make_shared<builder::AllowedFields>();
    // Builds a temporary Builder and drops it at once, since only the outcome matters. Taking the
    // arguments one by one lets a call replace a single one with null.
    const auto make = [&](std::shared_ptr<cm::store::ICMStore> store,
                          std::shared_ptr<schemf::IValidator> schema,
                          std::shared_ptr<defs::IDefinitionsBuilder> definitions,
                          std::shared_ptr<builder::IAllowedFields> allowedFields,
                          const builder::BuilderDeps& deps,
                          std::shared_ptr<store::IStore> documents)
    {
        return constructionError(
            [&] { builder::Builder(store, schema, definitions, allowedFields, deps, documents); });
    };
    const auto& d = services.deps;
    // With four null arguments the store is the one reported, so it is checked before the other
    // three. The calls after this one leave out one argument at a time.
    EXPECT_EQ(make(nullptr, nullptr, nullptr, nullptr, d, services.documents), "CMStore interface is null");
    EXPECT_EQ(make(services.content.store, nullptr, defs, allowed, d, services.documents), "Schema interface is null");
    EXPECT_EQ(make(services.content.store, services.schema, nullptr, allowed, d, services.documents),
              "Definitions builder is null");
    EXPECT_EQ(make(services.content.store, services.schema, defs, nullptr, d, services.documents),
              "Allowed fields is null");

    const struct
    {
        const char* what;
        // Spoils one dependency of a working set. The last row differs from the others: a missing
        // indexer connector is accepted and the builder is constructed.
        std::function<void(builder::BuilderDeps&)> change;
        std::string error;
    } cases[] = {
        {"log manager", [](auto& deps) { deps.logManager.reset(); }, "Builder dependency 'logManager' is null"},
        {"geo manager", [](auto& deps) { deps.geoManager.reset(); }, "Builder dependency 'geoManager' is null"},
        {"IOC manager", [](auto& deps) { deps.iocManager.reset(); }, "Builder dependency 'iocManager' is null"},
        {"KVDB manager", [](auto& deps) { deps.kvdbManager.reset(); }, "Builder dependency 'kvdbManager' is null"},
        {"logpar", [](auto& deps) { deps.logpar.reset(); }, "[builder::opBuilderLogParser] Invalid logpar"},
        {"debug level", [](auto& deps) { deps.logparDebugLvl = 2; },
         "[builder::opBuilderLogParser] Invalid debug level: expected 0 or 1"},
        {"no connector", [](auto& deps) { deps.indexerConnector.reset(); }, "constructed"},
    };
    for (const auto& c : cases)
    {
        // A copy for each row, so that a pointer reset for one case is back for the next. The
        // reset clears the copy's pointer and leaves the service itself running.
        auto deps = services.deps;
        c.change(deps);
        EXPECT_EQ(make(services.content.store, services.schema, defs, allowed, deps, services.documents), c.error)
            << c.what;
    }

    // A store with the IOC settings but no geo settings, so the registration of "geo" is the one
    // that has to fail.
    auto documents = std::make_shared<testutils::MemoryStore>();
    documents->upsertDoc(base::Name("enrichment/ioc/0"), json::Json(IOC_CONFIG));
    // Only the start is compared, because the text after the colon is the reason given for the
    // failed read.
    EXPECT_TRUE(make(services.content.store, services.schema, defs, allowed, d, documents)
                    .starts_with("Failed to register enrichment builder 'geo': unable to read configuration: "));
    EXPECT_EQ(make(services.content.store, services.schema, defs, allowed, d, nullptr),
              "Builder dependency 'documentStore' is null");
}

TEST(BuilderRegistration, FileOutputFailsAfterTheLogManagerStops)
{
    BuilderServices services;
    // Built without tracing, which is why the failed result further down is expected to carry no
    // trace text.
    auto ctx = std::make_shared<builder::builders::BuildCtx>(false);
    ctx->context().originSpace = "prod";
    // The output is built while the log manager still runs, so the failure below arises when the
    // event is written and not when the output is built.
    const auto file = builder::builders::fileOutputBuilder(json::Json(R"("late")"), ctx, services.logManager,
                                                           services.deps.rotationConfig);
    // The destructor of BuilderServices requests the same shutdown again at the end of the test,
    // so a second request has to be harmless.
    services.logManager->requestShutdown();
    // Takes the function out of the term and calls it directly, with no asset or runner around it.
    // A stopped log manager has to show up as a failed result, not as an exception.
    auto result = file->getPtr<builder::builders::TransformTerm>()->getFn()(std::make_shared<json::Json>(R"({"a": 1})"));
    EXPECT_FALSE(result.success());
    EXPECT_FALSE(result.trace().has_value());
    // The event comes back unchanged with the failure, so whatever follows in a policy still has
    // it to work on.
    EXPECT_EQ(result.payload()->str(), R"({"a":1})");
}
