// The upgrade routes' requests, error codes and per-agent outcomes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace job_registry::upgrade
{

enum class UpgradeError : std::int32_t
{
    Success = 0,
    ParseError = 1,
    MissingParameter = 2,
    InvalidParameter = 3,
    CommunicationError = 4,
    NoMessage = 5,
    AgentNotFound = 6,
    PackageUnavailable = 7,
    RemoteUpgradeUnavailable = 8,
    DirectUpgradeUnsupported = 9,
    AlreadyUpToDate = 10,
    ForceRequired = 11,
    RepositoryUnreachable = 12,
    VersionNotFound = 13,
    PackageFileMissing = 14,
    Sha1Mismatch = 15,
    VerificationModeNotNone = 16,
    NotStarted = 17,
    LegacyDeliveryDisabled = 18,
    RepositoryNotAllowed = 19,
    PackageTooLarge = 20
};

// The code's fixed text; empty outside the table.
std::string_view errorText(UpgradeError error);

struct AgentOutcome
{
    std::int32_t agent {0};
    UpgradeError error {UpgradeError::Success};
    // Replaces the code's text in the answer when not empty.
    std::string message;
};

struct UpgradeRequest
{
    std::vector<std::int32_t> agents;
    std::int64_t request_time {0};
    std::string kpk_repo {};
    std::string version {};
    std::string package_type {};
    bool use_http {false};
    bool force_upgrade {false};
};

struct UpgradeCustomRequest
{
    std::vector<std::int32_t> agents;
    std::int64_t request_time {0};
    std::string file_path;
    std::string installer;
};

template<typename Value>
struct ParseResult
{
    std::optional<Value> value;
    UpgradeError error {UpgradeError::MissingParameter};
    std::string message;
};

ParseResult<std::vector<std::int32_t>> parseAgentIds(const nlohmann::json& body);
ParseResult<UpgradeRequest> parseUpgradeRequest(const nlohmann::json& body, std::int64_t now);
ParseResult<UpgradeCustomRequest> parseUpgradeCustomRequest(const nlohmann::json& body, std::int64_t now);

// Complete answer bodies; throw when a text is not valid UTF-8.
std::string buildFailureResponse(UpgradeError error, const std::string& message);
std::string buildResponse(UpgradeError error, const std::vector<AgentOutcome>& outcomes);
std::string buildUniformResponse(UpgradeError error, const std::vector<std::int32_t>& agents);

// The name of a file lying directly in base (links resolved), or PackageFileMissing.
UpgradeError resolveCustomKpkPath(const std::string& filePath, const std::string& base, std::string& fileName);
std::string defaultInstaller(std::string_view platform);

} // namespace job_registry::upgrade
