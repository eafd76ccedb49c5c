// Tests of the engine's option table against its full list: defaults, variables, file keys,
// range bounds and home-relative paths in both modes.
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <gtest/gtest.h>

#include <conf/conf.hpp>

#include "confFixture.hpp"

using conf::OptionList;
using conf::Range;
using conf::ValueSource;
using conf::test::EnvGuard;
using conf::test::makeConf;

namespace
{
using UL = uint64_t;
using Value = std::variant<int, int64_t, UL, bool, std::string, OptionList>;

// One row of the table. The alternative held by defaultValue does double duty: it is the expected
// default and it picks the type T that resolveLike asks for and sampleFor writes text for. A new
// row therefore needs the exact registered type, not just an equal number.
struct Option
{
    std::string key;
    std::string env;
    // The literal's type matters: 0 is an int, int64_t {0} and UL {0} are other alternatives, and
    // variants holding different alternatives never compare equal. Texts are wrapped in
    // std::string so that the literal's pointer cannot end up as the bool alternative.
    Value defaultValue;
    // Both bounds are allowed values. An empty range means the range test skips the row and
    // sampleFor takes the default plus one instead of the highest bound.
    std::optional<Range> range;
};

// Must stay above kOptions: both are built at start-up in order of definition, and two rows copy
// this text. The placeholders are compared as plain text here and are not expanded.
const std::string kPattern = "${YYYY}/${MMM}/kelto-${name}-${DD}";

// The engine's options as an operator sees them, with home "/h" in manager mode.
const std::vector<Option> kOptions {
    {"verdictd.debug", "KELTO_LOG_LEVEL", 0, {}},
    {"verdictd.logging_level", "KELTO_STANDALONE_LOG_LEVEL", std::string("info"), {}},
    {"verdictd.store_path", "KELTO_STORE_PATH", std::string("/h/data/store"), {}},
    {"verdictd.output_path", "KELTO_OUTPUTS_PATH", std::string(KELTO_CONFIG_DIR "/outputs/"), {}},
    {"verdictd.kvdb_ioc_path", "KELTO_KVDB_IOC_PATH", std::string("/h/data/kvdb-ioc"), {}},
    {"verdictd.kvdb_ioc_input_path", "KELTO_KVDB_IOC_INPUT_PATH", std::string("/h/data/ioc-input"), {}},
    {"verdictd.cm_ruleset_path", "KELTO_CM_RULESET_PATH", std::string("/h/data/ruleset"), {}},
    {"verdictd.cm_sync_interval", "KELTO_CM_SYNC_INTERVAL", UL {120}, {}},
    {"verdictd.cm_sync_retry_interval", "KELTO_CM_SYNC_RETRY_INTERVAL", UL {30}, Range {0, 3600}},
    {"verdictd.ioc_sync_interval", "KELTO_IOC_SYNC_INTERVAL", UL {360}, {}},
    {"verdictd.geo_sync_interval", "KELTO_GEO_SYNC_INTERVAL", UL {86400}, {}},
    {"verdictd.geo_db_path", "KELTO_GEO_DB_PATH", std::string("/h/data/mmdb"), {}},
    {"verdictd.geo_manifest_url",
     "KELTO_GEO_MANIFEST_URL",
     std::string("https://packages.kelto.com/maxmind_geoip/manifest.json"),
     {}},
    {"verdictd.geo_download_timeout", "KELTO_GEO_DOWNLOAD_TIMEOUT", UL {60000}, {}},
    {"verdictd.indexer_hosts", "KELTO_INDEXER_HOSTS", OptionList {"http://localhost:9200"}, {}},
    {"verdictd.indexer_ssl_certificate_authorities", "KELTO_INDEXER_SSL_CA_BUNDLE", OptionList {}, {}},
    {"verdictd.indexer_ssl_certificate", "KELTO_INDEXER_SSL_CERTIFICATE", std::string(), {}},
    {"verdictd.indexer_ssl_key", "KELTO_INDEXER_SSL_KEY", std::string(), {}},
    {"verdictd.indexer_queue_max_bytes", "KELTO_INDEXER_QUEUE_MAX_BYTES", UL {67108864}, {}},
    {"verdictd.indexer_bulk_max_bytes", "KELTO_INDEXER_BULK_MAX_BYTES", UL {8388608}, Range {65536, 104857600}},
    {"verdictd.indexer_flush_interval", "KELTO_INDEXER_FLUSH_INTERVAL", UL {20}, Range {1, 3600}},
    {"verdictd.indexer_logger_queue_size", "KELTO_INDEXER_LOGGER_QUEUE_SIZE", UL {8}, Range {1, 1024}},
    {"verdictd.indexer_logger_threads", "KELTO_INDEXER_LOGGER_THREADS", UL {1}, Range {1, 16}},
    {"verdictd.indexer_max_retry_delay", "KELTO_INDEXER_MAX_RETRY_DELAY", UL {15}, Range {1, 3600}},
    {"verdictd.indexer_request_timeout", "KELTO_INDEXER_REQUEST_TIMEOUT", UL {60}, Range {0, 3600}},
    {"verdictd.indexer_monitoring_interval", "KELTO_INDEXER_MONITORING_INTERVAL", UL {10}, Range {1, 3600}},
    {"verdictd.cmsync_indexer_connector_sync_batch_size",
     "KELTO_CMSYNC_INDEXER_CONNECTOR_SYNC_BATCH_SIZE",
     UL {100},
     {}},
    {"verdictd.ioc_indexer_connector_max_retries", "KELTO_IOC_INDEXER_CONNECTOR_MAX_RETRIES", UL {3}, {}},
    {"verdictd.ioc_indexer_connector_retry_interval", "KELTO_IOC_INDEXER_CONNECTOR_RETRY_INTERVAL", UL {5}, {}},
    {"verdictd.ioc_indexer_connector_sync_batch_size", "KELTO_IOC_INDEXER_CONNECTOR_SYNC_BATCH_SIZE", UL {1000}, {}},
    {"verdictd.cmsync_indexer_connector_max_retries", "KELTO_CMSYNC_INDEXER_CONNECTOR_MAX_RETRIES", UL {3}, {}},
    {"verdictd.cmsync_indexer_connector_retry_interval",
     "KELTO_CMSYNC_INDEXER_CONNECTOR_RETRY_INTERVAL",
     UL {5},
     {}},
    {"verdictd.remote_conf_indexer_connector_max_retries",
     "KELTO_REMOTE_CONF_INDEXER_CONNECTOR_MAX_RETRIES",
     UL {3},
     {}},
    {"verdictd.remote_conf_indexer_connector_retry_interval",
     "KELTO_REMOTE_CONF_INDEXER_CONNECTOR_RETRY_INTERVAL",
     UL {5},
     {}},
    {"verdictd.remote_conf_sync_interval", "KELTO_REMOTE_CONF_SYNC_INTERVAL", UL {120}, {}},
    {"verdictd.event_queue_size", "KELTO_EVENT_QUEUE_SIZE", UL {131072}, Range {8192, 2147483647}},
    {"verdictd.event_queue_eps", "KELTO_EVENT_QUEUE_EPS", UL {0}, {}},
    {"verdictd.event_queue_max_bytes", "KELTO_EVENT_QUEUE_MAX_BYTES", UL {33554432}, {}},
    {"verdictd.agent_metadata_cache_ttl", "KELTO_AGENT_METADATA_CACHE_TTL", UL {300}, Range {1, 86400}},
    {"verdictd.agent_metadata_cache_clean_interval", "KELTO_AGENT_METADATA_CACHE_CLEAN_INTERVAL", UL {60}, {}},
    {"verdictd.orchestrator_threads", "KELTO_ORCHESTRATOR_THREADS", 0, Range {0, 128}},
    {"verdictd.server_api_socket",
     "KELTO_SERVER_API_SOCKET",
     std::string("/h/queue/sockets/engine-api-http.sock"),
     {}},
    {"verdictd.server_api_timeout", "KELTO_SERVER_API_TIMEOUT", 5000, Range {1, 2147483647}},
    {"verdictd.server_api_payload_max_bytes", "KELTO_SERVER_API_PAYLOAD_MAX_BYTES", int64_t {0}, {}},
    {"verdictd.server_enriched_events_socket",
     "KELTO_SERVER_ENRICHED_EVENTS_SOCKET",
     std::string("/h/queue/sockets/engine-ingest-http.sock"),
     {}},
    {"verdictd.server_enable_event_processing", "KELTO_SERVER_ENABLE_EVENT_PROCESSING", true, {}},
    {"verdictd.tzdb_path", "KELTO_TZDB_PATH", std::string("/h/data/tzdb"), {}},
    {"verdictd.tzdb_auto_update", "KELTO_TZDB_AUTO_UPDATE", false, {}},
    {"verdictd.tzdb_force_version_update", "KELTO_TZDB_FORCE_VERSION_UPDATE", std::string(), {}},
    {"verdictd.streamlog_base_path", "KELTO_STREAMLOG_BASE_PATH", std::string("/h/logs/"), {}},
    {"verdictd.streamlog_compress", "KELTO_STREAMLOG_SHOULD_COMPRESS", true, {}},
    {"verdictd.streamlog_compression_level", "KELTO_STREAMLOG_COMPRESSION_LEVEL", UL {5}, Range {1, 9}},
    {"verdictd.streamlog_events_pattern", "KELTO_STREAMLOG_EVENTS_PATTERN", kPattern, {}},
    {"verdictd.streamlog_events_max_size", "KELTO_STREAMLOG_EVENTS_MAX_SIZE", UL {0}, {}},
    {"verdictd.streamlog_events_buffer_size", "KELTO_STREAMLOG_EVENTS_BUFFER_SIZE", UL {1048576}, {}},
    {"verdictd.streamlog_dumper_pattern", "KELTO_STREAMLOG_DUMPER_PATTERN", kPattern, {}},
    {"verdictd.streamlog_dumper_max_size", "KELTO_STREAMLOG_DUMPER_MAX_SIZE", UL {0}, {}},
    {"verdictd.streamlog_dumper_buffer_size", "KELTO_STREAMLOG_DUMPER_BUFFER_SIZE", UL {1048576}, {}},
    {"verdictd.streamlog_max_files", "KELTO_STREAMLOG_MAX_FILES", UL {90}, {}},
    {"verdictd.streamlog_max_accumulated_size", "KELTO_STREAMLOG_MAX_ACCUMULATED_SIZE", UL {21474836480ULL}, {}},
    {"verdictd.dumper_enabled", "KELTO_DUMPER_ENABLED", false, {}},
    {"verdictd.pid_path", "KELTO_ENGINE_PID_FILE_PATH", std::string("/h/var/run/"), {}},
    {"verdictd.api_resource_payload_max_bytes",
     "KELTO_SERVER_API_MAX_RESOURCE_PAYLOAD_SIZE",
     int64_t {50000},
     {}},
    {"verdictd.api_resource_kvdb_payload_max_bytes",
     "KELTO_SERVER_API_MAX_RESOURCE_KVDB_PAYLOAD_SIZE",
     int64_t {100000},
     {}},
};

// Resolves the option with the type of its default and wraps the result in a Value again, so one
// comparison checks the value, its type and the source it came from.
std::pair<Value, ValueSource> resolveLike(const conf::Conf& conf, const Option& option)
{
    // The type argument of resolve must be known at compile time, while the row's type is only
    // known at run time; visit bridges the two by building the lambda once per alternative. The
    // spelled-out return type is needed because visit demands the same result type from each of
    // them.
    return std::visit(
        [&](const auto& like) -> std::pair<Value, ValueSource>
        {
            using T = std::decay_t<decltype(like)>;
            // The lambda receives a const reference, so decay strips it to the plain type. For a
            // default of UL {120} this asks for uint64_t, and the Value built from the result
            // again holds uint64_t.
            auto [value, source] = conf.resolve<T>(option.key);
            return {Value(std::move(value)), source};
        },
        option.defaultValue);
}

// A text every source accepts for the option's type, and the value it gives.
std::pair<std::string, Value> sampleFor(const Option& option)
{
    // The sample differs from the default in each row, so a source that was ignored shows up as a
    // wrong value and not only as a wrong source.
    return std::visit(
        [&](const auto& like) -> std::pair<std::string, Value>
        {
            using T = std::decay_t<decltype(like)>;
            // The branches have to be chosen at compile time, because adding one to a string or a
            // list would not compile. Booleans come first since the last branch is for numbers
            // only, and a bool plus one would not be a flip.
            if constexpr (std::is_same_v<T, bool>)
            {
                // Gives the opposite of the default, in mixed spellings that also exercise the
                // case-insensitive reading: a default of true yields "FALSE" and false, a default
                // of false yields "True" and true.
                return {like ? "FALSE" : "True", !like};
            }
            else if constexpr (std::is_same_v<T, std::string>)
            {
                return {"/elsewhere", std::string("/elsewhere")};
            }
            else if constexpr (std::is_same_v<T, OptionList>)
            {
                // No space after the comma: the environment keeps spaces around items while the
                // file trims them, so "a, b" would give two different lists and one expected value
                // could not serve both sources.
                return {"a,b", OptionList {"a", "b"}};
            }
            else
            {
                // The highest bound is known to be accepted, whatever the default is. The flush
                // interval with range 1 to 3600 gives 3600, and the unranged cm_sync_interval
                // gives 120 + 1 = 121. The casts keep the result in the row's own type, so that it
                // lands in the same alternative as the default.
                const auto value = option.range ? static_cast<T>(option.range->highest) : static_cast<T>(like + 1);
                return {std::to_string(value), value};
            }
        },
        option.defaultValue);
}

// Turns the outcome of load() into a text that can be compared, with an empty text for success.
// Only std::runtime_error is caught; a std::logic_error such as std::invalid_argument passes
// through and fails the test.
std::string loadError(conf::Conf& conf)
{
    try
    {
        conf.load();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "";
}

// Starts each test with none of the options' variables set. The environment outranks the file and
// the default, so a variable left over from the shell that runs the tests would change the
// results.
class OptionTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto& option : kOptions)
        {
            m_env.unset(option.env);
        }
    }

    // A member and not a local of SetUp, so the same guard lasts through the test body, which sets
    // variables through it too.
    EnvGuard m_env;
};
} // namespace

