// Tests of the enrollment route against a stand-in enrollment daemon: open enrollment,
// refusals, the daemon's outcomes, rate gates, re-enrollments judged here and an unreachable
// daemon.
#include <ctime>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <metrics/manager.hpp>
#include <portald/enrollment/enrollmentEndpoint.hpp>
#include <portald/enrollment/reenrollKeys.hpp>
#include <portald/testsupport/agentToken.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>

#include "fakeEnrolld.hpp"

using namespace portald;
using enrollmenttest::FakeEnrolld;

namespace
{
// Keeps decoding out of these tests: it never touches the payload, and it refuses any encoding
// other than identity.
class IdentityDecoder : public decoding::IBodyDecoder
{
public:
    auth::AuthError decode(decoding::ContentEncoding encoding, auth::Payload&, const decoding::DecodeCharge&) const override
    {
        return encoding == decoding::ContentEncoding::identity ? auth::AuthError::None
                                                               : auth::AuthError::UnsupportedContentEncoding;
    }
};

// Turns the handler's answer, which may be sent from another thread, into a blocking call. It
// holds one answer only, because a second send would make set_value throw, so a handler that
// answers twice fails loudly here.
class AwaitedResponder : public http::IHttpResponder
{
public:
    void send(http::HttpResponse response) override { m_promise.set_value(std::move(response)); }
    // Blocks until send has run, and can be called once, since getting the value leaves the future
    // without a state.
    http::HttpResponse get() { return m_future.get(); }

private:
    std::promise<http::HttpResponse> m_promise;
    // Initialised from m_promise, so it has to stay declared after it.
    std::future<http::HttpResponse> m_future {m_promise.get_future()};
};

// Builds a valid request body, with extra spliced in before the closing brace. A caller passing
// more fields must therefore start with a comma, as in ,"ip":"src".
std::string body(const std::string& extra = "")
{
    return R"({"name":"web-01","version":"v4.8.2")" + extra + "}";
}

class EnrollmentEndpointTest : public ::testing::Test
{
protected:
    // Runs one request through a handler built for this call alone, then waits for the answer.
    // Changes a test makes to m_config between calls thus take effect on the next one, while
    // m_metrics and m_http belong to the fixture and their counts add up over a test's posts.
    http::HttpResponse post(std::string requestBody,
                            std::unordered_map<std::string, std::string> headers = {{"protocol-version", "1"}},
                            const enrollment::RateGates& gates = {})
    {
        auto handler = enrollment::makeHandler(m_authenticator, m_client, m_config, m_metrics,
                                               std::make_shared<IdentityDecoder>(), m_http, gates);
        auto request = std::make_shared<http::HttpRequest>();
        request->method = http::Method::POST;
        request->headers = std::move(headers);
        request->body = std::move(requestBody);
        // The peer address that the tests later expect as the "source" sent to the daemon, as the
        // value put in place of "src", and as the argument of the unverified gate.
        request->remoteAddress = "192.0.2.7";
        auto responder = std::make_shared<AwaitedResponder>();
        handler(request, responder);
        return responder->get();
    }

    enrollment::Config config()
    {
        enrollment::Config built;
        built.enabled = true;
        built.managerVersion = "4.8.2";
        return built;
    }

    testsupport::TemporaryDirectory m_dir {"kelto-enroll-endpoint"};
    // Lies inside the temporary directory, so m_dir has to be declared before it.
    std::string m_path {m_dir / "auth.sock"};
    // The daemon's answer to the next request. Tests assign it between posts, when no request is
    // in flight, and the script below reads it afresh each time.
    std::string m_reply {R"({"error":0,"data":{"id":"007","name":"web-01","ip":"any","key":"abc"}})"};
    // The script runs on the daemon's own thread and reads m_reply through this. Being declared
    // after m_reply, the daemon is destroyed first, and its thread is joined before the string
    // goes away.
    FakeEnrolld m_daemon {m_path, [this](const std::string&) { return FakeEnrolld::Reply {m_reply}; }};
    kelto::metrics::Manager m_registry;
    enrollment::EnrollmentMetrics m_metrics {enrollment::makeEnrollmentMetrics(m_registry)};
    metrics::EndpointHttpMetrics m_http {metrics::makeEndpointHttpMetrics(m_registry, "enroll", true, "POST")};
    enrollment::EnrollmentAuthenticator m_authenticator {{false, {60, 30}, 5242880, "1"}, nullptr, nullptr};
    enrollment::EnrolldClient m_client {m_path, false, 500, 500, 4, 2};
    enrollment::Config m_config {config()};
};
} // namespace

