// Tests of the version rules and the repository layout, unsafe texts included.
#include <gtest/gtest.h>

#include "upgrade/repoLayout.hpp"
#include "upgrade/versionRules.hpp"

namespace job_registry::upgrade
{
namespace
{
TEST(VersionRules, ParsingAndOrder)
{
    struct Parse
    {
        const char* text;
        std::int32_t major, minor, patch;
    };
    const Parse parses[] {
        {"v4.14.0", 4, 14, 0},       {"4.14.0", 4, 14, 0},       {"Kelto v4.14.0", 4, 14, 0}, {"v4.14", 4, 14, 0},
        {"v4", 4, 0, 0},             {"v4.14.0-rc1", 4, 14, 0},  {"v4.14.0.7", 4, 14, 0},     {"v4.x.1", 4, 0, 0},
        {"v4..1", 4, 0, 1},          {"vabc", 0, 0, 0},          {"V4.14.0", 0, 0, 0},
        {"v99999999999.1.2", 2147483647, 1, 2}, {"v4294967297.0.0", 2147483647, 0, 0},
    };
    for (const auto& p : parses)
    {
        const auto version = parseVersion(p.text);
        EXPECT_EQ(version.major, p.major) << p.text;
        EXPECT_EQ(version.minor, p.minor) << p.text;
        EXPECT_EQ(version.patch, p.patch) << p.text;
    }
    EXPECT_EQ(compareVersions("Kelto v4.14.0", "4.14.0", true), 0);
    EXPECT_EQ(compareVersions("v4.14.1", "v4.14.0", false), 0);
    EXPECT_EQ(compareVersions("v4.14.1", "v4.14.0", true), 1);
    EXPECT_EQ(compareVersions("v10.0.0", "v9.9.9", true), 1);
    // Saturation keeps a ten-digit component above every smaller one instead of wrapping below it.
    EXPECT_EQ(compareVersions("v4294967297.0.0", "v5.0.0", true), 1);
    EXPECT_FALSE(extractVersionText("V4.14.0"));
    EXPECT_EQ(parseKpkCustomVersion("/x/kelto_agent_v4.14.0_linux_x86_64.rpm.kpk"), "v4.14.0");
    EXPECT_FALSE(parseKpkCustomVersion("kelto_agent_v4.14.0.kpk"));
    EXPECT_FALSE(parseKpkCustomVersion("agent.kpk"));
    EXPECT_FALSE(parseKpkCustomVersion("dir/"));
}

TEST(VersionRules, UpgradeChecks)
{
    struct Case
    {
        const char* agent;
        const char* manager;
        const char* requested;
        bool force;
        UpgradeError error;
        std::string version;
    };
    const Case cases[] {
        {"V4.14.0", "v5.0.0", "", false, UpgradeError::AgentNotFound, ""},
        {"Kelto v2.9.9", "v5.0.0", "", true, UpgradeError::RemoteUpgradeUnavailable, ""},
        {"Kelto v4.8.0", "v5.0.0", "", false, UpgradeError::DirectUpgradeUnsupported, ""},
        {"Kelto v4.14.0", "v5.0.0", "", false, UpgradeError::Success, "v5.0.0"},
        {"Kelto v5.0.0", "v5.0.0", "", false, UpgradeError::AlreadyUpToDate, ""},
        {"Kelto v5.0.0", "v5.0.0", "", true, UpgradeError::Success, "v5.0.0"},
        {"Kelto v4.14.0", "v5.0.0", "v5.1.0", false, UpgradeError::ForceRequired, ""},
        {"Kelto v4.14.0", "v5.0.0", "v5.1.0", true, UpgradeError::Success, "v5.1.0"},
        {"Kelto v4.14.0", "", "", false, UpgradeError::AgentNotFound, ""},
        {"Kelto v4.14.0", "Kelto v5.0.0", "5.1.0", true, UpgradeError::Success, "5.1.0"},
        {"Kelto v4.14.0", "Kelto v5.0.0", "", false, UpgradeError::Success, "v5.0.0"},
    };
    for (const auto& c : cases)
    {
        const auto check = checkRepositoryUpgrade(c.agent, c.manager, c.requested, c.force);
        EXPECT_EQ(check.error, c.error) << c.agent << " " << c.requested;
        EXPECT_EQ(check.version, c.version) << c.agent << " " << c.requested;
    }
    EXPECT_EQ(checkCustomUpgrade("Kelto v4.13.0", "/x/kelto_agent_v5.0.0_linux_x86_64.rpm.kpk").error,
              UpgradeError::DirectUpgradeUnsupported);
    EXPECT_EQ(checkCustomUpgrade("Kelto v4.13.0", "/x/custom.kpk").error, UpgradeError::Success);
    EXPECT_EQ(checkCustomUpgrade("Kelto v2.0.0", "/x/custom.kpk").error, UpgradeError::RemoteUpgradeUnavailable);
}

TEST(RepoLayout, PackageTypes)
{
    struct Case
    {
        const char* platform;
        const char* major;
        const char* minor;
        const char* arch;
        UpgradeError error;
        const char* type;
    };
    const Case cases[] {
        {"", "22", "04", "x86_64", UpgradeError::AgentNotFound, ""},
        {"aix", "7", "", "ppc", UpgradeError::PackageUnavailable, ""},
        {"windows", "", "", "", UpgradeError::Success, "msi"},
        {"darwin", "14", "", "", UpgradeError::AgentNotFound, ""},
        {"darwin", "", "", "aarch64", UpgradeError::Success, "pkg"},
        {"WINDOWS", "10", "", "", UpgradeError::AgentNotFound, ""},
        {"opensuse-tumbleweed", "", "", "x86_64", UpgradeError::Success, "rpm"},
        {"arch", "", "", "x86_64", UpgradeError::Success, ""},
        {"ubuntu", "22", "", "x86_64", UpgradeError::AgentNotFound, ""},
        {"centos", "5", "", "x86_64", UpgradeError::PackageUnavailable, ""},
        {"sles", "11", "", "x86_64", UpgradeError::PackageUnavailable, ""},
        {"centos", "6", "", "x86_64", UpgradeError::Success, "rpm"},
        {"ubuntu", "22", "04", "x86_64", UpgradeError::Success, "deb"},
        {"gentoo", "2", "", "x86_64", UpgradeError::Success, ""},
    };
    for (const auto& c : cases)
    {
        const auto result = resolvePackageType(c.platform, c.major, c.minor, c.arch);
        EXPECT_EQ(result.error, c.error) << c.platform;
        EXPECT_EQ(result.packageType, c.type) << c.platform;
    }
}

TEST(RepoLayout, WorkedLayouts)
{
    struct Case
    {
        AgentInfo agent;
        const char* version;
        const char* directory;
        const char* file;
    };
    const std::string base = "https://" + std::string(DEFAULT_REPOSITORY_HOST);
    const Case cases[] {
        {{1, "windows", "", "", "x86_64", "", "msi"}, "v4.9.0", "/4.x/kpk/windows/", "kelto_agent_v4.9.0_windows.kpk"},
        {{1, "darwin", "", "", "x86_64", "", "pkg"}, "v4.8.0", "/4.x/kpk/macos/x86_64/pkg/", "kelto_agent_v4.8.0_macos_x86_64.kpk"},
        {{1, "darwin", "", "", "aarch64", "", "pkg"}, "v4.9.0", "/4.x/kpk/macos/pkg/arm64/", "kelto_agent_v4.9.0_macos_arm64.pkg.kpk"},
        {{1, "ubuntu", "22", "04", "x86_64", "", "deb"}, "v4.9.0", "/4.x/kpk/linux/deb/amd64/", "kelto_agent_v4.9.0_linux_amd64.deb.kpk"},
        {{1, "centos", "7", "", "x86_64", "", "rpm"}, "v4.9.0", "/4.x/kpk/linux/rpm/x86_64/", "kelto_agent_v4.9.0_linux_x86_64.rpm.kpk"},
        {{1, "centos", "7", "", "x86_64", "", "rpm"}, "v4.8.9", "/4.x/kpk/linux/x86_64/", "kelto_agent_v4.8.9_linux_x86_64.kpk"},
        {{1, "ubuntu", "16", "04", "x86_64", "", "deb"}, "v3.3.0", "/kpk/ubuntu/16.04/x86_64/", "kelto_agent_v3.3.0_ubuntu_16.04_x86_64.kpk"},
        {{1, "centos", "7", "", "x86_64", "", "rpm"}, "v3.3.0", "/kpk/centos/7/x86_64/", "kelto_agent_v3.3.0_centos_7_x86_64.kpk"},
    };
    for (const auto& c : cases)
    {
        RepoRequest request;
        request.version = c.version;
        const auto result = resolveRepoLayout(c.agent, request);
        EXPECT_EQ(result.error, UpgradeError::Success) << c.file;
        EXPECT_EQ(result.layout.directoryUrl, base + c.directory);
        EXPECT_EQ(result.layout.fileName, c.file);
        EXPECT_EQ(result.layout.versionsUrl, base + c.directory + "versions");
    }
}

TEST(RepoLayout, RepositoriesAndPackageTypeChoice)
{
    RepoRequest request;
    request.version = "v5.0.0";
    request.configuredRepository = "https://Packages.Example.com/kpk";
    EXPECT_EQ(resolveRepositoryUrl(request), "https://Packages.Example.com/kpk/");
    request.requestedRepository = "HTTPS://packages.example.COM/kpk/";
    EXPECT_TRUE(isRequestedRepositoryAllowed(request));
    request.requestedRepository = "https://packages.example.com/KPK/";
    EXPECT_FALSE(isRequestedRepositoryAllowed(request));
    request.requestedRepository.clear();
    request.useHttp = true;
    // Plain http cannot be met by an https repository, so the request is refused rather than quietly upgraded.
    EXPECT_FALSE(isRequestedRepositoryAllowed(request));
    request.configuredRepository.clear();
    EXPECT_FALSE(isRequestedRepositoryAllowed(request));
    request.configuredRepository = "http://mirror.local/kpk";
    EXPECT_TRUE(isRequestedRepositoryAllowed(request));
    request.useHttp = false;
    request.requestedRepository = "https://other.example/kpk/";
    EXPECT_EQ(resolveRepoLayout({1, "windows", "", "", "", "", "msi"}, request).error, UpgradeError::RepositoryNotAllowed);

    RepoRequest plain;
    plain.version = "v5.0.0";
    struct Choice
    {
        const char* reported;
        const char* requested;
        bool force;
        UpgradeError error;
        PackageTypeChoice choice;
        const char* type;
    };
    const Choice choices[] {
        {"", "", false, UpgradeError::PackageUnavailable, PackageTypeChoice::AsReported, ""},
        {"deb", "", false, UpgradeError::Success, PackageTypeChoice::AsReported, "deb"},
        {"", "rpm", false, UpgradeError::Success, PackageTypeChoice::RequestedNoneReported, "rpm"},
        {"deb", "rpm", true, UpgradeError::Success, PackageTypeChoice::RequestedForced, "rpm"},
        {"deb", "rpm", false, UpgradeError::Success, PackageTypeChoice::ReportedKept, "deb"},
        {"deb", "deb", false, UpgradeError::Success, PackageTypeChoice::AsReported, "deb"},
    };
    for (const auto& c : choices)
    {
        plain.packageType = c.requested;
        plain.force = c.force;
        const auto result = resolveRepoLayout({1, "ubuntu", "22", "04", "x86_64", "", c.reported}, plain);
        EXPECT_EQ(result.error, c.error) << c.reported << "/" << c.requested;
        EXPECT_EQ(result.packageTypeChoice, c.choice) << c.reported << "/" << c.requested;
        EXPECT_EQ(result.layout.packageType, c.type) << c.reported << "/" << c.requested;
    }
}

TEST(RepoLayout, UnsafeTextsNeverReachAPath)
{
    RepoRequest request;
    AgentInfo agent {1, "ubuntu", "22", "04", "x86_64", "", "deb"};
    for (const char* version : {"v5.0.0/../../etc", "v5..0", "v5.0.0?x=1", "v5 0"})
    {
        request.version = version;
        EXPECT_EQ(resolveRepoLayout(agent, request).error, UpgradeError::VersionNotFound) << version;
    }
    request.version = "v5.0.0";
    agent.arch = "../x86_64";
    EXPECT_EQ(resolveRepoLayout(agent, request).error, UpgradeError::PackageUnavailable);
    agent.arch = "x86_64";
    request.version = "v3.3.0";
    agent.osMajor = "16/../..";
    EXPECT_EQ(resolveRepoLayout(agent, request).error, UpgradeError::PackageUnavailable);
    EXPECT_TRUE(isSafePathComponent("v4.14.0+build_1-x"));
    EXPECT_FALSE(isSafePathComponent(std::string(65, 'a')));
}

} // namespace
} // namespace job_registry::upgrade
