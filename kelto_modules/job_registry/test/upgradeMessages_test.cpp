// Tests of the upgrade routes' requests and answers: refusals in order, answer texts.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tempDir.hpp>

#include "upgrade/upgradeMessages.hpp"

namespace job_registry::upgrade
{
namespace
{
constexpr std::int64_t NOW = 1'700'000'000;

struct Refusal
{
    const char* name;
    std::string body;
    UpgradeError error;
    std::string message;
};

TEST(UpgradeRequests, RefusalsInCheckOrder)
{
    const auto with = [](const std::string& rest)
    { return R"({"agents":[1],"request_time":)" + std::to_string(NOW) + rest + "}"; };
    const std::vector<Refusal> cases {
        {"array body", "[1]", UpgradeError::MissingParameter, ""},
        {"no agents", R"({"request_time":1})", UpgradeError::MissingParameter, ""},
        {"empty agents", R"({"agents":[]})", UpgradeError::MissingParameter, ""},
        {"agent 0", R"({"agents":[0]})", UpgradeError::InvalidParameter, "Agent id not recognized"},
        {"agent -1", R"({"agents":[3,-1]})", UpgradeError::InvalidParameter, "Agent id not recognized"},
        {"agent too big", R"({"agents":[2147483648]})", UpgradeError::InvalidParameter, "Agent id not recognized"},
        {"agent 1.0", R"({"agents":[1.0]})", UpgradeError::InvalidParameter, "Agent id not recognized"},
        {"agent text", R"({"agents":["1"]})", UpgradeError::InvalidParameter, "Agent id not recognized"},
        {"no time", R"({"agents":[1]})", UpgradeError::InvalidParameter, "Missing required parameter: request_time"},
        {"text time", R"({"agents":[1],"request_time":"1"})", UpgradeError::InvalidParameter,
         "Parameter \"request_time\" should be a number"},
        {"0.9", R"({"agents":[1],"request_time":0.9})", UpgradeError::InvalidParameter,
         "Missing required parameter: request_time"},
        {"1e30", R"({"agents":[1],"request_time":1e30})", UpgradeError::MissingParameter,
         "Parameter \"request_time\" is in the future"},
        {"-1e30", R"({"agents":[1],"request_time":-1e30})", UpgradeError::MissingParameter,
         "Parameter \"request_time\" is too old (>1 year)"},
        {"61 s ahead", R"({"agents":[1],"request_time":)" + std::to_string(NOW + 61) + "}", UpgradeError::MissingParameter,
         "Parameter \"request_time\" is in the future"},
        {"a year and a second", R"({"agents":[1],"request_time":)" + std::to_string(NOW - 31536001) + "}",
         UpgradeError::MissingParameter, "Parameter \"request_time\" is too old (>1 year)"},
        {"null repository", with(R"(,"kpk_repo":null)"), UpgradeError::InvalidParameter,
         "Parameter \"kpk_repo\" should be a string"},
        {"text flag", with(R"(,"use_http":"true")"), UpgradeError::InvalidParameter,
         "Parameter \"use_http\" should be true or false"},
        {"numeric force", with(R"(,"force_upgrade":1)"), UpgradeError::InvalidParameter,
         "Parameter \"force_upgrade\" should be true or false"},
        {"RPM", with(R"(,"package_type":"RPM")"), UpgradeError::InvalidParameter,
         "Invalid parameter \"package_type\", value should be \"rpm\" or \"deb\""},
    };
    for (const auto& c : cases)
    {
        const auto result = parseUpgradeRequest(nlohmann::json::parse(c.body), NOW);
        EXPECT_FALSE(result.value) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
    }
}

TEST(UpgradeRequests, AcceptedBodies)
{
    const auto edge = parseUpgradeRequest(
        nlohmann::json::parse(R"({"agents":[5,5],"request_time":)" + std::to_string(NOW + 60)
                              + R"(,"package_type":"","kpk_repo":"r","version":"v5.0.0","use_http":true,"other":1})"),
        NOW);
    ASSERT_TRUE(edge.value);
    EXPECT_EQ(edge.value->agents, (std::vector<std::int32_t> {5, 5}));
    EXPECT_EQ(edge.value->request_time, NOW + 60);
    EXPECT_TRUE(edge.value->use_http);
    EXPECT_FALSE(edge.value->force_upgrade);
    EXPECT_EQ(edge.value->version, "v5.0.0");
    EXPECT_TRUE(
        parseUpgradeRequest(nlohmann::json::parse(R"({"agents":[1],"request_time":)" + std::to_string(NOW - 31536000) + "}"), NOW)
            .value);
    EXPECT_EQ(parseUpgradeRequest(nlohmann::json::parse(R"({"agents":[1],"request_time":1700000000.7})"), NOW)
                  .value->request_time,
              NOW);

    const auto custom = parseUpgradeCustomRequest(
        nlohmann::json::parse(R"({"agents":[2],"request_time":)" + std::to_string(NOW)
                              + R"(,"file_path":"var/upgrade/x.kpk","installer":"install.sh"})"),
        NOW);
    ASSERT_TRUE(custom.value);
    EXPECT_EQ(custom.value->file_path, "var/upgrade/x.kpk");
    EXPECT_EQ(custom.value->installer, "install.sh");
    for (const char* installer : {"../x.sh", "/bin/sh", "..", "a\\\\b"})
    {
        const auto refused = parseUpgradeCustomRequest(
            nlohmann::json {{"agents", {2}}, {"request_time", NOW}, {"installer", installer}}, NOW);
        EXPECT_EQ(refused.error, UpgradeError::InvalidParameter) << installer;
        EXPECT_EQ(refused.message, "Invalid parameter \"installer\", value should be a file name") << installer;
    }
}

TEST(UpgradeResponses, AnswerTexts)
{
    EXPECT_EQ(buildUniformResponse(UpgradeError::NotStarted, {1, 2}),
              R"({"error":0,"data":[{"error":17,"message":"Upgrade procedure could not start","agent":1},)"
              R"({"error":17,"message":"Upgrade procedure could not start","agent":2}],"message":"Success"})");
    EXPECT_EQ(buildFailureResponse(UpgradeError::InvalidParameter, "Agent id not recognized"),
              R"({"error":3,"data":[{"error":3,"message":"Agent id not recognized"}],"message":"JSON parameter not recognized"})");
    EXPECT_EQ(buildFailureResponse(UpgradeError::MissingParameter, ""),
              R"({"error":2,"data":[{"error":2,"message":"Required parameters in json message where not found"}],)"
              R"("message":"Required parameters in json message where not found"})");
    EXPECT_EQ(buildResponse(UpgradeError::Success,
                            {{7, UpgradeError::NoMessage, ""}, {8, static_cast<UpgradeError>(42), ""}, {9, UpgradeError::Success, "ñ"}}),
              R"({"error":0,"data":[{"error":5,"message":"","agent":7},{"error":42,"message":"","agent":8},)"
              R"({"error":0,"message":"ñ","agent":9}],"message":"Success"})");
    EXPECT_EQ(buildResponse(UpgradeError::Success, {}), R"({"error":0,"data":[],"message":"Success"})");
    EXPECT_THROW(buildFailureResponse(UpgradeError::ParseError, "\xff"), std::exception);
    EXPECT_EQ(defaultInstaller("windows"), "upgrade.bat");
    EXPECT_EQ(defaultInstaller("Windows"), "upgrade.sh");
}

TEST(UpgradeResponses, CustomPackagePathsStayDirectlyInTheBase)
{
    TempDir dir;
    const auto base = dir.path() / "upgrade";
    std::filesystem::create_directories(base / "sub");
    std::ofstream(base / "agent.kpk") << "x";
    std::ofstream(base / "sub" / "deep.kpk") << "x";
    std::ofstream(dir.path() / "outside.kpk") << "x";
    std::filesystem::create_symlink(dir.path() / "outside.kpk", base / "escape.kpk");
    std::filesystem::create_symlink(base / "agent.kpk", base / "alias.kpk");
    struct Case
    {
        std::string path;
        UpgradeError error;
        std::string name;
    };
    const Case cases[] {
        {(base / "agent.kpk").string(), UpgradeError::Success, "agent.kpk"},
        {(base / "alias.kpk").string(), UpgradeError::Success, "agent.kpk"},
        {(base / "sub" / ".." / "agent.kpk").string(), UpgradeError::Success, "agent.kpk"},
        {(base / "escape.kpk").string(), UpgradeError::PackageFileMissing, ""},
        {(base / "sub" / "deep.kpk").string(), UpgradeError::PackageFileMissing, ""},
        {(base / "absent.kpk").string(), UpgradeError::PackageFileMissing, ""},
        {"", UpgradeError::PackageFileMissing, ""},
    };
    for (const auto& c : cases)
    {
        std::string name;
        EXPECT_EQ(resolveCustomKpkPath(c.path, base.string() + "/", name), c.error) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
    std::string name;
    EXPECT_EQ(resolveCustomKpkPath((base / "agent.kpk").string(), (dir.path() / "missing").string(), name),
              UpgradeError::PackageFileMissing);
}

} // namespace
} // namespace job_registry::upgrade