TEST_F(EnrollmentEndpointTest, OpenEnrollmentReachesTheDaemon)
{
    // Covers three conversions at once: the dotted mask becomes a prefix length, groups pass
    // through as they are, and a null key_hash is accepted but left out of the frame.
    const auto answer = post(body(R"(,"ip":"10.0.0.1/255.255.255.0","groups":"a,b","key_hash":null)"));
    EXPECT_EQ(answer.status, 200);
    // The daemon's error and data envelope is removed, and only the fields of data reach the
    // agent.
    EXPECT_EQ(answer.body, R"({"id":"007","ip":"any","key":"abc","name":"web-01"})");
    const auto sent = m_daemon.requests();
    ASSERT_EQ(sent.size(), 1U);
    // The frame carries no version: that field is checked on this side and not forwarded. The
    // source comes from the connection and not from the body.
    EXPECT_EQ(sent[0], R"({"arguments":{"groups":"a,b","ip":"10.0.0.1/24","name":"web-01","source":"192.0.2.7"},)"
                       R"("function":"add"})");
    // Read before the next post, as each further success would raise these counts.
    EXPECT_EQ(m_metrics.accepted->get(), 1U);
    EXPECT_EQ(m_http.responses.status2xx->get(), 1U);
    EXPECT_EQ(m_http.latency->snapshot().count, 1U);

    EXPECT_EQ(post(body(R"(,"ip":"src")")).status, 200);
    // The keyword "src" never reaches the daemon as such; the peer's address is sent in its place.
    EXPECT_NE(m_daemon.requests()[1].find(R"("ip":"192.0.2.7")"), std::string::npos);
    // A daemon that issues a re-enrollment secret has it passed on in the answer; the first reply
    // above had none, and no such field appeared.
    m_reply = R"({"error":0,"data":{"id":"8","name":"n","ip":"any","key":"k","reenroll_secret":"s"}})";
    EXPECT_EQ(post(body()).body, R"({"id":"8","ip":"any","key":"k","name":"n","reenroll_secret":"s"})");
}

