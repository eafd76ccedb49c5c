// Tests of get and post against an httplib server on a Unix socket, and with none there.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <uds_http_client/udsHttpClient.hpp>

#include "unixServerTest.hpp"

namespace
{
using uds_http_client::Answer;

// Sends single GETs and POSTs to a local server and checks the answer handed back, both when one
// came and when none did. The routes cover a plain success, an echo under an error status and a
// reply that comes too late. Each request opens its own connection, so the cases do not depend on
// each other.
class UdsHttpRequestTest : public UnixServerTest
{
protected:
    void SetUp() override
    {
        m_server.Get("/offset", [](const httplib::Request&, httplib::Response& response)
                     { response.set_content(R"({"offset":7})", "application/json"); });
        // Echoes what it was sent, under a refusal, so both come back to the test.
        m_server.Post("/scan",
                      [](const httplib::Request& request, httplib::Response& response)
                      {
                          response.status = 503;
                          response.set_content(request.body + "|" + request.get_header_value("Content-Type"),
                                               "text/plain");
                      });
        m_server.Get("/silent", [](const httplib::Request&, httplib::Response& response)
                     {
                         // At 2.5 seconds this is well past the 1-second read time-out the test
                         // uses, so the client gives up first.
                         std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                         response.set_content("late", "text/plain");
                     });
        listen();
    }
};

TEST_F(UdsHttpRequestTest, AnswersComeBackWithStatusAndBody)
{
    struct Case
    {
        const char* name;
        Answer answer;
        int status;
        std::string body;
    };
    // The requests run while this array is built; the loop below only compares. An error status
    // still counts as reached: 503 and 404 are answers.
    const Case cases[] = {
        {"get", uds_http_client::get(m_socket, "/offset", {1, 1}), 200, R"({"offset":7})"},
        {"post", uds_http_client::post(m_socket, "/scan", R"({"agent_id":"001"})", "application/json", {1, 1}), 503,
         R"({"agent_id":"001"}|application/json)"},
        {"unknown path", uds_http_client::get(m_socket, "/nowhere", {1, 1}), 404, ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(c.answer.reached) << c.name;
        EXPECT_EQ(c.answer.status, c.status) << c.name;
        EXPECT_EQ(c.answer.body, c.body) << c.name;
    }
}

TEST_F(UdsHttpRequestTest, NoAnswerIsUnreachedWithStatusZero)
{
    const std::string absent = m_dir / "absent.sock";
    // A failed connect and a read time-out look the same to the caller: not reached, status 0 and
    // an empty body.
    const Answer answers[] = {
        uds_http_client::get(absent, "/offset", {1, 1}),
        uds_http_client::post(absent, "/scan", "{}", "application/json", {1, 1}),
        // The peer answers only after the read time-out.
        uds_http_client::get(m_socket, "/silent", {1, 1}),
    };
    for (const auto& answer : answers)
    {
        EXPECT_FALSE(answer.reached);
        EXPECT_EQ(answer.status, 0);
        EXPECT_TRUE(answer.body.empty());
    }
}
} // namespace
