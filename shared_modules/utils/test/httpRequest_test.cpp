// Tests of HTTPRequest against the loopback server: each kind's method, body and headers,
// empty, JSON and view bodies, invalid JSON, HTTP errors and their status.
#include <chrono>
#include <thread>

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <log_hook/logHook.hpp>
#include <utils/curlException.hpp>
#include <utils/requestParameters.hpp>
#include <utils/requestTables.hpp>

#include "loopbackServer.hpp"
#include "requestCall.hpp"
#include "tempDir.hpp"

using ::testing::HasSubstr;

namespace
{
// Sends real requests through HTTPRequest to a loopback server and checks what the server received
// and what the callbacks got. Most tests use runRequest, which gathers the callbacks' results in a
// RequestOutcome; those needing a JSON or view body, or special callbacks, call HTTPRequest
// directly. The server's /echo path answers with JSON describing the request, while other paths
// produce errors, redirects, slow answers or bodies of a given size. Handlers are kept between
// requests on a thread, so some tests run two in a row to see that nothing carries over.
constexpr auto INTERNAL_ERROR = "Internal error in HTTPRequest module.";

class HttpRequestTest : public ::testing::Test
{
protected:
    std::unique_ptr<LoopbackServer> m_server = LoopbackServer::http();
};

// Parses an /echo answer. EXPECT_TRUE does not stop a failed request here, but its empty body then
// makes parse throw, so the test ends anyway.
nlohmann::json echoed(const RequestOutcome& outcome)
{
    EXPECT_TRUE(outcome.succeeded) << outcome.message;
    return nlohmann::json::parse(outcome.body);
}
} // namespace

// A field a caller leaves out takes a default that asks for nothing: no user agent, no
// secure options, one handler, a request that always runs.
TEST(RequestDefaults, LeftOutFieldsAskForNothing)
{
    EXPECT_TRUE(requestDefaults::noUserAgent().empty());
    EXPECT_TRUE(requestDefaults::alwaysRun().load());
    EXPECT_EQ(requestDefaults::singleHandler(), CurlHandlerTypeEnum::SINGLE);
    // Compares addresses: both calls must return the same shared object, not a fresh one.
    EXPECT_EQ(&requestDefaults::noSecureCommunication(), &requestDefaults::noSecureCommunication());
    EXPECT_TRUE(requestDefaults::noHeaders().empty());
}