// Tries to register each key and each variable a second time. The refusal comes without a call to
// load(), so the options are already registered once makeConf returns.
TEST_F(OptionTable, SixtyFourDistinctOptionsAllAlreadyRegistered)
{
    ASSERT_EQ(kOptions.size(), 64u);
    for (const auto& option : kOptions)
    {
        SCOPED_TRACE(option.key);
        // A fresh object per row keeps the rows independent. If one of the two calls were
        // accepted, the unused name would be taken from then on and later rows could throw for
        // that reason instead of their own.
        auto conf = makeConf();
        // Only one of the two names is taken in each call, so the first throw can only be due to
        // the key and the second only to the variable.
        EXPECT_THROW(conf.addUnit<bool>(option.key, "KELTO_UNUSED_NAME", false), std::invalid_argument);
        EXPECT_THROW(conf.addUnit<bool>("verdictd.unused_name", option.env, false), std::invalid_argument);
    }
}

TEST_F(OptionTable, EveryOptionHasItsDefault)
{
    auto conf = makeConf();
    conf.load();
    for (const auto& option : kOptions)
    {
        SCOPED_TRACE(option.key);
        // The source is compared along with the value, so a value that merely equals the default
        // but was read from elsewhere does not pass.
        EXPECT_EQ(resolveLike(conf, option), std::make_pair(option.defaultValue, ValueSource::DEFAULT));
    }
}

