// ValidatedSession, a checked agent session with its owned start and viewed payload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kelto::SyncSchema
{
struct FullSession;
} // namespace Kelto::SyncSchema

namespace invsync::sync
{

/// A checked agent session. The Start texts and lists are owned copies; the
/// payload is reached through `fullSession`, a view into the request body, so
/// whoever holds the session also holds the request.
struct ValidatedSession
{
    const Kelto::SyncSchema::FullSession* fullSession {nullptr};
    int8_t mode {0};
    int8_t vdScan {0};
    uint8_t payloadType {0};
    bool wantsVdScan {false};
    std::string module;
    std::string agentId;
    std::string agentName;
    std::string agentVersion;
    std::string architecture;
    std::string hostname;
    std::string osName;
    std::string osPlatform;
    std::string osType;
    std::string osVersion;
    std::vector<std::string> groups;
    std::vector<std::string> indices;
    uint64_t globalVersion {0};
    uint64_t feedOffset {0};
    std::string clusterName;
};

} // namespace invsync::sync
