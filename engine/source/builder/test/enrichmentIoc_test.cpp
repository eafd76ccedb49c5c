// Tests of the IOC enrichment stage over real IOC databases: configuration errors and
// event cases.
#include <gtest/gtest.h>

#include <iockvdb/ensureIocDatabases.hpp>
#include <iockvdb/kvdbManager.hpp>
#include <iocsync/putOrAppendIoc.hpp>
#include <testutils/memoryStore.hpp>
#include <testutils/tempDir.hpp>

#include "builders/enrichment/enrichment.hpp"
#include "builders/enrichment/ioc.hpp"
#include "fixture.hpp"
#include "run.hpp"

using namespace builder::builders::enrichment;

namespace
{
// Connections name their sources as pairs of address and port fields, the other types as plain
// field names. Each source gets its own lookup, in the order listed here, so the two connection
// pairs and the two sha256 fields let the tests see more than one source in one stage.
constexpr auto CONFIG = R"({
    "connection": {"sources": [{"ip_field": "source.ip", "port_field": "source.port"},
                               {"ip_field": "ip", "port_field": "port"}]},
    "url_full": {"sources": ["url.full"]},
    "url_domain": {"sources": ["url.domain"]},
    "hash_md5": {"sources": []},
    "hash_sha1": {"sources": []},
    "hash_sha256": {"sources": ["file.sha256", "process.sha256"]}})";

// The IOC databases as start-up makes them, filled the way the synchroniser stores.
class IocStageTest : public ::testing::Test
{
protected:
    // Runs before each test, so that store() and the stages find databases such as ioc_connections
    // already there.
    void SetUp() override { ioc::kvdb::ensureIocDatabases(m_manager, ""); }

    // Takes the indicator as JSON text. The key has to be given as the stage will look it up, in
    // lower case, since the stage lowers what it reads from the event. A second call with the same
    // key adds an indicator after the first instead of replacing it.
    void store(const char* db, const std::string& key, const char* indicator)
    {
        ioc::sync::putOrAppendIoc(m_manager, db, key, json::Json(indicator));
    }

    // Goes through both steps of the builder: the first call checks the configuration and the
    // type, the second takes the trace flag and gives a pair whose first member is the formula. A
    // test that expects a configuration error calls the first step itself.
    base::FormulaPtr stage(const char* type, bool trace = true, const char* config = CONFIG)
    {
        return getIocEnrichmentBuilder(m_manager, json::Json(config), type)(trace).first;
    }

    // Must stay declared above m_manager: members are initialised in order, so the directory
    // exists when the manager takes its path, and it is removed only after the fixture has let go
    // of the manager.
    testutils::TempDir m_dir;
    std::shared_ptr<ioc::kvdb::KVDBManager> m_manager =
        std::make_shared<ioc::kvdb::KVDBManager>(m_dir.path() / "ioc", std::make_shared<testutils::MemoryStore>());
};

// Gives the text of one expected enrichment. The indicator goes in as raw JSON and the field as a
// quoted string, and the pass through json::Json brings the spacing to the form str() writes, so
// results can be compared as text.
std::string entry(const char* indicator, const char* field)
{
    // Doubled braces come out of fmt as single ones; only the two plain pairs are filled in.
    return json::Json(fmt::format(R"({{"indicator": {}, "matched": {{"field": "{}"}}}})", indicator, field).c_str())
        .str();
}
} // namespace