TEST_F(EnrollmentEndpointTest, RefusalsAnswered)
{
    // Each row is refused before the daemon is asked and adds one to the validation count checked
    // below. The body of 16385 spaces gets the same answer as the empty one, not the malformed
    // JSON one. A name with an escaped NUL is refused as a whole, not cut at the NUL.
    const struct
    {
        std::string body;
        int status;
        std::string answer;
    } rows[] = {
        {"", 400, R"({"error":{"code":0,"message":"Missing or invalid request body"}})"},
        {std::string(16385, ' '), 400, R"({"error":{"code":0,"message":"Missing or invalid request body"}})"},
        {"[]", 400, R"({"error":{"code":0,"message":"Malformed JSON body"}})"},
        {body() + "x", 400, R"({"error":{"code":0,"message":"Malformed JSON body"}})"},
        {R"({"name":"a","version":"1.0"})", 400, R"({"error":{"code":0,"message":"Missing or invalid field: name"}})"},
        // Names that paths are built from, and a NUL inside the JSON text.
        {R"({"name":"..","version":"1.0"})", 400, R"({"error":{"code":0,"message":"Missing or invalid field: name"}})"},
        {R"({"name":".","version":"1.0"})", 400, R"({"error":{"code":0,"message":"Missing or invalid field: name"}})"},
        {R"({"name":"a/b","version":"1.0"})", 400, R"({"error":{"code":0,"message":"Missing or invalid field: name"}})"},
        {R"({"name":"ab\u0000/..","version":"1.0"})", 400,
         R"({"error":{"code":0,"message":"Missing or invalid field: name"}})"},
        {body(R"(,"ip":"10.0.0.9\n")"), 400, R"({"error":{"code":0,"message":"Invalid field: ip"}})"},
        {R"({"name":"web","version":"x"})", 400, R"({"error":{"code":0,"message":"Missing or invalid field: version"}})"},
        {body(R"(,"groups":5)"), 400, R"({"error":{"code":0,"message":"Invalid field: groups"}})"},
        {body(R"(,"ip":"10.0.0.1/33")"), 400, R"({"error":{"code":0,"message":"Invalid field: ip"}})"},
        {body(R"(,"key_hash":1)"), 400, R"({"error":{"code":0,"message":"Invalid field: key_hash"}})"},
        {R"({"name":"web","version":"4.9.0"})", 400,
         R"({"error":{"code":0,"message":"Agent version is newer than this manager allows"}})"},
    };
    for (const auto& row : rows)
    {
        const auto answer = post(row.body);
        // Only the first 60 characters are printed on failure, which keeps the 16385 byte row out
        // of the log.
        EXPECT_EQ(answer.status, row.status) << row.body.substr(0, 60);
        EXPECT_EQ(answer.body, row.answer) << row.body.substr(0, 60);
    }
    // The manager is 4.8.2, so 4.8.9 passes while the 4.9.0 of the last row is refused: only major
    // and minor are compared.
    EXPECT_EQ(post(R"({"name":"web","version":"4.8.9"})").status, 200); // patch ignored
    // One for each of the 15 rows; the accepted post just above adds nothing.
    EXPECT_EQ(m_metrics.rejectedValidation->get(), 15U);

    // The empty map replaces the default headers, so the protocol version is missing. This refusal
    // counts as an authentication one, which is why the validation count was read first.
    const auto version = post(body(), {});
    EXPECT_EQ(version.status, 400);
    EXPECT_EQ(version.body, R"({"error":{"code":0,"message":"Missing required header: protocol-version"}})");
    EXPECT_EQ(m_metrics.rejectedAuth->get(), 1U);

    // Takes effect because post builds its handler anew. The refusal has a counter of its own and
    // does not add to rejectedAuth.
    m_config.enabled = false;
    const auto disabled = post(body());
    EXPECT_EQ(disabled.status, 403);
    EXPECT_EQ(disabled.body, R"({"error":{"code":0,"message":"Enrollment is disabled on this manager"}})");
    EXPECT_EQ(m_metrics.disabled->get(), 1U);
}

TEST_F(EnrollmentEndpointTest, DaemonOutcomes)
{
    // The status follows the daemon's error code, while code and message are handed on, less a
    // leading "ERROR: " as in the first row. Code 9999 shows the fallback of 500. A reply that is
    // not JSON gives code -2, since the daemon did receive the request and may have acted on it.
    const struct
    {
        std::string reply;
        int status;
        std::string answer;
    } rows[] = {
        {R"({"error":9008,"message":"ERROR: Duplicate name"})", 409,
         R"({"error":{"code":9008,"message":"Duplicate name"}})"},
        {R"({"error":9026,"message":"Unknown agent or no re-enrollment credential"})", 500,
         R"({"error":{"code":9026,"message":"Unknown agent or no re-enrollment credential"}})"},
        {R"({"error":9013,"message":"Maximum number of agents reached"})", 503,
         R"({"error":{"code":9013,"message":"Maximum number of agents reached"}})"},
        {R"({"error":9022,"message":"m"})", 403, R"({"error":{"code":9022,"message":"m"}})"},
        {R"({"error":9999,"message":"m"})", 500, R"({"error":{"code":9999,"message":"m"}})"},
        {"garbage", 503,
         R"({"error":{"code":-2,"message":"Enrollment outcome unknown: the request reached enrolld but no answer came )"
         R"(back in time -- it may have already been processed"}})"},
    };
    for (const auto& row : rows)
    {
        // The daemon's script reads this string when the post below reaches it, so it has to be
        // set first.
        m_reply = row.reply;
        const auto answer = post(body());
        EXPECT_EQ(answer.status, row.status) << row.reply;
        EXPECT_EQ(answer.body, row.answer) << row.reply;
    }
    // The six rows split in two: five carried an error code from the daemon, and the unreadable
    // reply counts as the daemon being unavailable.
    EXPECT_EQ(m_metrics.enrolldError->get(), 5U);
    EXPECT_EQ(m_metrics.enrolldUnavailable->get(), 1U);
}

