// Tests of PortaldConfig on a configuration file in a temporary home: the remote section
// and cluster read, byte limits and out-of-bound options refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <config/mconf_config.h>
#include <portald/config.h>
#include <shared/debug_op.h>

#include "portaldFixture.hpp"

using ::testing::HasSubstr;

namespace
{
// The daemon keeps its configuration's texts for its whole run; a test frees them.
struct OwnedRemote : remote_config_t
{
    // Zeroing the base leaves each text null until the configuration sets it, and free() accepts
    // null, so a partly filled structure can be released too.
    OwnedRemote()
        : remote_config_t {}
    {
    }
    ~OwnedRemote()
    {
        // Lists the texts that are released one by one. A new text in remote_config_t has to be
        // added here or the tests leak it.
        for (char* text : {local_ip, bind_addr, global_prefix, certificate, key, ca, ca_certificate, ciphers, groups})
        {
            free(text);
        }
    }
};

class Configuration : public PortaldHome
{
protected:
    std::string m_conf;

    void SetUp() override
    {
        // Has to run first, since the path of the configuration file is built from the home's
        // m_dir.
        PortaldHome::SetUp();
        // As the daemon's start-up: cluster values come through the loaded document.
        w_set_section_provider(w_mconf_section_provider);
        m_conf = (m_dir / "kelto-manager.conf").string();
        // The remote section sets nothing but the legacy switch, so the other remote values the
        // tests see are defaults.
        std::ofstream(m_conf) << "<kelto_config>\n<indexer><hosts><host>https://127.0.0.1:9200</host></hosts>"
                                 "</indexer>\n<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key><name>kelto</name>"
                                 "<node_name>node01</node_name></cluster>\n<remote><legacy><enabled>yes</enabled>"
                                 "</legacy></remote>\n</kelto_config>\n";
    }
    void TearDown() override
    {
        // The provider is withdrawn before the document it serves is unloaded, and the home
        // directory goes last.
        w_set_section_provider(nullptr);
        w_mconf_unload();
        PortaldHome::TearDown();
    }
    void setOptions(const std::string& text) const
    {
        // Opening the stream truncates the file, so each case sees its own options and none of the
        // case before.
        std::ofstream(m_dir / "internal_options.conf") << text;
    }
};

TEST_F(Configuration, ReadsTheRemoteSectionAndTheCluster)
{
    OwnedRemote remote;
    ASSERT_EQ(PortaldConfig(m_conf.c_str(), &remote), 1);
    EXPECT_EQ(remote.legacy_enabled, 1);
    // The file names no port, queue size or disconnection time, so 1514, 131072 and 900 show the
    // defaults being filled in.
    EXPECT_EQ(remote.port, 1514);
    EXPECT_EQ(remote.queue_size, 131072);
    EXPECT_EQ(remote.agents_disconnection_time, 900);
    EXPECT_STREQ(portald_node_name, "node01");
    EXPECT_EQ(portald_agent_limits.syscollector.packages_limit, 30000);
    EXPECT_EQ(portald_options.receive_chunk, 4096);
}

// The limit has a gap: 0 is accepted, 1 to 1023 are refused and 1024 is accepted again. The cases
// take both sides of the upper edge, 1023 and 1024.
TEST_F(Configuration, ByteLimitsBelowOneKibibyteAreRefused)
{
    struct Case
    {
        const char* options;
        int result;
        // Null when the options are accepted; the log is then not examined.
        const char* error;
    };
    const Case cases[] {
        {"portald.queue_max_bytes=0\nportald.batch_events_max_bytes=0\n", 1, nullptr},
        {"portald.queue_max_bytes=1024\n", 1, nullptr},
        {"portald.queue_max_bytes=1023\n", -1, "portald.queue_max_bytes (1023) is below the minimum of 1024 bytes."},
        {"portald.batch_events_max_bytes=1\n", -1,
         "portald.batch_events_max_bytes (1) is below the minimum of 1024 bytes."},
    };
    for (const Case& test : cases)
    {
        setOptions(test.options);
        // Declared inside the loop, so each case starts from a zeroed structure and frees its
        // texts, also when the options are refused.
        OwnedRemote remote;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(PortaldConfig(m_conf.c_str(), &remote), test.result) << test.options;
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (test.error != nullptr)
        {
            EXPECT_THAT(log, HasSubstr(test.error));
        }
    }
}

TEST_F(Configuration, AnOptionOutsideItsBoundsEndsTheDaemon)
{
    // 100 lies below the option's minimum of 1024. Such a value ends the process with code 1,
    // whereas a byte limit that is too small makes PortaldConfig return -1.
    setOptions("portald.receive_chunk=100\n");
    EXPECT_EXIT(
        {
            remote_config_t remote {};
            PortaldConfig(m_conf.c_str(), &remote);
        },
        ::testing::ExitedWithCode(1), "Invalid definition for portald.receive_chunk: '100'");
}
} // namespace
