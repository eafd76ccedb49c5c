// AgentClient, the simulated agent's HTTPS client: enrollment, tokens and posts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <simulated_agent/tokens.hpp>

namespace simulated_agent
{

struct HttpAnswer
{
    // 0 when no answer came; `error` then says why.
    long status {0};
    std::string body;
    std::string error;
};

// What the enrollment endpoint hands a new agent.
struct Enrollment
{
    std::uint32_t id {0};
    std::string name;
    std::string ip;
    std::string keyHex;
    Key key {};
};

// The "id", "name", "ip" and "key" of a 200 answer of /enroll; nothing when one is missing or malformed.
std::optional<Enrollment> parseEnrollment(std::string_view body);

// One agent's HTTPS client: a single connection kept alive across requests, the manager checked against a CA file,
// an optional client certificate, and a fresh bearer token for every request.
class AgentClient
{
public:
    struct Options
    {
        // "https://host:port", without a trailing "/".
        std::string baseUrl;
        std::string caFile;
        std::string clientCertificate;
        std::string clientKey;
        std::string protocolVersion {"1"};
        long timeoutMs {10000};
        std::function<std::int64_t()> clock;
    };

    explicit AgentClient(Options options);
    ~AgentClient();
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;

    // POST /enroll signed with the key derived from the enrollment password; on success the agent takes the
    // identity it was given.
    HttpAnswer enrollWithPassword(std::string_view password, std::string_view name, std::string_view version);
    // POST /enroll with an enrollment token as the manager prints it, signed with the key of its credential; a text
    // that is not such a token sends nothing (status 0).
    HttpAnswer enrollWithToken(std::string_view token, std::string_view name, std::string_view version);
    void setIdentity(std::uint32_t id, const Key& key);
    std::uint32_t agentId() const { return m_id; }

    // The three control messages of /control.
    HttpAnswer startup(std::string_view version);
    HttpAnswer keepAlive(std::string_view version, std::string_view hostname);
    HttpAnswer shutdown();

    // A batch on /stateless, as one zstd frame.
    HttpAnswer sendEvents(std::string_view batch);

    // Any authenticated route; `body` as given, with the encoding header when not empty.
    HttpAnswer post(std::string_view path, std::string_view body, std::string_view contentEncoding = {});
    HttpAnswer get(std::string_view path);

    // Connections opened so far: 1 while keep-alive holds.
    long connectionsOpened() const { return m_connections; }

private:
    HttpAnswer exchange(std::string_view path, const std::string* body, const std::string& authorization,
                        std::string_view contentEncoding);
    HttpAnswer enroll(const std::string& authorization, std::string_view name, std::string_view version);
    std::string bearer() const;

    Options m_options;
    void* m_handle {nullptr};
    std::uint32_t m_id {0};
    Key m_key {};
    long m_connections {0};
};

} // namespace simulated_agent