TEST_F(EnrollmentEndpointTest, GatesAndAnUnreachableDaemon)
{
    int verifiedCalls = 0;
    enrollment::RateGates gates;
    // A gate returns true to let the request go on. This one only counts, to show that it is not
    // consulted.
    gates.verified = [&](http::IHttpResponder&) { ++verifiedCalls; return true; };
    std::string source;
    // A gate that returns false has already sent the answer itself, so the handler must stop
    // without sending another.
    gates.unverified = [&](http::IHttpResponder& responder, std::string_view from)
    {
        // Copied into a string, since the view need not outlive the call and the check comes after
        // it.
        source = from;
        responder.send(enrollment::rateLimitedResponse());
        return false;
    };
    const auto limited = post(body(), {{"protocol-version", "1"}}, gates);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body,
              R"({"error":{"code":0,"message":"Enrollment is rate limited on this manager, retry later"}})");
    EXPECT_EQ(verifiedCalls, 0); // open enrollment is unverified
    EXPECT_EQ(source, "192.0.2.7");
    // The gate is asked before the daemon is, so a limited request costs it nothing.
    EXPECT_TRUE(m_daemon.requests().empty());

    // Nothing listens on this path, so the connection itself fails. That gives code -1, which
    // tells the agent the request never got through, unlike the -2 of an unreadable reply.
    enrollment::EnrolldClient absent(m_dir / "none.sock", false, 200, 200, 1, 1);
    // Built by hand because the fixture's post always uses m_client.
    auto handler = enrollment::makeHandler(m_authenticator, absent, m_config, m_metrics,
                                           std::make_shared<IdentityDecoder>(), m_http, {});
    auto request = std::make_shared<http::HttpRequest>();
    request->headers = {{"protocol-version", "1"}};
    request->body = body();
    auto responder = std::make_shared<AwaitedResponder>();
    handler(request, responder);
    const auto answer = responder->get();
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, R"({"error":{"code":-1,"message":"Enrollment service temporarily unavailable"}})");
}

