// Tests of the configuration document on real files: loads and reloads, invalid files,
// the entry points, times and sizes, cluster node names.
#include <gtest/gtest.h>

#include <cJSON.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <config/mconf_config.h>
#include <shared/debug_op.h>

namespace fs = std::filesystem;

namespace
{
// Exercises the configuration document on real files in a temporary directory, then the value
// readers and the cluster functions on JSON held in memory. The fixture tests share the
// process-wide document, so each one unloads it at the end. The cluster test swaps the section
// provider for one that parses a text from a global variable. Expected log lines are checked by
// capturing stderr around the call.
std::string config(const std::string& node_name, const std::string& extra = "")
{
    return "<kelto_config>\n<indexer><hosts><host>https://127.0.0.1:9200</host></hosts></indexer>\n"
           "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key><node_name>" +
           node_name + "</node_name></cluster>\n" + extra + "</kelto_config>\n";
}

// Gives each test its own directory and removes it afterwards, so file names can repeat between
// tests.
class MconfTest : public ::testing::Test
{
protected:
    fs::path m_dir;

    void SetUp() override
    {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the X
        // characters in place.
        char templ[] = "/tmp/daemon_config_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
    }
    void TearDown() override
    {
        // The loaded document is global and outlives the fixture, so without this the next test
        // would start with a document already loaded.
        w_mconf_unload();
        w_set_section_provider(nullptr);
        fs::remove_all(m_dir);
    }
    std::string write(const std::string& name, const std::string& text)
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(m_dir / name) << text;
        return (m_dir / name).string();
    }
    static std::string node_name()
    {
        cJSON* cluster = w_mconf_get_section("cluster");
        const char* text = w_json_nonempty_string(cluster, "node_name");
        // Copied before the tree is deleted, since the text points into it.
        std::string value = text ? text : "<none>";
        cJSON_Delete(cluster);
        return value;
    }
};
} // namespace

TEST_F(MconfTest, SamePathIsReadOnceAnotherReplacesIt)
{
    const std::string first = write("first.conf", config("alpha"));
    ASSERT_EQ(w_mconf_load(first.c_str()), 0);
    EXPECT_EQ(node_name(), "alpha");
    EXPECT_STREQ(w_mconf_loaded_path(), first.c_str());

    // The file changes on disk but its path does not, so the second load returns at once and the
    // name stays "alpha".
    write("first.conf", config("changed"));
    ASSERT_EQ(w_mconf_load(first.c_str()), 0);
    EXPECT_EQ(node_name(), "alpha");

    const std::string second = write("second.conf", config("beta"));
    const int level = log_get_debug_level();
    // The replacement message is a debug line, so the level must be at least 1 for it to reach the
    // captured output.
    if (level < 1)
    {
        log_increase_debug();
    }
    testing::internal::CaptureStderr();
    ASSERT_EQ(w_mconf_load(second.c_str()), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Replacing the manager configuration loaded from '" + first + "' with '" + second + "'."),
              std::string::npos)
        << log;
    EXPECT_EQ(node_name(), "beta");
}

