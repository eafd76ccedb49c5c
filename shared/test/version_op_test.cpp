// The host's version from uname and from release files under a fake root, the
// processor count from a fake control group, version ordering and the host line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <shared/version_op.h>

#include <testkit/tempHome.hpp>

namespace
{
// The expected fields of one host. A null pointer means the field must be null, which is not the
// same as an empty string.
struct Fields
{
    const char* name;
    const char* platform;
    const char* version;
    const char* major;
    const char* minor;
    const char* patch;
    const char* codename;
};

std::string text(const char* value)
{
    return value != nullptr ? value : "(null)";
}

void expectFields(const host_version_t* info, const Fields& want, const std::string& label)
{
    // A failed assertion here returns from this helper only; the calling test goes on with its
    // next statement.
    ASSERT_NE(info, nullptr) << label;
    EXPECT_EQ(text(info->os_name), text(want.name)) << label;
    EXPECT_EQ(text(info->os_platform), text(want.platform)) << label;
    EXPECT_EQ(text(info->os_version), text(want.version)) << label;
    EXPECT_EQ(text(info->os_major), text(want.major)) << label;
    EXPECT_EQ(text(info->os_minor), text(want.minor)) << label;
    EXPECT_EQ(text(info->os_patch), text(want.patch)) << label;
    EXPECT_EQ(text(info->os_codename), text(want.codename)) << label;
}

// Runs against the real host, so it compares with what uname reports now and asks only that some
// version was found.
TEST(HostVersion, UnameFieldsAndAVersion)
{
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    host_version_t* info = get_unix_version();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->sysname, names.sysname);
    EXPECT_STREQ(info->nodename, names.nodename);
    EXPECT_STREQ(info->machine, names.machine);
    ASSERT_NE(info->os_version, nullptr);
    free_host_version(info);
    // Freeing null must be harmless.
    free_host_version(nullptr);
}

// Builds a small root directory with release files and commands, so the detection can be tested
// for systems other than the one running the test.
class HostRoot : public testkit::TempHomeTest
{
protected:
    // Creates the parent directories as needed and replaces a file that is already there, which
    // lets a test reuse one root for several rows.
    void file(const std::string& path, const std::string& content)
    {
        const auto full = m_dir / path;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full) << content;
    }
    // A fake system command: prints its lines, by first argument.
    void command(const std::string& name, const std::map<std::string, std::string>& outputs)
    {
        // The script picks its output by the first argument. The empty key answers a call without
        // arguments, because "$1" is then empty; an argument with no entry prints nothing. Outputs
        // are placed in single quotes, so they must not contain one.
        std::string script = "#!/bin/sh\ncase \"$1\" in\n";
        for (const auto& [arg, out] : outputs)
        {
            script += "  \"" + arg + "\") printf '%s' '" + out + "' ;;\n";
        }
        script += "esac\n";
        file("usr/bin/" + name, script);
        // The script needs its execute bit, which a file written by a stream doesn't have.
        std::filesystem::permissions(m_dir / "usr/bin" / name, std::filesystem::perms::owner_all);
    }
    // The caller frees the result.
    host_version_t* load() { return get_unix_version_at(m_dir.c_str()); }
};

TEST_F(HostRoot, OsReleaseCases)
{
    // The parts stay text, so "22.04.3" gives the minor "04" with its zero. The codename comes
    // from the parentheses in VERSION. Some systems have their own rule: SLES "15-SP4" becomes
    // 15.4, RHCOS takes 9.2 from RHEL_VERSION instead of 413.92, and Tumbleweed's dated VERSION_ID
    // is dropped, leaving an empty version.
    const struct
    {
        const char* label;
        const char* content;
        Fields want;
    } cases[] = {
        {"ubuntu",
         "NAME=\"Ubuntu\"\nVERSION=\"22.04.3 LTS (Code Name)\"\nID=ubuntu\n",
         {"Ubuntu", "ubuntu", "22.04.3 LTS (Code Name)", "22", "04", "3", "Code Name"}},
        {"version wins over an earlier VERSION_ID",
         "NAME=Rocky\nVERSION_ID=\"9.1\"\nVERSION=\"9.2 (Blue Onyx)\"\nID=\"rocky\"\n",
         {"Rocky", "rocky", "9.2 (Blue Onyx)", "9", "2", nullptr, "Blue Onyx"}},
        {"VERSION_ID alone", "NAME=Alma\nVERSION_ID=9.2\nID=almalinux\n", {"Alma", "almalinux", "9.2", "9", "2", nullptr, nullptr}},
        {"tumbleweed",
         "NAME=\"openSUSE Tumbleweed\"\nVERSION_ID=\"20240101\"\nID=\"opensuse-tumbleweed\"\n",
         {"openSUSE Tumbleweed", "opensuse-tumbleweed", "", nullptr, nullptr, nullptr, nullptr}},
        {"sles", "NAME=SLES\nVERSION=15-SP4\nID=sles\n", {"SLES", "sles", "15.4", "15", "4", nullptr, nullptr}},
        {"rhcos",
         "NAME=\"Red Hat Enterprise Linux CoreOS\"\nVERSION=\"413.92\"\nID=rhcos\nRHEL_VERSION=9.2\n",
         {"Red Hat Enterprise Linux CoreOS", "rhcos", "9.2", "9", "2", nullptr, nullptr}},
        {"id cut at a blank, first occurrence only, leading =",
         "==NAME=Debian GNU/Linux\nID=debian extra\nID=other\nVERSION_ID=\"12\"\nNAME=Other\n",
         {"Debian GNU/Linux", "debian", "12", "12", nullptr, nullptr, nullptr}},
    };
    for (const auto& c : cases)
    {
        file("etc/os-release", c.content);
        host_version_t* info = load();
        expectFields(info, c.want, c.label);
        free_host_version(info);
    }
}