TEST_F(HttpRequestTest, EachKindSendsItsMethodBodyAndHeaders)
{
    struct Case
    {
        // A pointer to a member function, so one loop can drive all five operations.
        RequestOperation operation;
        const char* method;
        bool sendsBody;
    };
    const Case cases[] = {
        {&IURLRequest::get, "GET", false},
        {&IURLRequest::post, "POST", true},
        {&IURLRequest::put, "PUT", true},
        {&IURLRequest::patch, "PATCH", true},
        {&IURLRequest::delete_, "DELETE", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        // The same call is used for all kinds, GET included, so the differences in the answers
        // come from the operation alone.
        RequestCall call {.url = m_server->url("/echo"),
                          .body = "payload",
                          .headers = {"X-Test: yes", "Content-Type: text/plain"},
                          .userAgent = "agent/1.0"};
        const auto answer = echoed(runRequest(c.operation, call));
        EXPECT_EQ(answer["method"], c.method);
        // GET is given "payload" as well, yet the server must see an empty body.
        EXPECT_EQ(answer["body"], c.sendsBody ? "payload" : "");
        EXPECT_EQ(answer["test"], "yes");
        EXPECT_EQ(answer["contentType"], "text/plain");
        EXPECT_EQ(answer["userAgent"], "agent/1.0");
    }
}

// DELETE goes through the body step even without data, and the server must receive an empty body
// rather than an error or leftover text.
TEST_F(HttpRequestTest, EmptyBodyIsSentAsEmpty)
{
    const auto answer = echoed(runRequest(&IURLRequest::delete_, {.url = m_server->url("/echo")}));
    EXPECT_EQ(answer["method"], "DELETE");
    EXPECT_EQ(answer["body"], "");
}

TEST_F(HttpRequestTest, JsonBodyIsSentCompact)
{
    const HttpURL url(m_server->url("/echo"));
    // The raw string leaves the escape to the JSON parser, which turns it into the two UTF-8 bytes
    // c3 a9.
    const auto payload = nlohmann::json::parse(R"({"b": "\u00e9", "a": [1, 2]})");
    std::string body;
    HTTPRequest::instance().post(
        TRequestParameters<nlohmann::json> {.url = url, .data = payload, .httpHeaders = JSON_DEFAULT_HEADERS},
        TPostRequestParameters<std::string&&> {.onSuccess = [&](std::string&& answer) { body = std::move(answer); }},
        {});
    const auto answer = nlohmann::json::parse(body);
    // Keys come out sorted, so a precedes b although it was given second; the spaces are gone and
    // the accented letter is sent as raw bytes, not as an escape.
    EXPECT_EQ(answer["body"], "{\"a\":[1,2],\"b\":\"\xc3\xa9\"}");
    EXPECT_EQ(answer["contentType"], "application/json");
    EXPECT_EQ(answer["accept"], "application/json");
}

TEST_F(HttpRequestTest, StringViewBody)
{
    const HttpURL url(m_server->url("/echo"));
    const std::string text = "view-body-and-more";
    // Covers the first 9 of 18 characters. No terminator follows them, so code that ignored the
    // view's length would send the rest as well.
    const std::string_view view(text.data(), 9);
    std::string body;
    HTTPRequest::instance().put(TRequestParameters<std::string_view> {.url = url, .data = view},
                                TPostRequestParameters<const std::string&> {.onSuccess = [&](const std::string& b)
                                                                            { body = b; }},
                                {});
    EXPECT_EQ(nlohmann::json::parse(body)["body"], "view-body");
}

TEST_F(HttpRequestTest, InvalidJsonBodyIsReportedBeforeAnyTransfer)
{
    // Nothing is expected to listen on this port, so an attempted transfer would give a connection
    // error instead of the JSON error expected below.
    const HttpURL url("https://127.0.0.1:1/never");
    // Neither byte can occur in valid UTF-8. The json object accepts the string unchecked, and the
    // error arises only when it is dumped.
    const nlohmann::json payload = std::string("\xff\xfe");
    RequestOutcome outcome;
    HTTPRequest::instance().post(TRequestParameters<nlohmann::json> {.url = url, .data = payload},
                                 TPostRequestParameters<const std::string&> {
                                     .onError = [&](const std::string& message, int64_t code, const std::string& body)
                                     {
                                         outcome.message = message;
                                         outcome.code = code;
                                         outcome.errorBody = body;
                                     }},
                                 {});
    // Only the error's identifier is matched, since the rest of the message is the JSON library's
    // wording.
    EXPECT_THAT(outcome.message, HasSubstr("type_error.316"));
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(outcome.errorBody, INTERNAL_ERROR);
}

TEST_F(HttpRequestTest, HttpErrorsCarryStatusAndErrorPage)
{
    struct Case
    {
        const char* path;
        CurlHandlerTypeEnum handler;
        const char* message;
        int64_t code;
    };
    // The single handler tells 4xx from 5xx in its message, while the multi handler uses one text
    // for both, so there only the code tells them apart.
    const Case cases[] = {
        {"/status/404", CurlHandlerTypeEnum::SINGLE, "Client error", 404},
        {"/status/503", CurlHandlerTypeEnum::SINGLE, "Server error", 503},
        {"/status/404", CurlHandlerTypeEnum::MULTI, "Request failed", 404},
        {"/status/503", CurlHandlerTypeEnum::MULTI, "Request failed", 503},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " " + c.message);
        const auto outcome =
            runRequest(&IURLRequest::get, {.url = m_server->url(c.path), .handlerType = c.handler});
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.code, c.code);
        // The page sent with the error status reaches onError, for example "error page 404".
        EXPECT_EQ(outcome.errorBody, "error page " + std::to_string(c.code));
    }
}

TEST_F(HttpRequestTest, ResponseSizeLimit)
{
    struct Case
    {
        uint64_t limit;
        int bytes;
        bool accepted;
    };
    // The limit is inclusive: 10 bytes pass a limit of 10 and 11 do not. A limit of 0 means none,
    // so 200000 bytes pass.
    for (const auto& c : {Case {10, 10, true}, Case {10, 11, false}, Case {0, 200000, true}})
    {
        for (const auto handler : {CurlHandlerTypeEnum::SINGLE, CurlHandlerTypeEnum::MULTI})
        {
            SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.bytes));
            const auto outcome = runRequest(
                &IURLRequest::get,
                {.url = m_server->url("/bytes/" + std::to_string(c.bytes)), .handlerType = handler, .maxResponseSize = c.limit});
            if (c.accepted)
            {
                EXPECT_TRUE(outcome.succeeded) << outcome.message;
                EXPECT_EQ(outcome.body, std::string(c.bytes, 'a'));
            }
            else
            {
                // The number in the text is fixed because the only refused case has a limit of 10.
                EXPECT_EQ(outcome.message, "Response body exceeds the maximum size of 10 bytes");
                EXPECT_EQ(outcome.code, -1);
                // The part received before the limit was hit is not handed on.
                EXPECT_EQ(outcome.errorBody, "");
            }
        }
    }
}