// Runs in two stages whose order matters: the file alone first, while the variables are still
// unset from SetUp, then the file and the variables together.
TEST_F(OptionTable, EveryOptionReadsItsVariableAndItsFileKey)
{
    conf::FileValues file;
    for (const auto& option : kOptions)
    {
        file[option.key] = sampleFor(option).first;
    }
    auto fromFile = makeConf(file);
    fromFile.load();
    for (const auto& option : kOptions)
    {
        SCOPED_TRACE(option.key);
        EXPECT_EQ(resolveLike(fromFile, option), std::make_pair(sampleFor(option).second, ValueSource::OPTIONS_FILE));
    }

    // Each variable gets the same text that the file already holds, so the value cannot tell the
    // two apart. Only the reported source shows which one was used.
    for (const auto& option : kOptions)
    {
        m_env.set(option.env, sampleFor(option).first);
    }
    // The file values are passed again on purpose: with both present, the expected source is
    // ENVIRONMENT, which fixes the order of precedence.
    auto fromEnv = makeConf(file);
    fromEnv.load();
    for (const auto& option : kOptions)
    {
        SCOPED_TRACE(option.key);
        EXPECT_EQ(resolveLike(fromEnv, option), std::make_pair(sampleFor(option).second, ValueSource::ENVIRONMENT));
    }
}