// With no etc/os-release, the copy under usr/lib is read. It knows only "7"; the centos-release
// file refines this to 7.9, leaves out the 2009 part, and the result carries no codename although
// both files have "(Core)".
TEST_F(HostRoot, CentosReleaseRefinesOsRelease)
{
    file("usr/lib/os-release", "NAME=\"CentOS Linux\"\nVERSION=\"7 (Core)\"\nID=\"centos\"\n");
    file("etc/centos-release", "CentOS Linux release 7.9.2009 (Core)\n");
    host_version_t* info = load();
    expectFields(info, {"CentOS Linux", "centos", "7.9", "7", "9", nullptr, nullptr}, "centos");
    free_host_version(info);
}

TEST_F(HostRoot, ReleaseFilesWhenOsReleaseFallsShort)
{
    // Each row's file implies a name and platform that the file itself may not state, such as
    // "rhel" for redhat-release. When the Debian file holds no number, the version is "0.0" and
    // the major stays null; the empty Arch file gives "" instead.
    const struct
    {
        const char* path;
        const char* content;
        Fields want;
    } cases[] = {
        {"etc/redhat-release",
         "Red Hat Enterprise Linux Server release 6.10 (Santiago)\n",
         {"Red Hat Enterprise Linux Server", "rhel", "6.10", "6", "10", nullptr, nullptr}},
        {"etc/fedora-release", "Fedora release 39 (Thirty Nine)\n", {"Fedora", "fedora", "39", "39", nullptr, nullptr, nullptr}},
        {"etc/arch-release", "\n", {"Arch Linux", "arch", "", nullptr, nullptr, nullptr, nullptr}},
        {"etc/lsb-release",
         "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=20.04\n",
         {"Ubuntu", "ubuntu", "20.04", "20", "04", nullptr, nullptr}},
        {"etc/debian_version", "bookworm/sid\n", {"Debian GNU/Linux", "debian", "0.0", nullptr, nullptr, nullptr, nullptr}},
        {"etc/alpine-release", "3.19.1\n", {"Alpine Linux", "alpine", "3.19.1", "3", "19", "1", nullptr}},
        {"etc/SuSE-release", "SUSE Linux Enterprise Server 11\nVERSION = 11\n", {"SuSE Linux", "suse", "11", "11", nullptr, nullptr, nullptr}},
    };
    for (const auto& c : cases)
    {
        // Clears the previous row's release file; left in place, it could be picked instead of
        // this row's.
        std::filesystem::remove_all(m_dir / "etc");
        // No NAME: the os-release is discarded and the release file is read.
        file("etc/os-release", "VERSION_ID=1\nID=x\n");
        file(c.path, c.content);
        host_version_t* info = load();
        expectFields(info, c.want, c.path);
        free_host_version(info);
    }
}