TEST(IocStageBuild, ConfigurationErrors)
{
    // A null manager is enough here, because the configuration and the type are checked before the
    // manager is looked at.
    auto manager = std::shared_ptr<ioc::kvdb::IKVDBManager>();
    // Type names are case sensitive, so "Connection" is unknown. A type missing from the
    // configuration and a 'sources' that is not an array give the same text, with the pointer that
    // was looked up. Connections have their own wording, and one text covers a missing port, a
    // port that is not a string and a source that is not an object.
    const struct
    {
        const char* config;
        const char* type;
        // The whole message: throwsMessage compares it exactly, not as a part.
        const char* error;
    } cases[] = {
        {"[]", "url_full", "IOC mapping configuration must be a JSON object"},
        {CONFIG, "Connection", "Unknown IOC type 'Connection'"},
        {CONFIG, "ioc", "Unknown IOC type 'ioc'"},
        {R"({"url_full": {"sources": []}})", "hash_sha256",
         "IOC mapping for 'hash_sha256' requires 'sources' array at '/hash_sha256/sources'"},
        {R"({"url_full": {"sources": {"a": 1}}})", "url_full",
         "IOC mapping for 'url_full' requires 'sources' array at '/url_full/sources'"},
        {R"({"url_full": {"sources": ["url.full", 7]}})", "url_full", "Source field must be a string for IOC type 'url_full'"},
        {R"({"connection": {}})", "connection", "IOC mapping for 'connection' must have a 'sources' array"},
        {R"({"connection": {"sources": [{"ip_field": "ip"}]}})", "connection",
         "Connection source must have 'ip_field' and 'port_field'"},
        {R"({"connection": {"sources": [{"ip_field": "ip", "port_field": 1}]}})", "connection",
         "Connection source must have 'ip_field' and 'port_field'"},
        {R"({"connection": {"sources": ["ip"]}})", "connection",
         "Connection source must have 'ip_field' and 'port_field'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        EXPECT_THAT([&] { getIocEnrichmentBuilder(manager, json::Json(c.config), c.type); }, throwsMessage(c.error));
    }
    // The manager is needed only when a policy builds the stage.
    const auto builder = getIocEnrichmentBuilder(manager, json::Json(CONFIG), "url_full");
    EXPECT_THAT([&] { builder(false); }, throwsMessage("IOC enrichment requires a valid KVDB IOC manager"));
}

TEST(IocStageBuild, FirstPointerSegment)
{
    // The result runs up to the second slash, or to the end when there is none: "/a/b/c" gives
    // "/a" and "/ip" stays whole. Text without a leading slash gives an empty segment.
    const std::pair<const char*, const char*> cases[] = {
        {"/source/ip", "/source"}, {"/ip", "/ip"}, {"/", "/"}, {"", ""}, {"source/ip", ""}, {"/a/b/c", "/a"}};
    for (const auto& [pointer, segment] : cases)
    {
        EXPECT_EQ(firstPointerSegment(pointer), segment) << pointer;
    }
}

TEST_F(IocStageTest, EventCases)
{
    // The key is the address, a colon and the port, without brackets even for IPv6. The events
    // write the address as 2001:DB8::1, so a match also shows that the key is lowered first.
    store("ioc_connections", "2001:db8::1:443", R"({"name": "c2", "confidence": 85})");
    store("ioc_urls_full", "http://bad.example/x", R"({"name": "first"})");
    // The same key again: a lookup of this URL must give two entries, "first" before "second".
    store("ioc_urls_full", "http://bad.example/x", R"({"name": "second"})");
    // Put directly, since store() would add an indicator. The key exists with an empty list, which
    // the stage must report as not found.
    m_manager->put("ioc_urls_full", "http://empty.example/", "[]");
    store("ioc_urls_domain", "bad.example", R"({"name": "d", "confidence": 85.5})");
    store("ioc_urls_domain", "text.example", R"({"name": "t", "confidence": "85"})");

    // A connection match names both fields in one text, in the trace and in the entry's matched
    // field alike.
    const char* CONNECTION = "source.ip, source.port";
    // Some rows hold rules that are easy to break. Port 443 makes the key end in ":443", but 443.0
    // is written as "443.000000" and misses. An empty string counts as a missing field, and a
    // one-element array is looked up by its element. In the last row, text already at the
    // enrichments path gives way to the array.
    const struct
    {
        const char* type;
        const char* event;
        bool success;
        // The trace of the first source only, so a connection row describes the 'source.ip,
        // source.port' pair even though a second pair is tried.
        const char* trace;
        // Left empty when nothing matches, which means the event must come out as it went in.
        std::vector<std::string> entries;
    } cases[] = {
        {"connection", R"({"ip": "1.1.1.1"})", false,
         "IOC(connection) -> Failure: Source field(s) not found for 'source.ip, source.port'", {}},
        {"connection", R"({"source": {"ip": "2001:DB8::1", "port": 443}})", true,
         "IOC(connection) -> Success: IOC match found for field 'source.ip, source.port' with key '2001:db8::1:443'",
         {entry(R"({"name": "c2", "confidence": "85"})", CONNECTION)}},
        {"connection", R"({"source": {"ip": "2001:DB8::1", "port": 443.0}})", false,
         "IOC(connection) -> Failure: IOC key '2001:db8::1:443.000000' not found for field 'source.ip, source.port'",
         {}},
        {"connection", R"({"source": {"ip": "2001:DB8::1"}})", false,
         "IOC(connection) -> Failure: Source field(s) not found for 'source.ip, source.port'", {}},
        {"url_full", R"({"url": {"full": ""}})", false,
         "IOC(url_full) -> Failure: Source field(s) not found for 'url.full'", {}},
        {"url_full", R"({"url": {"full": "HTTP://bad.example/x"}})", true,
         "IOC(url_full) -> Success: IOC match found for field 'url.full' with key 'http://bad.example/x'",
         {entry(R"({"name": "first"})", "url.full"), entry(R"({"name": "second"})", "url.full")}},
        {"url_full", R"({"url": {"full": ["http://bad.example/x"]}})", true,
         "IOC(url_full) -> Success: IOC match found for field 'url.full' with key 'http://bad.example/x'",
         {entry(R"({"name": "first"})", "url.full"), entry(R"({"name": "second"})", "url.full")}},
        {"url_full", R"({"url": {"full": "http://empty.example/"}})", false,
         "IOC(url_full) -> Failure: IOC key 'http://empty.example/' not found for field 'url.full'", {}},
        {"url_domain", R"({"url": {"domain": "bad.example"}})", true,
         "IOC(url_domain) -> Success: IOC match found for field 'url.domain' with key 'bad.example'",
         {entry(R"({"name": "d", "confidence": "85.5"})", "url.domain")}},
        {"url_domain", R"({"url": {"domain": "text.example"}})", true,
         "IOC(url_domain) -> Success: IOC match found for field 'url.domain' with key 'text.example'",
         {entry(R"({"name": "t", "confidence": "85"})", "url.domain")}},
        {"url_domain", R"({"url": {"domain": "bad.example"}, "kelto": {"threat": {"enrichments": "old"}}})", true,
         "IOC(url_domain) -> Success: IOC match found for field 'url.domain' with key 'bad.example'",
         {entry(R"({"name": "d", "confidence": "85.5"})", "url.domain")}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.event);
        for (const bool trace : {true, false})
        {
            // A new runner for each pass, because a match writes into its event and the second
            // pass must start from the same input.
            Runner runner(c.event);
            runner(stage(c.type, trace));
            json::Json expected(c.event);
            if (!c.entries.empty())
            {
                // Starts an empty array in place of what the event held there, such as the "old"
                // text of the last row.
                expected.setArray("/kelto/threat/enrichments");
                for (const auto& e : c.entries)
                {
                    expected.appendJson(json::Json(e.c_str()), "/kelto/threat/enrichments");
                }
            }
            EXPECT_TRUE(runner.event() == expected) << runner.str();
            // The first term is the case's source; the connection stage has a second one.
            ASSERT_FALSE(runner.traces.empty());
            if (trace)
            {
                EXPECT_EQ(runner.traces.front(), c.trace);
                // The last trace belongs to the step after the sources: "SUCCESS" if one of them
                // matched, otherwise an empty text.
                EXPECT_EQ(runner.traces.back(), c.success ? "SUCCESS" : "");
            }
            else
            {
                // Without tracing each term still leaves an entry, but an empty one. Taking the
                // size from the traces themselves keeps the check independent of the number of
                // sources.
                EXPECT_EQ(runner.traces, std::vector<std::string>(runner.traces.size(), ""));
            }
        }
    }
}

TEST_F(IocStageTest, EverySourceIsTriedInOrder)
{
    store("ioc_hashes_sha256", "aa", R"({"name": "file"})");
    store("ioc_hashes_sha256", "bb", R"({"name": "process"})");
    // One formula serves both events below, so what the first event leaves behind in it would show
    // in the second.
    const auto built = stage("hash_sha256");
    EXPECT_EQ(built->getName(), "enrichment/IOC/hash_sha256");

    // Both fields match, "AA" after lowering. A match in the first source must not stop the second
    // one from being tried.
    Runner both(R"({"file": {"sha256": "AA"}, "process": {"sha256": "bb"}})");
    both(built);
    // Entries follow the order of the configured sources, file before process. The fallback to an
    // empty text turns a missing array into a plain mismatch.
    EXPECT_EQ(both.event().str("/kelto/threat/enrichments").value_or(""),
              "[" + entry(R"({"name": "file"})", "file.sha256") + "," + entry(R"({"name": "process"})", "process.sha256")
                  + "]");
    EXPECT_EQ(both.traces.back(), "SUCCESS");

    // The flag was cleared: an event without matches is not accepted.
    Runner none(R"({"file": {"sha256": "cc"}})");
    none(built);
    EXPECT_EQ(none.traces,
              (std::vector<std::string> {"IOC(hash_sha256) -> Failure: IOC key 'cc' not found for field 'file.sha256'",
                                         "IOC(hash_sha256) -> Failure: Source field(s) not found for 'process.sha256'",
                                         ""}));
}

TEST_F(IocStageTest, ConnectionAtTopLevelHasNoCommonParent)
{
    store("ioc_connections", "10.0.0.1:22", R"({"name": "ssh"})");
    Runner runner(R"({"ip": "10.0.0.1", "port": 22})");
    runner(stage("connection"));
    // Here the address and port stand at the root and not inside one object. The first pair finds
    // no source object and fails, the second matches, and the closing step still reports success.
    EXPECT_EQ(runner.traces,
              (std::vector<std::string> {
                  "IOC(connection) -> Failure: Source field(s) not found for 'source.ip, source.port'",
                  "IOC(connection) -> Success: IOC match found for field 'ip, port' with key '10.0.0.1:22'",
                  "SUCCESS"}));
}

TEST_F(IocStageTest, HotSwapChangesWhatTheNextEventFinds)
{
    store("ioc_urls_domain", "old.example", R"({"name": "old"})");
    // Built before the swap and used on both sides of it, so the stage must find the database anew
    // for each event and not hold on to the first one.
    const auto built = stage("url_domain", false);

    Runner before(R"({"url": {"domain": "old.example"}})");
    before(built);
    EXPECT_TRUE(before.event().exists("/kelto/threat/enrichments/0"));

    // The new database is created and filled under its own name before the swap, so the live name
    // goes from the old content to the new in one step.
    m_manager->add("ioc_urls_domain_next");
    store("ioc_urls_domain_next", "new.example", R"({"name": "new"})");
    m_manager->hotSwap("ioc_urls_domain_next", "ioc_urls_domain");

    Runner oldAfter(R"({"url": {"domain": "old.example"}})");
    oldAfter(built);
    // The swap replaces the content and does not merge it: the old key is gone, and a miss leaves
    // no array at all, not even an empty one.
    EXPECT_FALSE(oldAfter.event().exists("/kelto/threat/enrichments"));
    Runner newAfter(R"({"url": {"domain": "new.example"}})");
    newAfter(built);
    EXPECT_EQ(newAfter.event().str("/kelto/threat/enrichments").value_or(""),
              "[" + entry(R"({"name": "new"})", "url.domain") + "]");
}

TEST_F(IocStageTest, LookupErrorLeavesTheEventUnchanged)
{
    const auto built = stage("url_domain");
    // Removed after the build, so the error comes from the lookup at event time. It has to reach
    // the caller as an exception and not pass for a key that was not found.
    m_manager->remove("ioc_urls_domain");
    Runner runner(R"({"url": {"domain": "any.example"}})");
    EXPECT_THROW(runner(built), std::runtime_error);
    EXPECT_EQ(runner.str(), json::Json(R"({"url": {"domain": "any.example"}})").str());
}

TEST(IocEnrichmentEntry, Confidence)
{
    // Numbers become text in their short form, 0.1 as "0.1". 18446744073709551615 is 2^64 - 1,
    // above the signed 64-bit range, and stays a number. Text, null and an indicator that is not
    // an object are kept as they are.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"confidence": 85})", R"({"confidence": "85"})"},
        {R"({"confidence": 85.5})", R"({"confidence": "85.5"})"},
        {R"({"confidence": 0.1})", R"({"confidence": "0.1"})"},
        {R"({"confidence": "85"})", R"({"confidence": "85"})"},
        {R"({"confidence": 18446744073709551615})", R"({"confidence": 18446744073709551615})"},
        {R"({"confidence": null})", R"({"confidence": null})"},
        {R"(["a"])", R"(["a"])"},
    };
    for (const auto& [indicator, written] : cases)
    {
        EXPECT_EQ(makeIocEnrichmentEntry(json::Json(indicator), "f").str(), entry(written, "f")) << indicator;
    }
}
