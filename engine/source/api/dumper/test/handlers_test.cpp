// Tests of the dumper routes against a mock dumper: switching, logging, bad bodies,
// failed activation and a missing dumper.
#include <api/dumper/handlers.hpp>

#include <sstream>
#include <stdexcept>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/logging/control.hpp>
#include <dumper/iDumper.hpp>

namespace
{
using nlohmann::json;
using ::testing::Return;
using ::testing::StrictMock;
using ::testing::Throw;

// Calls the dumper handlers directly, without a server, on a mock that records which switches
// reach the dumper. A helper turns each response into a status code and parsed JSON, and a
// temporary sink on the default logger catches the log lines. Strict mocks are used where a stray
// call must fail the test, a nice one where only the log matters.
class MockDumper : public dumper::IDumper
{
public:
    MOCK_METHOD(void, dump, (const std::string&), (override));
    MOCK_METHOD(void, dump, (const char*), (override));
    MOCK_METHOD(void, dump, (std::string_view), (override));
    MOCK_METHOD(void, activate, (), (override));
    MOCK_METHOD(void, deactivate, (), (override));
    MOCK_METHOD(bool, isActive, (), (const, override));
};

std::pair<int, json> call(const httpsrv::Handler& handler, const std::string& body)
{
    httplib::Request req;
    req.body = body;
    // The body is still read as JSON under this type, so the routes do not depend on the request's
    // content type.
    req.set_header("Content-Type", "text/plain");
    httplib::Response res;
    handler(req, res);
    // Checked for errors as well as successes. An EXPECT is needed because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
    return {res.status, json::parse(res.body)};
}

const json OK_BODY = json::parse(R"({"status":"OK"})");

TEST(DumperHandlersTest, SwitchesAndReports)
{
    auto dumper = std::make_shared<StrictMock<MockDumper>>();
    const auto activate = api::dumper::handlers::activateDumper(dumper);
    const auto deactivate = api::dumper::handlers::deactivateDumper(dumper);
    const auto status = api::dumper::handlers::getDumperStatus(dumper);

    // Two calls for two requests: activating again is passed on to the dumper, not filtered out by
    // the handler.
    EXPECT_CALL(*dumper, activate()).Times(2);
    EXPECT_EQ(call(activate, ""), std::pair(200, OK_BODY));
    // An unknown field is ignored, not refused.
    EXPECT_EQ(call(activate, R"({"unknown":[1]})"), std::pair(200, OK_BODY));
    EXPECT_CALL(*dumper, deactivate());
    EXPECT_EQ(call(deactivate, "{}"), std::pair(200, OK_BODY));

    EXPECT_CALL(*dumper, isActive()).WillOnce(Return(true)).WillOnce(Return(false));
    EXPECT_EQ(call(status, ""), std::pair(200, json::parse(R"({"status":"OK","active":true})")));
    EXPECT_EQ(call(status, "{}"), std::pair(200, json::parse(R"({"status":"OK","active":false})")));
}

// A sink on the default logger that keeps routine and text.
class LogCapture
{
public:
    LogCapture()
    {
        // Set on this sink alone, so the logger's other sinks keep their format. In spdlog %! is
        // the function name and %v the message.
        m_sink->set_pattern("%! %v");
        ::logging::getDefaultLogger()->sinks().push_back(m_sink);
    }
    ~LogCapture()
    {
        // The default logger outlives the test, and a sink left in it would write to a destroyed
        // stream.
        auto& sinks = ::logging::getDefaultLogger()->sinks();
        std::erase(sinks, m_sink);
    }
    std::string text() const { return m_out.str(); }

private:
    // Must stay above m_sink, which takes a reference to this stream when it is built; members are
    // initialised in order of declaration.
    std::ostringstream m_out;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_out);
};

TEST(DumperHandlersTest, EverySwitchIsLogged)
{
    const LogCapture capture;
    auto dumper = std::make_shared<::testing::NiceMock<MockDumper>>();
    call(api::dumper::handlers::activateDumper(dumper), "");
    call(api::dumper::handlers::activateDumper(dumper), "");
    call(api::dumper::handlers::deactivateDumper(dumper), "");
    call(api::dumper::handlers::getDumperStatus(dumper), "");
    // Two activations give two lines, so a repeat is logged as well, while the status request adds
    // none.
    EXPECT_EQ(capture.text(),
              "activateDumper::<lambda>apiHandler Event dumper activated: every incoming event is now written to its log\n"
              "activateDumper::<lambda>apiHandler Event dumper activated: every incoming event is now written to its log\n"
              "deactivateDumper::<lambda>apiHandler Event dumper deactivated\n");
}

TEST(DumperHandlersTest, UnparsableBodyLeavesTheDumperAlone)
{
    auto dumper = std::make_shared<StrictMock<MockDumper>>();
    for (const auto& handler : {api::dumper::handlers::activateDumper(dumper),
                                api::dumper::handlers::deactivateDumper(dumper),
                                api::dumper::handlers::getDumperStatus(dumper)})
    {
        // The strict mock has no expectations, so a handler that touched the dumper before parsing
        // would fail here.
        const auto [code, body] = call(handler, "{nope");
        EXPECT_EQ(code, 400);
        EXPECT_EQ(body["status"], "ERROR");
        EXPECT_TRUE(body["error"].get<std::string>().starts_with("Failed to parse protobuff json request: "));
    }
}

TEST(DumperHandlersTest, FailedActivationLeavesTheHandler)
{
    const LogCapture capture;
    auto dumper = std::make_shared<StrictMock<MockDumper>>();
    EXPECT_CALL(*dumper, activate()).WillOnce(Throw(std::runtime_error("Logger for dumper is not available")));
    // The call helper is not used, since a handler that throws leaves no response to parse.
    httplib::Request req;
    httplib::Response res;
    EXPECT_THROW(api::dumper::handlers::activateDumper(dumper)(req, res), std::runtime_error);
    // No line may claim an activation that failed.
    EXPECT_EQ(capture.text(), "");
}

TEST(DumperHandlersTest, NoDumperAnswers500)
{
    const std::shared_ptr<dumper::IDumper> none;
    const json error = json::parse(R"({"status":"ERROR","error":"Error: Handler is not initialized"})");
    EXPECT_EQ(call(api::dumper::handlers::activateDumper(none), ""), std::pair(500, error));
    // The body is not valid JSON, yet the answer is 500 and not 400: the dumper is looked up
    // before the body is parsed.
    EXPECT_EQ(call(api::dumper::handlers::deactivateDumper(none), "x"), std::pair(500, error));
    // The status route's error also carries the active field, unlike the answers of the two
    // switches.
    auto withActive = error;
    withActive["active"] = false;
    EXPECT_EQ(call(api::dumper::handlers::getDumperStatus(none), ""), std::pair(500, withActive));
}
} // namespace