TEST_F(MconfTest, InvalidFileLeavesNothingLoaded)
{
    // Loaded first so that the failed load further down has a document to drop.
    ASSERT_EQ(w_mconf_load(write("good.conf", config("alpha")).c_str()), 0);
    // Not well formed either: the root element is never closed.
    const std::string bad = write("bad.conf", "<kelto_config><remote><https><port>0</port></https></remote>");
    // A refusal names the file once, and the line of the element where it is known.
    const std::string badPort = write("bad-port.conf", config("alpha", "<remote><https><port>0</port></https></remote>\n"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(w_mconf_validate(badPort.c_str()), -1);
    const std::string portLog = testing::internal::GetCapturedStderr();
    EXPECT_NE(portLog.find("(1244): Invalid configuration at '" + badPort + "': line 4: /remote/https/port: "),
              std::string::npos)
        << portLog;
    testing::internal::CaptureStderr();
    EXPECT_EQ(w_mconf_load(bad.c_str()), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("(1244): Invalid configuration at '" + bad + "': "), std::string::npos) << log;
    // The good document is gone too, because the loader unloads it before it reads the new path.
    EXPECT_EQ(w_mconf_get_section("cluster"), nullptr);
    EXPECT_EQ(w_mconf_loaded_path(), nullptr);
    EXPECT_EQ(w_mconf_validate(bad.c_str()), -1);
}

TEST_F(MconfTest, EntryPointsOverTheLibrary)
{
    char error[64] = "";
    // A made-up non-null value, never dereferenced, so that the null seen after the failed load
    // must have been written by mconf_load. The first call, with a null path, returns before it
    // clears the pointer.
    mconf_document* document = reinterpret_cast<mconf_document*>(1);
    EXPECT_EQ(mconf_load(nullptr, nullptr, 0, &document, error, sizeof(error)), -1);
    EXPECT_STREQ(error, "mconf_load: invalid arguments");
    EXPECT_EQ(mconf_validate(nullptr, nullptr, error, sizeof(error)), -1);
    EXPECT_STREQ(error, "mconf_validate: invalid arguments");
    char tiny[8];
    EXPECT_EQ(mconf_load((m_dir / "absent.conf").c_str(), nullptr, 0, &document, tiny, sizeof(tiny)), -1);
    EXPECT_EQ(document, nullptr);
    // The message is longer than the buffer, so 7 characters and the terminator remain.
    EXPECT_EQ(strlen(tiny), 7U);

    const std::string path = write("good.conf", config("alpha"));
    // An empty home is treated like a null one.
    ASSERT_EQ(mconf_load(path.c_str(), "", 0, &document, error, sizeof(error)), 0);
    char* cluster = mconf_get_section_text(document, "cluster");
    ASSERT_NE(cluster, nullptr);
    EXPECT_NE(std::string(cluster).find("\"node_name\":\"alpha\""), std::string::npos) << cluster;
    free(cluster);
    EXPECT_EQ(mconf_get_section_text(document, "no-such-section"), nullptr);
    EXPECT_EQ(mconf_get_section_text(nullptr, "cluster"), nullptr);
    char* dump = mconf_dump(document);
    ASSERT_NE(dump, nullptr);
    cJSON* whole = cJSON_Parse(dump);
    // The file has no remote element, so this object was added by the library when it loaded the
    // document.
    EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItem(whole, "remote")));
    cJSON_Delete(whole);
    free(dump);
    mconf_free(document);
    mconf_free(nullptr);
    // Checking the files finds the certificates the configuration names missing here.
    char checked[2048];
    // The same file loaded above with the checks off; only turning them on makes it fail.
    EXPECT_EQ(mconf_validate(path.c_str(), nullptr, checked, sizeof(checked)), -1);
    EXPECT_NE(std::string(checked).find(".pem"), std::string::npos) << checked;
    mconf_document* strict = nullptr;
    EXPECT_EQ(mconf_load_checked(path.c_str(), nullptr, &strict, checked, sizeof(checked)), -1);
    EXPECT_EQ(strict, nullptr);
}

TEST(MconfValues, TimesAndSizes)
{
    // A bare number and a text without a unit both mean seconds, and "1w" is 7 times 86400, or
    // 604800. 1e19 lies above 2^63, about 9.22e18, and is refused before the cast. The empty text
    // is stopped by the leading-digit test.
    const struct
    {
        const char* json;
        int64_t seconds;
    } times[] = {
        {"30", 30}, {"\"30\"", 30}, {"\"30s\"", 30}, {"\"2m\"", 120}, {"\"1h\"", 3600}, {"\"1d\"", 86400},
        {"\"1w\"", 604800}, {"12.9", 12}, {"-5", -1}, {"\"abc\"", -1}, {"\"5x\"", -1}, {"true", -1}, {"null", -1},
        {"\"\"", -1}, {"1e19", -1}, {"\"-3\"", -1},
    };
    for (const auto& t : times)
    {
        cJSON* item = cJSON_Parse(t.json);
        EXPECT_EQ(w_mconf_json_time(item), t.seconds) << t.json;
        cJSON_Delete(item);
    }
    EXPECT_EQ(w_mconf_json_time(nullptr), -1);

    // Units are powers of 1024: "10M" is 10 times 1048576, or 10485760. A space before the digits
    // or before the unit is refused.
    const struct
    {
        const char* json;
        int64_t bytes;
    } sizes[] = {
        {"\"10M\"", 10485760}, {"\"1k\"", 1024}, {"\"512\"", 512}, {"\"2G\"", 2147483648LL}, {"\"7B\"", 7},
        {"4096", 4096}, {"\"10 M\"", -1}, {"\"-1\"", -1}, {"-1", -1}, {"\" 5\"", -1}, {"{}", -1},
    };
    for (const auto& s : sizes)
    {
        cJSON* item = cJSON_Parse(s.json);
        EXPECT_EQ(w_mconf_json_size(item), s.bytes) << s.json;
        cJSON_Delete(item);
    }

    cJSON* yes = cJSON_CreateTrue();
    cJSON* number = cJSON_CreateNumber(1);
    EXPECT_EQ(w_mconf_json_bool(yes, 0), 1);
    // The number 1 is not a JSON boolean, so the default 0 comes back.
    EXPECT_EQ(w_mconf_json_bool(number, 0), 0);
    EXPECT_EQ(w_mconf_json_bool(nullptr, 1), 1);
    testing::internal::CaptureStderr();
    w_mconf_json_invalid("port", number);
    w_mconf_json_invalid("port", nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("(1235): Invalid value for element 'port': 1."), std::string::npos) << log;
    EXPECT_NE(log.find("(1235): Invalid value for element 'port': (null)."), std::string::npos) << log;
    cJSON_Delete(yes);
    cJSON_Delete(number);
}

