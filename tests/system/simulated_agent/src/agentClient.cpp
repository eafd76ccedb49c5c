// AgentClient over libcurl: enrollment parsed, requests signed with fresh tokens.
#include <simulated_agent/agentClient.hpp>

#include <chrono>
#include <stdexcept>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <simulated_agent/eventBatch.hpp>

namespace simulated_agent
{
namespace
{
// Runs the HTTPS side of the simulated agent over one reused curl handle. An enrollment call signs
// its own bearer token, and a 200 answer that parses stores the agent id and key. Later calls go
// through post or get, which sign a fresh token with that identity, so enrollment or setIdentity
// has to come first. Both routes end in exchange, which sends the request, gathers the body
// through collect and adds up the connections opened.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::int64_t systemNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
} // namespace

// The result is all or nothing: a missing member, a non-string member, a bad id or a bad key
// yields no enrollment. Other members are ignored.
std::optional<Enrollment> parseEnrollment(std::string_view body)
{
    // With exceptions turned off, malformed JSON becomes a discarded value, which is not an object
    // and so fails the next test.
    const auto answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object())
    {
        return std::nullopt;
    }
    for (const char* member : {"id", "name", "ip", "key"})
    {
        if (!answer.contains(member) || !answer[member].is_string())
        {
            return std::nullopt;
        }
    }
    Enrollment enrollment;
    const auto id = answer["id"].get<std::string>();
    // The digit test and the ten-character limit keep stoull from throwing; the largest text that
    // passes, 9999999999, fits 64 bits.
    if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos)
    {
        return std::nullopt;
    }
    const auto number = std::stoull(id);
    // Ten digits can still exceed 32 bits: 4294967295 is accepted and 4294967296 is refused here,
    // before the narrowing cast.
    if (number > UINT32_MAX)
    {
        return std::nullopt;
    }
    enrollment.id = static_cast<std::uint32_t>(number);
    enrollment.name = answer["name"];
    enrollment.ip = answer["ip"];
    enrollment.keyHex = answer["key"];
    const auto key = keyFromHex(enrollment.keyHex);
    if (!key)
    {
        return std::nullopt;
    }
    enrollment.key = *key;
    return enrollment;
}

AgentClient::AgentClient(Options options)
    : m_options(std::move(options))
    , m_handle(curl_easy_init())
{
    if (m_handle == nullptr)
    {
        throw std::runtime_error("no curl handle");
    }
    // A clock given in the options is kept, so a caller can fix the times written into the tokens.
    if (!m_options.clock)
    {
        m_options.clock = systemNow;
    }
}

AgentClient::~AgentClient()
{
    curl_easy_cleanup(static_cast<CURL*>(m_handle));
}

void AgentClient::setIdentity(std::uint32_t id, const Key& key)
{
    m_id = id;
    m_key = key;
}

// Every call reads the clock and builds a new token, so a long-lived client does not keep sending
// one that has expired.
std::string AgentClient::bearer() const
{
    return "Authorization: Bearer " + requestToken(m_id, m_key, m_options.clock());
}

HttpAnswer AgentClient::enrollWithPassword(std::string_view password, std::string_view name, std::string_view version)
{
    return enroll("Authorization: Bearer " + enrollmentToken(passwordKey(password), m_options.clock()), name, version);
}

HttpAnswer AgentClient::enrollWithToken(std::string_view token, std::string_view name, std::string_view version)
{
    const auto credential = readEnrollmentToken(token);
    if (!credential)
    {
        // No request is made in this case; status 0 and the error text tell it apart from an HTTP
        // refusal.
        return {0, "", "not an enrollment token with a credential"};
    }
    return enroll("Authorization: Bearer " + enrollmentToken(*credential, m_options.clock()), name, version);
}

