// The manager's CA sent to a legacy agent ahead of its installer, so that the
// upgraded agent can verify this manager; a failure leaves the upgrade going on.
#include <portald/legacy_upgrade.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/paths.h>
#include <shared/version_op.h>
#include <tv_crypto/sha1_op.h>

#include "legacy_upgrade_internal.h"

using namespace legacy_upgrade;

legacy_task_ca_source_t legacy_upgrade::g_ca {nullptr, nullptr};

namespace
{
constexpr const char* kCaFile = "root-ca.pem";
constexpr const char* kDefaultCa = KELTO_ROOT_CA;
constexpr int kCaAttempts = 3;
constexpr int kCaMax = 65536;

const char* caPath()
{
    return portald_remote.ca_certificate != nullptr && portald_remote.ca_certificate[0] != '\0'
               ? portald_remote.ca_certificate
               : kDefaultCa;
}

// A version that names a release below the threshold (after one optional "v").
bool targetsOldRelease(const char* version)
{
    if (version == nullptr)
    {
        return false;
    }
    const char* digits = version[0] == 'v' || version[0] == 'V' ? version + 1 : version;
    if (*digits < '0' || *digits > '9')
    {
        return false;
    }
    const std::string normalized = std::string("v") + digits;
    return compare_versions(normalized.c_str(), kThreshold, true) < 0;
}

// The CA text, or empty when it cannot be sent.
std::string readCa()
{
    if (g_ca.leaf_signer_pem == nullptr)
    {
        return {};
    }
    std::vector<char> buffer(kCaMax + 2, '\0');
    const int length = g_ca.leaf_signer_pem(buffer.data(), kCaMax + 1);
    if (length <= 0 || length > kCaMax)
    {
        return {};
    }
    std::string text(buffer.data(), static_cast<size_t>(length));
    const bool begins = text.rfind("-----BEGIN CERTIFICATE-----\n", 0) == 0
                        || text.find("\n-----BEGIN CERTIFICATE-----\n") != std::string::npos;
    const bool ends = text.find("\n-----END CERTIFICATE-----") != std::string::npos;
    return begins && ends ? text : std::string();
}

// One push of the CA; true when the agent's digest matches.
bool pushCa(const char* agent_id, const std::string& ca, const char* digest, bool last_attempt, bool* no_response)
{
    if (!legacy_task_send_upgrade_command(agent_id, "open", openParameters(kCaFile), nullptr, nullptr, no_response,
                                          last_attempt))
    {
        return false;
    }
    for (size_t offset = 0; offset < ca.size(); offset += kChunk)
    {
        const size_t length = std::min(kChunk, ca.size() - offset);
        const int written = writeChunk(agent_id, kCaFile, ca.data() + offset, length, no_response, last_attempt);
        if (written == 2)
        {
            merror("legacy_task_delivery: agent '%s': base64 encoding failed writing the CA", agent_id);
        }
        if (written != 0)
        {
            return false;
        }
    }
    if (!fileStep(agent_id, "close", kCaFile, nullptr, no_response, last_attempt))
    {
        return false;
    }
    char* message = nullptr;
    if (!fileStep(agent_id, "sha1", kCaFile, &message, no_response, last_attempt))
    {
        free(message);
        return false;
    }
    const bool same = message != nullptr && strcmp(message, digest) == 0;
    if (!same)
    {
        LOG_BY_ATTEMPT(last_attempt,
                    "legacy_task_delivery: agent '%s': CA sha1 mismatch after transfer (expected '%s', got '%s')",
                    agent_id, digest, escaped(message, "(none)").c_str());
    }
    free(message);
    return same;
}
} // namespace

void legacy_upgrade::deliverCa(const char* agent_id, const char* task_id, const char* kpk_version)
{
    if (!portald_remote.ca_delivery)
    {
        mdebug1("legacy_task_delivery: agent '%s': CA delivery is disabled (<remote><legacy><ca_delivery>), not "
                "sending the manager CA for task '%s'",
                agent_id, task_id);
        return;
    }
    if (targetsOldRelease(kpk_version))
    {
        mdebug1("legacy_task_delivery: agent '%s': task '%s' targets '%s', below %s, so no CA is sent (nothing on "
                "that version would read it)",
                agent_id, task_id, kpk_version, kThreshold);
        return;
    }
    const std::string ca = readCa();
    if (ca.empty())
    {
        merror("legacy_task_delivery: agent '%s': the configured CA '%s' is missing, unreadable, larger than %d bytes, "
               "carries no certificate, carries no certificate that the certificate this manager serves chains to, "
               "or the one it chains to is not a CA within its validity period; continuing the upgrade without it, "
               "so the agent will come back unverified",
               agent_id, caPath(), kCaMax);
        return;
    }
    if (g_ca.ca_matches_leaf != nullptr && g_ca.ca_matches_leaf() == 0)
    {
        merror("legacy_task_delivery: agent '%s': the certificate this manager serves on the HTTPS listener does not "
               "chain to the configured CA '%s', so it is not sent -- an agent that pinned it would fail every "
               "connection afterwards. Continuing the upgrade without it; fix the CA and the certificate so they "
               "match, then upgrade again",
               agent_id, caPath());
        return;
    }
    os_sha1 digest {};
    TV_SHA1_Str(ca.data(), static_cast<ssize_t>(ca.size()), digest);
    mdebug1("legacy_task_delivery: agent '%s': sending the manager CA '%s' (%u bytes, sha1 '%s') as '%s' for task '%s'",
            agent_id, caPath(), static_cast<unsigned int>(ca.size()), digest, kCaFile, task_id);
    for (int attempt = 1; attempt <= kCaAttempts; ++attempt)
    {
        bool no_response = false;
        if (pushCa(agent_id, ca, digest, attempt == kCaAttempts, &no_response))
        {
            minfo("legacy_task_delivery: agent '%s': delivered the manager CA as '%s' for task '%s'; the agent can "
                  "verify this manager after the upgrade",
                  agent_id, kCaFile, task_id);
            return;
        }
        if (no_response)
        {
            mwarn("legacy_task_delivery: agent '%s': could not deliver the manager CA for task '%s' after %d "
                  "attempt(s); continuing the upgrade, so the agent will come back unverified",
                  agent_id, task_id, attempt);
            return;
        }
    }
    mwarn("legacy_task_delivery: agent '%s': could not deliver the manager CA for task '%s' after %d attempt(s); "
          "continuing the upgrade, so the agent will come back unverified",
          agent_id, task_id, kCaAttempts);
    // An empty file in place of the partial one.
    if (legacy_task_send_upgrade_command(agent_id, "open", openParameters(kCaFile), nullptr, nullptr, nullptr, true))
    {
        fileStep(agent_id, "close", kCaFile, nullptr, nullptr, true);
    }
    else
    {
        mdebug1("legacy_task_delivery: agent '%s': could not truncate a partial '%s' after a failed CA transfer; the "
                "agent-side installer ignores a file with no certificate block",
                agent_id, kCaFile);
    }
}