TEST(MconfValues, DisconnectionTime)
{
    const struct
    {
        const char* global;
        int result;
        int64_t seconds;
    } cases[] = {
        {"{}", 0, 900}, {"{\"agents_disconnection_time\":\"15m\"}", 0, 900},
        {"{\"agents_disconnection_time\":20}", 0, 20}, {"{\"agents_disconnection_time\":0}", -1, 900},
        {"{\"agents_disconnection_time\":\"x\"}", -1, 900},
    };
    for (const auto& c : cases)
    {
        cJSON* global = cJSON_Parse(c.global);
        // Starts at 900 in each case, so the refused values must be seen to leave it unchanged.
        int64_t seconds = 900;
        // Captured and dropped, only to keep the expected error lines out of the test output.
        testing::internal::CaptureStderr();
        EXPECT_EQ(w_remote_json_disconnection_time(global, &seconds), c.result) << c.global;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(seconds, c.seconds) << c.global;
        cJSON_Delete(global);
    }
    // Without a section there is nothing to read, which counts as success.
    EXPECT_EQ(w_remote_json_disconnection_time(nullptr, nullptr), 0);
}

namespace
{
// Text that the provider below parses; null plays a configuration without a cluster section.
const char* g_cluster = nullptr;
// Parses a new tree on every call, because the cluster functions delete the one they receive.
cJSON* fixed_cluster(const char* section)
{
    return g_cluster && strcmp(section, "cluster") == 0 ? cJSON_Parse(g_cluster) : nullptr;
}
} // namespace

TEST(MconfCluster, NodeTypeAndNames)
{
    w_set_section_provider(fixed_cluster);
    const struct
    {
        const char* cluster;
        int check, flag, worker;
        const char* node_name;
        const char* name;
    } cases[] = {
        {"{\"node_type\":\"worker\",\"node_name\":\"w1\",\"name\":\"c\"}", 0, 1, 1, "w1", "c"},
        {"{\"node_type\":\"master\",\"node_name\":\"\"}", 0, 0, 0, "undefined", "undefined"},
        {"{\"node_type\":7}", 0, 0, 0, "undefined", "undefined"},
        {"{}", 1, -1, 0, "undefined", "undefined"},
        {nullptr, -1, -1, -1, "undefined", "undefined"},
    };
    for (const auto& c : cases)
    {
        g_cluster = c.cluster;
        // 99 is a value the function never stores, so the check also proves that the flag is
        // written when the section is missing.
        int flag = 99;
        EXPECT_EQ(cluster_check_node_type(&flag), c.check) << (c.cluster ? c.cluster : "none");
        EXPECT_EQ(flag, c.flag);
        // With an empty section the check gives 1 and the flag -1, yet the worker answer is 0.
        // Only the missing section gives -1 here.
        EXPECT_EQ(cluster_is_worker_node(), c.worker);
        char* node = cluster_get_node_name();
        char* name = cluster_get_name();
        EXPECT_STREQ(node, c.node_name);
        EXPECT_STREQ(name, c.name);
        free(node);
        free(name);
    }
    // The last case left g_cluster null, hence -1; the call also shows that the flag pointer is
    // optional.
    EXPECT_EQ(cluster_check_node_type(nullptr), -1);
    g_cluster = nullptr;
    // The provider is global, so it is reset for the tests that follow.
    w_set_section_provider(nullptr);
}