// Checks both ends of each range from the inside and from one step outside, the latter once
// through the file and once through the variable.
TEST_F(OptionTable, RangedOptionsAcceptTheirBoundsAndRefuseOneBeyond)
{
    for (const auto& option : kOptions)
    {
        if (!option.range)
        {
            continue;
        }
        SCOPED_TRACE(option.key);
        const auto [lowest, highest] = *option.range;
        // Ranged rows hold either int or uint64_t, so false means int here, and the limit to
        // compare with is INT32_MAX. A ranged row of another type would need its own case below.
        const bool isUnsigned = std::holds_alternative<UL>(option.defaultValue);
        // One beyond a bound that is also the type's limit is a type error.
        const auto beyond = [&, lowest = lowest, highest = highest](const std::string& label, int64_t value)
        {
            const auto shown = "Invalid value for key '" + option.key + "' from the " + label + ": '"
                               + std::to_string(value) + "'. ";
            // Not a number of the type at all: the option's range says what it takes.
            if ((isUnsigned && value < 0) || (!isUnsigned && value > INT32_MAX))
            {
                return shown + "Expected an integer from " + std::to_string(lowest) + " to " + std::to_string(highest)
                       + ".";
            }
            return shown + "Allowed range: " + std::to_string(lowest) + " to " + std::to_string(highest) + ".";
        };

        for (const auto bound : {lowest, highest})
        {
            auto conf = makeConf({{option.key, std::to_string(bound)}});
            EXPECT_EQ(loadError(conf), "");
        }
        // The arithmetic has to be wider than 32 bits, since two rows have 2147483647 as their
        // highest value and need 2147483648 here.
        for (const auto value : {lowest - 1, highest + 1})
        {
            auto conf = makeConf({{option.key, std::to_string(value)}});
            EXPECT_EQ(loadError(conf), beyond("internal options file", value));

            // Declared inside the loop so that it ends before the next round, whose file-only
            // check needs the variable to be unset again.
            EnvGuard env;
            env.set(option.env, std::to_string(value));
            // The file holds a valid value, so the error can only come from the variable. It also
            // shows that a bad variable is an error and does not fall back to the file.
            auto fromEnv = makeConf({{option.key, std::to_string(lowest)}});
            EXPECT_EQ(loadError(fromEnv), beyond("environment variable '" + option.env + "'", value));
        }
    }
}

