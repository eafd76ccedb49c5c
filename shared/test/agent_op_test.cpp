// Tests of agent_op's parsers: a table of uname texts, update messages filling the
// agent record, version parts and architectures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <shared/agent_op.h>

namespace
{
struct Info
{
    agent_info_data_t* data = static_cast<agent_info_data_t*>(calloc(1, sizeof(agent_info_data_t)));
    ~Info() { free_agent_info_data(data); }
};

std::string text(const char* value)
{
    return value ? value : "<null>";
}

struct Os
{
    agent_os_data_t os {};
    explicit Os(const char* uname)
    {
        std::string copy(uname);
        parse_uname_string(copy.data(), &os);
    }
    ~Os()
    {
        for (char* t : {os.os_name, os.os_version, os.os_major, os.os_minor, os.os_platform, os.os_arch, os.os_type,
                        os.hostname})
        {
            free(t);
        }
    }
};
} // namespace

TEST(AgentUname, Table)
{
    const struct
    {
        const char* uname;
        const char* name;
        const char* version;
        const char* major;
        const char* minor;
        const char* platform;
        const char* arch;
        const char* hostname;
    } cases[] = {
        {"Linux |web01 |5.15.0-91-generic |#101-Ubuntu SMP |x86_64 [Ubuntu|ubuntu: 22.04.3 LTS (Jammy Jellyfish)]",
         "Ubuntu", "22.04.3 LTS", "22", "04", "ubuntu", "x86_64", "web01"},
        {"Linux |old32 |2.6.32-x86_64-custom |#1 SMP |i686 [CentOS|centos: 6.10]", "CentOS", "6.10", "6", "10",
         "centos", "x86_64", "old32"},
        {"Linux |bare |6.1.0 |#1 |aarch64", "<null>", "<null>", "<null>", "<null>", "<null>", "aarch64", "bare"},
        {"Linux |h |6.1 |#1 |armv7l [Raspbian]", "Raspbian", "<null>", "<null>", "<null>", "<null>", "armv7", "h"},
        {"Microsoft Windows 7 Professional [Ver: 6.1.7601] |win7 |x64 -", "Microsoft Windows 7 Professional",
         "6.1.7601", "6", "1", "windows", "x64", "win7"},
        {"Microsoft Windows XP [Ver: 5-SP3]", "Microsoft Windows XP", "5-SP3", "5", "3", "windows", "<null>",
         "<null>"},
        {"Microsoft Windows Server [Ver: 10.0.17763 |srv |", "Microsoft Windows Server", "10.0.17763 |srv |", "10",
         "0", "windows", "<null>", "<null>"},
        {"SunOS |sol |5.11 |11.4 |i86pc [SunOS|sunos: 11.4]", "SunOS", "11.4", "11", "4", "sunos", "i86pc", "sol"},
    };
    for (const auto& c : cases)
    {
        testing::internal::CaptureStderr();
        Os os(c.uname);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text(os.os.os_name), c.name) << c.uname;
        EXPECT_EQ(text(os.os.os_version), c.version) << c.uname;
        EXPECT_EQ(text(os.os.os_major), c.major) << c.uname;
        EXPECT_EQ(text(os.os.os_minor), c.minor) << c.uname;
        EXPECT_EQ(text(os.os.os_platform), c.platform) << c.uname;
        EXPECT_EQ(text(os.os.os_arch), c.arch) << c.uname;
        EXPECT_EQ(text(os.os.hostname), c.hostname) << c.uname;
        EXPECT_EQ(log.find("missing closing ']'") != std::string::npos, strstr(c.uname, "[Ver: 10") != nullptr)
            << log;
    }
    parse_uname_string(nullptr, nullptr);
}

TEST(AgentUpdate, MessagesFillTheRecord)
{
    {
        Info info;
        ASSERT_EQ(parse_agent_update_msg("Linux |web01 |5.15 |#1 |x86_64 [Ubuntu|ubuntu: 22.04] - Kelto v5.0.0 / "
                                         "4c5d\nab12cd merged.mg\n#\"_agent_ip\":10.0.0.5\n!label ignored\n\n",
                                         info.data),
                  0);
        ASSERT_NE(info.data->osd, nullptr);
        EXPECT_EQ(text(info.data->osd->os_name), "Ubuntu");
        EXPECT_EQ(text(info.data->version), "Kelto v5.0.0");
        EXPECT_EQ(text(info.data->merged_sum), "ab12cd");
        EXPECT_EQ(text(info.data->agent_ip), "10.0.0.5");
    }
    {
        Info info;
        parse_agent_update_msg("ab12cd merged.mg\n", info.data);
        EXPECT_EQ(info.data->osd, nullptr);
        EXPECT_EQ(info.data->version, nullptr);
        EXPECT_EQ(text(info.data->merged_sum), "ab12cd");
    }
    {
        Info info;
        parse_agent_update_msg("Linux |a |1 |2 |x86_64 - Kelto v4.9.0 / s1\n"
                               "Linux |b |1 |2 |aarch64 - Kelto v9.9.9 / s2\nffee merged.mgt\n",
                               info.data);
        EXPECT_EQ(text(info.data->osd->hostname), "a");
        EXPECT_EQ(text(info.data->osd->os_arch), "x86_64");
        EXPECT_EQ(text(info.data->version), "Kelto v4.9.0");
        EXPECT_EQ(text(info.data->merged_sum), "ffee");
    }
    {
        Info info;
        parse_agent_update_msg("Linux |a |1 |2 |x86_64 - some agent\n", info.data);
        EXPECT_NE(info.data->osd, nullptr);
        EXPECT_EQ(info.data->version, nullptr);
    }
    {
        Info info;
        parse_agent_update_msg("Linux |a |1 |2 |x86_64 - build Kelto v5.1.0", info.data);
        EXPECT_EQ(text(info.data->version), "Kelto v5.1.0");
    }
    EXPECT_EQ(parse_agent_update_msg("x", nullptr), -1);
    free_agent_info_data(nullptr);
}

TEST(AgentUpdate, VersionPartsAndArchitectures)
{
    char* major = nullptr;
    char* minor = nullptr;
    extract_os_version_parts("abc", &major, &minor);
    EXPECT_EQ(major, nullptr);
    EXPECT_EQ(minor, nullptr);
    extract_os_version_parts("11", &major, &minor);
    EXPECT_EQ(text(major), "11");
    EXPECT_EQ(minor, nullptr);
    free(major);
    char* arch = get_os_arch("amd64 and arm64");
    EXPECT_EQ(text(arch), "amd64");
    free(arch);
    EXPECT_EQ(get_os_arch("riscv64"), nullptr);
}
