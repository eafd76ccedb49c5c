// The engine's HTTP server on a Unix socket in a fresh directory and a client for it,
// for the tests of the engine's API handlers.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <httpsrv/server.hpp>
#include <testutils/tempDir.hpp>

// Users link httpsrv and nlohmann_json besides testutils.
namespace testutils
{
// An answer: its status and its body parsed as JSON (a JSON string holding
// the body when it is no JSON).
struct ApiAnswer
{
    int status {0};
    nlohmann::json body;
    std::string contentType;
    // The body as sent.
    std::string raw;
};

// The engine's HTTP server on a Unix socket in a fresh directory, and a client for it.
class ApiServer
{
public:
    ApiServer()
        : m_server("Engine API test", 0, false)
    {
    }
    ~ApiServer() { m_server.stop(); }

    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    void add(httpsrv::Method method, const std::string& path, httpsrv::Handler handler)
    {
        m_server.addRoute(method, path, std::move(handler));
    }

    void start() { m_server.start(m_dir.path() / "engine-api.sock", true); }

    ApiAnswer post(const std::string& path, const std::string& body) { return call("POST", path, body); }
    ApiAnswer get(const std::string& path, const std::string& body = "") { return call("GET", path, body); }
    ApiAnswer del(const std::string& path, const std::string& body) { return call("DELETE", path, body); }

    ApiAnswer call(const std::string& method, const std::string& path, const std::string& body)
    {
        httplib::Client client((m_dir.path() / "engine-api.sock").string());
        client.set_address_family(AF_UNIX);
        client.set_read_timeout(10, 0);
        httplib::Request request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.set_header("Content-Type", "application/json");
        const auto result = client.send(request);
        if (!result)
        {
            ADD_FAILURE() << method << " " << path << ": no answer (" << httplib::to_string(result.error()) << ")";
            return {};
        }
        ApiAnswer answer {result->status, {}, result->get_header_value("Content-Type"), result->body};
        answer.body = nlohmann::json::parse(result->body, nullptr, false);
        if (answer.body.is_discarded())
        {
            answer.body = result->body;
        }
        return answer;
    }

private:
    TempDir m_dir {"kelto-api"};
    httpsrv::Server m_server;
};

// One row of a handler table: request body, status, answer.
struct ApiCase
{
    std::string body;
    int status;
    nlohmann::json answer;
};

inline void expectAnswers(ApiServer& server, const std::string& path, const std::vector<ApiCase>& cases)
{
    for (const auto& [body, status, answer] : cases)
    {
        const auto got = server.post(path, body);
        EXPECT_EQ(got.status, status) << path << " " << body << ": " << got.body.dump();
        EXPECT_EQ(got.body, answer) << path << " " << body;
    }
}
} // namespace testutils
