// runCli, kelto-manager-certs' command line, bounded reads and dispatch.
#pragma once

// Entry of kelto-manager-certs: argument scan, configuration, role checks,
// bounded input reads and dispatch to the commands.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <rapidjson/document.h>
#include <sys/types.h>

#include "ca_bundle/ca_bundle.hpp"

namespace manager_certs
{

struct ReadOutcome
{
    std::string text;
    bool ok {false};
    // 0 not opened, 1 not a regular file, 2 status or read error, 3 over the cap.
    int kind {0};
    int errorNumber {0};
};

int runCli(int argc, char** argv);

void printError(const std::string& message);
void printUsageError(const std::string& message);

ReadOutcome readCappedFile(const std::filesystem::path& path);
std::string readFailureMessage(const std::string& what, const std::filesystem::path& path, const ReadOutcome& outcome);

std::filesystem::path resolveAgainstHome(const std::string& value, const std::filesystem::path& home);

ca_bundle::CertificatePtr parseLeafPem(std::string_view text);

std::string lookupString(const rapidjson::Document& document, const char* pointer);

// An exit code (0 or 2) and the message of a refusal.
std::pair<int, std::string> checkWriteRole(const std::string& command, uid_t euid, const std::string& nodeType);
std::pair<int, std::string> checkFetchRole(const std::string& command, uid_t euid, const std::string& nodeType);

} // namespace manager_certs