TEST_F(HostRoot, SystemCommandsWithoutReleaseFiles)
{
    // With no release files in this root, the system is told from the output of uname. Each later
    // call replaces this script.
    command("uname", {{"", "Linux\n"}});
    host_version_t* linux = load();
    expectFields(linux, {"Linux", "linux", "0.0", nullptr, nullptr, nullptr, nullptr}, "linux");
    free_host_version(linux);

    // The platform is reported as "bsd", not FreeBSD, and the text after the dash is cut:
    // 13.2-RELEASE becomes 13.2.
    command("uname", {{"", "FreeBSD\n"}, {"-r", "13.2-RELEASE\n"}});
    host_version_t* bsd = load();
    expectFields(bsd, {"BSD", "bsd", "13.2", "13", "2", nullptr, nullptr}, "bsd");
    free_host_version(bsd);

    command("uname", {{"", "Darwin\n"}, {"-r", "23.2.0\n"}});
    // The version comes from sw_vers, 14.2.1, and not from the Darwin release 23.2.0 that uname
    // prints. The release name is then appended to it in parentheses.
    command("sw_vers", {{"-productVersion", "14.2.1\n"}, {"-buildVersion", "23C71\n"}});
    command("system_profiler", {{"SPSoftwareDataType", "Software:\n\n    System Software Overview:\n\n      System Version: macOS 14.2.1 (23C71)\n"}});
    host_version_t* mac = load();
    expectFields(mac, {"macOS", "darwin", "14.2.1 (Sonoma)", "14", "2", "1", "Sonoma"}, "darwin");
    EXPECT_EQ(text(mac->os_build), "23C71");
    free_host_version(mac);

    // With the commands gone as well, name and platform stay null and the version is "0.0", but a
    // record is still returned with sysname filled.
    std::filesystem::remove_all(m_dir / "usr");
    host_version_t* nothing = load();
    expectFields(nothing, {nullptr, nullptr, "0.0", nullptr, nullptr, nullptr, nullptr}, "no command");
    ASSERT_NE(nothing->sysname, nullptr);
    free_host_version(nothing);
}

// Uses the temporary directory as a control group root, so quotas can be set without touching the
// real one.
class CgroupRoot : public testkit::TempHomeTest
{
protected:
    // The processors this process may run on by affinity. It is the upper bound for the expected
    // counts, which therefore hold on any test machine.
    int m_allowed = 0;
    void SetUp() override
    {
        // The base class goes first, as in any fixture that builds on another's set-up.
        testkit::TempHomeTest::SetUp();
        cpu_set_t set;
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        m_allowed = CPU_COUNT(&set);
    }
    void file(const std::string& path, const std::string& content)
    {
        std::filesystem::create_directories((m_dir / path).parent_path());
        std::ofstream(m_dir / path) << content;
    }
};

// The count is quota divided by period, rounded up and capped at the allowed processors. 50000 /
// 100000 = 0.5 gives 1; 150000 / 100000 = 1.5 gives 2, or 1 on a host with a single processor. No
// file, "max" or a period of 0 sets no limit; the last would otherwise divide by zero.
TEST_F(CgroupRoot, QuotasOfBothVersions)
{
    EXPECT_EQ(get_nproc_at(m_dir.c_str()), m_allowed);
    file("cpu.max", "max 100000\n");
    EXPECT_EQ(get_nproc_at(m_dir.c_str()), m_allowed);
    file("cpu.max", "50000 100000\n");
    EXPECT_EQ(get_nproc_at(m_dir.c_str()), 1);
    file("cpu.max", "150000 100000\n");
    EXPECT_EQ(get_nproc_at(m_dir.c_str()), std::min(2, m_allowed));
    file("cpu.max", "100000 0\n");
    EXPECT_EQ(get_nproc_at(m_dir.c_str()), m_allowed);
    // Removes the version 2 file so that the version 1 pair below decides. There a quota of -1
    // means no limit, and 100000 over 100000 gives one processor.
    std::filesystem::remove(m_dir / "cpu.max");
    file("cpu/cpu.cfs_quota_us", "-1\n");
    file("cpu/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(get_nproc_at(m_dir.c_str()), m_allowed);
    file("cpu/cpu.cfs_quota_us", "100000\n");
    EXPECT_EQ(get_nproc_at(m_dir.c_str()), 1);
    EXPECT_GE(get_nproc(), 1);
}

// The last argument says whether the patch counts: 4.8.1 equals 4.8.0 without it and is greater
// with it. Parts are compared from the left as numbers, so 5 beats 4.99.99, and text before the
// version is ignored.
TEST(Versions, Compare)
{
    EXPECT_EQ(compare_versions("v4.8.1", "v4.8.0", false), 0);
    EXPECT_EQ(compare_versions("v4.8.1", "v4.8.0", true), 1);
    EXPECT_EQ(compare_versions("Kelto v4.7.9", "v4.8", false), -1);
    EXPECT_EQ(compare_versions("5", "4.99.99", true), 1);
}

TEST(SystemInfo, HostLineLayout)
{
    const std::string line = get_system_info_string();
    // The expression must match the whole line, with the bars and brackets in these places. The
    // version may hold only digits and dots, so a suffix after it would fail.
    EXPECT_THAT(line, ::testing::MatchesRegex(".* \\|.* \\|.* \\|.* \\|.* \\[.*\\|.*: .*\\] - Kelto v[0-9.]+"));
    // Repeated calls must give the same text.
    EXPECT_EQ(get_system_info_string(), get_system_info_string());
}
} // namespace