// Re-enrollments judged against their agents' keys: a forged, a stale and an unknown agent's bearer refused at
// the head, and after the body, count where the daemon's refusals of them do; a verified one passes the
// re-enrollment gate alone, not the one of password and token enrollments.
TEST_F(EnrollmentEndpointTest, ReenrollmentsJudgedHereCountedAndGatedApart)
{
    const std::string secret(32, '\x07');
    // The key source knows one agent: "007" gets a key derived from secret and any other id gets
    // NoCredential. It calls done before returning, so no test step has to wait for a fetch.
    auto keys = std::make_shared<enrollment::ReenrollKeys>(
        [&](const std::string& agentId, std::function<void(enrollment::FetchedKey)> done)
        {
            enrollment::FetchedKey fetched;
            fetched.kind = enrollment::FetchedKey::Kind::NoCredential;
            if (agentId == "007")
            {
                const std::string key = testsupport::reenrollmentKey(secret);
                fetched.kind = enrollment::FetchedKey::Kind::Key;
                fetched.key =
                    jwt_profile::v1::SecureBytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
            }
            done(std::move(fetched));
        },
        jwt_profile::v1::TimePolicy {60, 30});
    const std::int64_t now = std::time(nullptr);
    // Both agents are looked up once before any request and the verdicts are dropped, so that the
    // head checks below can give a definite refusal for each.
    keys->judge("007", "", now);
    keys->judge("009", "", now);
    // Unlike the fixture's authenticator, this one is given the keys, and so can judge
    // re-enrollment tokens itself.
    const enrollment::EnrollmentAuthenticator authenticator({false, {60, 30}, 5242880, "1"}, nullptr, nullptr, keys);
    // Shares m_metrics with the handler below, so a refusal at the head and one after the body
    // raise the same counters.
    const auto intake = enrollment::routeIntake(authenticator, m_config, m_metrics);
    const auto headers = [](const std::string& agentId, const std::string& signedWith, std::int64_t at)
    {
        // Makes a bearer for any agent, secret and time, so each row below can spoil one of the
        // three and leave the others right.
        return std::unordered_map<std::string, std::string> {
            {"protocol-version", "1"},
            {"authorization", "Bearer " + testsupport::reenrollmentToken(agentId, signedWith, at)}};
    };
    int verifiedGate = 0;
    int reenrollmentGate = 0;
    enrollment::RateGates gates;
    // Counts the call and lets it pass in one expression, as the raised count is above zero.
    gates.verified = [&](http::IHttpResponder&) { return ++verifiedGate > 0; };
    gates.reenrollment = [&](http::IHttpResponder&) { return ++reenrollmentGate > 0; };
    auto handler = enrollment::makeHandler(authenticator, m_client, m_config, m_metrics,
                                           std::make_shared<IdentityDecoder>(), m_http, gates);
    // Hides the fixture's post, which would use the authenticator without keys. It returns only
    // the status, which is all the checks here need.
    const auto post = [&](std::unordered_map<std::string, std::string> sent)
    {
        auto request = std::make_shared<http::HttpRequest>();
        request->headers = std::move(sent);
        request->body = body();
        auto responder = std::make_shared<AwaitedResponder>();
        handler(request, responder);
        return responder->get().status;
    };

    // Each bearer has a single flaw: the wrong secret for "007", the right secret but a time 600
    // seconds back, or a sound token for "009", which has no key.
    const struct
    {
        const char* what;
        std::unordered_map<std::string, std::string> headers;
        // Refers to the counter inside m_metrics, so get reads the current value each time.
        const std::shared_ptr<kelto::metrics::ICounter>& counter;
    } rows[] = {
        {"forged", headers("007", std::string(32, 'x'), now), m_metrics.reenrollRejectedSignature},
        {"expired", headers("007", secret, now - 600), m_metrics.reenrollRejectedStale},
        {"unknown agent", headers("009", secret, now), m_metrics.reenrollRejectedUnknown},
    };
    for (const auto& row : rows)
    {
        http::HttpRequest head;
        head.headers = row.headers;
        const auto verdict = intake.headCheck(head);
        // Has to stop the test on failure, because the next line dereferences refusal.
        ASSERT_TRUE(verdict.refusal) << row.what;
        EXPECT_EQ(verdict.refusal->status, 401) << row.what;
        EXPECT_EQ(row.counter->get(), 1U) << row.what;
        // Sends the same headers through the full handler, which must refuse by itself even though
        // the head check already did. The row's counter thus goes from 1 to 2.
        EXPECT_EQ(post(row.headers), 401) << row.what;
        EXPECT_EQ(row.counter->get(), 2U) << row.what;
    }
    // Three rows refused twice each: every such refusal counts here as well as under its own
    // reason.
    EXPECT_EQ(m_metrics.rejectedAuth->get(), 6U);
    EXPECT_TRUE(m_daemon.requests().empty());

    EXPECT_EQ(post(headers("007", secret, now)), 200);
    // Exactly one, although three refused posts came before: a bearer that fails never gets as far
    // as the gate and so uses up none of its allowance.
    EXPECT_EQ(reenrollmentGate, 1);
    EXPECT_EQ(verifiedGate, 0);
    EXPECT_EQ(m_metrics.reenrollAccepted->get(), 1U);
}