// The message names the option's own range, 0 to 128, and not the limits of int, although the text
// fails already as a number.
TEST_F(OptionTable, AValueThatIsNoNumberIsToldTheOptionsRange)
{
    auto conf = makeConf({{"verdictd.orchestrator_threads", "two"}});
    EXPECT_EQ(loadError(conf),
              "Invalid value for key 'verdictd.orchestrator_threads' from the internal options file: 'two'. Expected "
              "an integer from 0 to 128.");
}

TEST_F(OptionTable, TheFirstWrongOptionInTableOrderIsReported)
{
    // Both values lie one below their range. The event queue key comes first in this list and also
    // in alphabetical order, so only going through the options in table order reports the flush
    // interval first. The message covers that one option, as load() ends at the first error.
    auto conf = makeConf({{"verdictd.event_queue_size", "8191"}, {"verdictd.indexer_flush_interval", "0"}});
    EXPECT_EQ(loadError(conf),
              "Invalid value for key 'verdictd.indexer_flush_interval' from the internal options file: '0'. Allowed "
              "range: 1 to 3600.");
}

// Level names such as "debug" belong to the standalone level option; this one is an int. It has no
// range, so the message falls back to the limits of the type.
TEST_F(OptionTable, LogLevelVariableHoldsANumber)
{
    m_env.set("KELTO_LOG_LEVEL", "debug");
    auto conf = makeConf();
    EXPECT_EQ(loadError(conf),
              "Invalid value for key 'verdictd.debug' from the environment variable 'KELTO_LOG_LEVEL': 'debug'. "
              "Expected an integer from -2147483648 to 2147483647.");
}