HttpAnswer AgentClient::enroll(const std::string& authorization, std::string_view name, std::string_view version)
{
    const std::string body = nlohmann::json {{"name", std::string(name)}, {"version", std::string(version)}}.dump();
    auto answer = exchange("/enroll", &body, authorization, {});
    // The identity changes only on a 200 whose body parses. Otherwise the old one stays, and the
    // caller still gets the answer as received.
    if (answer.status == 200)
    {
        if (const auto enrollment = parseEnrollment(answer.body))
        {
            setIdentity(enrollment->id, enrollment->key);
        }
    }
    return answer;
}

HttpAnswer AgentClient::startup(std::string_view version)
{
    return post("/control", nlohmann::json {{"type", "startup"}, {"version", std::string(version)}}.dump());
}

HttpAnswer AgentClient::keepAlive(std::string_view version, std::string_view hostname)
{
    const nlohmann::json message {{"type", "notify"},
                                  {"agent", {{"version", std::string(version)}}},
                                  {"host", {{"hostname", std::string(hostname)}, {"architecture", "x86_64"},
                                            {"os", {{"name", "Ubuntu"}, {"version", "22.04"}, {"platform", "ubuntu"},
                                                    {"type", "linux"}}}}}};
    return post("/control", message.dump());
}

HttpAnswer AgentClient::shutdown()
{
    return post("/control", R"({"type":"shutdown"})");
}

// Takes the plain text that eventBatch builds; compression happens here, so the batch must not be
// compressed beforehand.
HttpAnswer AgentClient::sendEvents(std::string_view batch)
{
    return post("/stateless", zstdCompress(batch), "zstd");
}

HttpAnswer AgentClient::post(std::string_view path, std::string_view body, std::string_view contentEncoding)
{
    // The copy gives exchange a string that outlives the transfer, since curl reads the body from
    // the caller's memory.
    const std::string copy(body);
    return exchange(path, &copy, bearer(), contentEncoding);
}

HttpAnswer AgentClient::get(std::string_view path)
{
    return exchange(path, nullptr, bearer(), {});
}

// A null body selects GET and a non-null one, even if empty, selects POST. The handle keeps its
// options between calls, so whatever differs per request is set again here.
HttpAnswer AgentClient::exchange(std::string_view path,
                                 const std::string* body,
                                 const std::string& authorization,
                                 std::string_view contentEncoding)
{
    auto* handle = static_cast<CURL*>(m_handle);
    HttpAnswer answer;
    const std::string url = m_options.baseUrl + std::string(path);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, m_options.timeoutMs);
    curl_easy_setopt(handle, CURLOPT_CAINFO, m_options.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // This value sets TLS 1.2 as the lowest version accepted.
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    if (!m_options.clientCertificate.empty())
    {
        curl_easy_setopt(handle, CURLOPT_SSLCERT, m_options.clientCertificate.c_str());
        curl_easy_setopt(handle, CURLOPT_SSLKEY, m_options.clientKey.c_str());
    }
    curl_slist* headers = curl_slist_append(nullptr, ("protocol-version: " + m_options.protocolVersion).c_str());
    headers = curl_slist_append(headers, authorization.c_str());
    // An empty Expect header stops curl from sending "Expect: 100-continue" and waiting for the
    // reply before larger bodies.
    headers = curl_slist_append(headers, "Expect:");
    if (!contentEncoding.empty())
    {
        headers = curl_slist_append(headers, ("Content-Encoding: " + std::string(contentEncoding)).c_str());
    }
    if (body != nullptr)
    {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
        // The explicit size matters because a zstd frame can contain zero bytes, at which curl
        // would otherwise end the body.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    else
    {
        // Switches the reused handle back from an earlier POST.
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    const auto result = curl_easy_perform(handle);
    // The handle holds only a pointer to the list, so it is detached before the list is freed.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    // Only transport failures land here; an HTTP status such as 404 counts as a completed exchange
    // and leaves the error text alone.
    if (result != CURLE_OK)
    {
        answer.error = curl_easy_strerror(result);
        return answer;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    long opened = 0;
    // Counts the connections this transfer had to open, which is 0 when a live one is reused:
    // three requests over one connection add 1, 0 and 0.
    curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &opened);
    m_connections += opened;
    return answer;
}

} // namespace simulated_agent