// Pins the redirect limit from both sides: the twentieth hop still arrives at the final page, and
// one more turns the request into a transfer error with code -1.
TEST_F(HttpRequestTest, FollowsTwentyRedirectsAndRefusesTwentyOne)
{
    const auto followed = runRequest(&IURLRequest::get, {.url = m_server->url("/redirect/20")});
    EXPECT_TRUE(followed.succeeded) << followed.message;
    EXPECT_EQ(followed.body, "done");

    const auto refused = runRequest(&IURLRequest::get, {.url = m_server->url("/redirect/21")});
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.message, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
    EXPECT_EQ(refused.code, -1);
}

TEST_F(HttpRequestTest, RedirectsStayOnHttpOrHttps)
{
    // libcurl would follow this one by default and fail to connect instead.
    const auto toFtp =
        runRequest(&IURLRequest::get, {.url = m_server->url("/redirect-to?url=ftp://127.0.0.1:1/x")});
    EXPECT_FALSE(toFtp.succeeded);
    EXPECT_EQ(toFtp.message, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
    EXPECT_EQ(toFtp.code, -1);

    // The same path with an http address is followed, so the refusal above is due to the scheme
    // and not to redirects in general.
    const auto toHttp =
        runRequest(&IURLRequest::get, {.url = m_server->url("/redirect-to?url=" + m_server->url("/bytes/2"))});
    EXPECT_TRUE(toHttp.succeeded) << toHttp.message;
    EXPECT_EQ(toHttp.body, "aa");
}

TEST_F(HttpRequestTest, TransferFailures)
{
    const auto truncated = runRequest(&IURLRequest::get, {.url = m_server->url("/truncated")});
    EXPECT_EQ(truncated.message, curl_easy_strerror(CURLE_PARTIAL_FILE));
    EXPECT_EQ(truncated.code, -1);
    // What arrived before the connection closed is still given to onError, although the code is -1
    // and not a status.
    EXPECT_EQ(truncated.errorBody, "0123456789");

    // The timeout runs out while /slow is still sending.
    const auto timedOut = runRequest(&IURLRequest::get, {.url = m_server->url("/slow"), .timeout = 200});
    EXPECT_EQ(timedOut.message, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(timedOut.code, -1);

    // A refused connection yields no response at all, so only the message is checked.
    const auto refused = runRequest(&IURLRequest::get, {.url = "http://127.0.0.1:1/"});
    EXPECT_EQ(refused.message, curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

TEST_F(HttpRequestTest, StopFlagEndsMultiTransferAsError)
{
    // The first request leaves this thread's multi handler bound to another
    // flag; the second must watch its own.
    const std::atomic<bool> firstFlag {true};
    const auto first = runRequest(&IURLRequest::get,
                                  {.url = m_server->url("/bytes/3"),
                                   .handlerType = CurlHandlerTypeEnum::MULTI,
                                   .shouldRun = &firstFlag});
    // ASSERT stops the test here, because without a finished first request there is no handler
    // bound to the other flag and the second part would prove nothing.
    ASSERT_TRUE(first.succeeded) << first.message;

    std::atomic<bool> shouldRun {true};
    std::thread stopper(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            shouldRun = false;
        });
    // The steady clock is not moved by changes of the system time, so the measured span can be
    // relied on.
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = runRequest(
        &IURLRequest::get,
        {.url = m_server->url("/slow"), .handlerType = CurlHandlerTypeEnum::MULTI, .shouldRun = &shouldRun});
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Joined before the checks, since the thread writes to a flag on this stack frame.
    stopper.join();

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.message, "Transfer stopped before completion");
    EXPECT_EQ(outcome.code, -1);
    EXPECT_FALSE(outcome.errorBody.empty());
    // Finding nothing but x means the error body is the part of the slow answer received so far,
    // with no other text mixed in.
    EXPECT_EQ(outcome.errorBody.find_first_not_of('x'), std::string::npos);
    // The flag is cleared after about 300 ms, so this bound leaves some two seconds for the
    // handler to notice it and still fails if the flag is ignored.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

TEST_F(HttpRequestTest, WithoutErrorCallbackFailuresAreThrown)
{
    const HttpURL notFound(m_server->url("/status/404"));
    try
    {
        // With onError left empty, perform rethrows the original exception, so status and error
        // page are read from the exception itself.
        HTTPRequest::instance().get(TRequestParameters<std::string> {.url = notFound},
                                    TPostRequestParameters<const std::string&> {},
                                    {});
        // FAIL records the failure and returns from the test; it does not throw, so the catch
        // below cannot swallow it.
        FAIL() << "no exception";
    }
    catch (const Curl::CurlException& e)
    {
        EXPECT_STREQ(e.what(), "Client error");
        EXPECT_EQ(e.responseCode(), 404);
        EXPECT_EQ(e.responseBody(), "error page 404");
    }

    const HttpURL echo(m_server->url("/echo"));
    // Covers the other catch block: the output file cannot be opened, which is no transfer error
    // but is rethrown in the same way.
    EXPECT_THROW(HTTPRequest::instance().get(TRequestParameters<std::string> {.url = echo},
                                             TPostRequestParameters<const std::string&> {.outputFile = "/nonexistent/x"},
                                             {}),
                 std::runtime_error);
}

// The transfer itself succeeds. The callback runs inside perform's try block, so its exception
// comes back through onError with its own message, code -1 and the fixed body.
TEST_F(HttpRequestTest, ThrowingSuccessCallbackIsReportedAsInternalError)
{
    const HttpURL url(m_server->url("/echo"));
    RequestOutcome outcome;
    HTTPRequest::instance().get(TRequestParameters<std::string> {.url = url},
                                TPostRequestParameters<const std::string&> {
                                    .onSuccess = [](const std::string&) { throw std::runtime_error("bad answer"); },
                                    .onError =
                                        [&](const std::string& message, int64_t code, const std::string& body)
                                    {
                                        outcome.message = message;
                                        outcome.code = code;
                                        outcome.errorBody = body;
                                    }},
                                {});
    EXPECT_EQ(outcome.message, "bad answer");
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(outcome.errorBody, INTERNAL_ERROR);
}

TEST_F(HttpRequestTest, FailedRequestLeavesNothingForTheNextOne)
{
    // For a POST the output file is set after the body, headers and user agent, so the request
    // fails with all of these already applied and without being sent.
    const auto failed = runRequest(&IURLRequest::post,
                                   {.url = m_server->url("/echo"),
                                    .body = "leftover",
                                    .headers = {"X-Test: leftover"},
                                    .userAgent = "leftover",
                                    .outputFile = "/nonexistent/dir/file"});
    EXPECT_EQ(failed.message, "Failed to open output file");
    EXPECT_EQ(failed.code, -1);
    EXPECT_EQ(failed.errorBody, INTERNAL_ERROR);

    // A second request from the same thread can get the same handler; a leftover value would
    // appear in this answer, while the empty strings show it starts afresh.
    const auto answer = echoed(runRequest(&IURLRequest::get, {.url = m_server->url("/echo")}));
    EXPECT_EQ(answer["method"], "GET");
    EXPECT_EQ(answer["body"], "");
    EXPECT_EQ(answer["test"], "");
    EXPECT_EQ(answer["userAgent"], "");
}

TEST_F(HttpRequestTest, GetIntoOutputFile)
{
    const TempDir dir;
    const auto target = dir.path() / "answer";
    const auto outcome =
        runRequest(&IURLRequest::get, {.url = m_server->url("/bytes/4"), .outputFile = target.string()});
    EXPECT_TRUE(outcome.succeeded) << outcome.message;
    // The body goes to the file instead of the response string, so onSuccess is called, but with
    // empty text.
    EXPECT_EQ(outcome.body, "");
    EXPECT_EQ(readFile(target), "aaaa");
}

TEST_F(HttpRequestTest, BasicCredentialsAreNotSentOverPlainHttp)
{
    RequestCall call {.url = m_server->url("/echo")};
    call.secure.setParameter(AuthenticationParameter::BASIC_AUTH_CREDENTIALS, "user:secret");
    // Static, so the lambda below can reach it without a capture.
    static std::vector<std::string> warnings;
    // A static keeps its contents when the test is repeated in one process, so it is emptied
    // first.
    warnings.clear();
    log_hook::install([](log_hook::Level level, std::string_view text)
                      { warnings.push_back(std::to_string(static_cast<int>(level)) + " " + std::string(text)); });
    // The request still succeeds without the credentials: the server sees no authorization header.
    EXPECT_EQ(echoed(runRequest(&IURLRequest::get, call))["authorization"], "");
    // Removes the hook before the check, so that later tests do not write into this list.
    log_hook::install(nullptr);
    // Each entry is the level's number, a space and the text; comparing the whole list also shows
    // that the warning is logged exactly once.
    EXPECT_EQ(warnings,
              std::vector<std::string> {"2 Basic authentication credentials not sent: the request does not use HTTPS"});
}