TEST_F(OptionTable, UnrangedValuesPassTheRegistry)
{
    // Each value probes one thing: a negative number is fine for a signed option without a range,
    // 4294967296 is 2 to the power of 32 and needs more than 32 bits, and the space after the
    // comma must be gone from the second host.
    auto conf = makeConf({{"verdictd.server_api_payload_max_bytes", "-5"},
                          {"verdictd.streamlog_max_accumulated_size", "4294967296"},
                          {"verdictd.indexer_hosts", "https://a:9200, https://b:9200"}});
    // Stops here on failure, because the values read below mean little after a failed load.
    ASSERT_EQ(loadError(conf), "");
    EXPECT_EQ(conf.get<int64_t>("verdictd.server_api_payload_max_bytes"), -5);
    EXPECT_EQ(conf.get<uint64_t>("verdictd.streamlog_max_accumulated_size"), 4294967296ULL);
    EXPECT_EQ(conf.get<OptionList>("verdictd.indexer_hosts"), (OptionList {"https://a:9200", "https://b:9200"}));

    auto bracketed = makeConf({{"verdictd.indexer_hosts", "[https://a:9200]"}});
    EXPECT_EQ(loadError(bracketed),
              "Invalid value for key 'verdictd.indexer_hosts' from the internal options file: '[https://a:9200]'. "
              "Expected a comma-separated list without brackets.");
}

// The defaults are read without calling load(), so they depend only on the mode and the home given
// to makeConf, where true stands for standalone.
TEST_F(OptionTable, PathDefaultsFollowTheHomeAndTheMode)
{
    // Only the standalone output path is taken from the home; in manager mode it comes from the
    // configuration directory fixed at build time, whatever the home is.
    auto standalone = makeConf({}, true, "/var/opt/x");
    EXPECT_EQ(standalone.get<std::string>("verdictd.output_path"), "/var/opt/x/etc/outputs/");
    EXPECT_EQ(standalone.get<std::string>("verdictd.store_path"), "/var/opt/x/data/store");
    // The home ends in a slash here, and the expected pid path has no doubled slash, so joining
    // must cope with both forms.
    auto manager = makeConf({}, false, "/var/opt/x/");
    EXPECT_EQ(manager.get<std::string>("verdictd.output_path"), KELTO_CONFIG_DIR "/outputs/");
    EXPECT_EQ(manager.get<std::string>("verdictd.pid_path"), "/var/opt/x/var/run/");
}
