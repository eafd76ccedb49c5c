// Tests of HTTPS requests against the loopback server: CA files and candidates, refused
// servers, client certificates, basic credentials.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "certificates.hpp"
#include "curlWrapper.hpp"
#include "loopbackServer.hpp"
#include "requestCall.hpp"
#include "requestKinds.hpp"
#include "tempDir.hpp"

namespace
{
// Runs real HTTPS requests against a loopback server that each test gets afresh, along with a new
// set of certificates in a temporary directory. Most tests take a RequestCall from call(), change
// what they vary and pass it to runRequest(), then check which callback ran and what it received.
// The tests of CA candidates build the request object directly through getWithCandidates(),
// because RequestCall has no field for a candidate list.
class HttpsTest : public ::testing::Test
{
protected:
    RequestCall call(const std::string& path) const
    {
        RequestCall c {.url = m_server->url(path)};
        c.secure.setParameter(AuthenticationParameter::CA_CERTIFICATE, m_certificates.caCert.string());
        return c;
    }

    // A GET through the request object itself, with its own CA candidates.
    std::string getWithCandidates(const std::string& url, const std::vector<std::string>& candidates)
    {
        static const std::atomic<bool> s_run {true};
        std::string body;
        // The wrapper is handed body, and the response is found there once execute() has returned.
        auto implementator = std::make_shared<cURLWrapper>(body, CurlHandlerTypeEnum::SINGLE, s_run, 0);
        auto request = GetRequest::builder(implementator);
        request.url(url, SecureCommunication {}, candidates);
        request.execute();
        return body;
    }

    // Declaration order matters: the certificates need the directory and the server needs the
    // certificates. Destruction runs backwards, so the server has stopped before the other two go.
    TempDir m_dir;
    TestCertificates m_certificates {m_dir.path()};
    std::unique_ptr<LoopbackServer> m_server = LoopbackServer::https(m_certificates);
};
} // namespace

TEST_F(HttpsTest, GetWithNamedCaFile)
{
    const auto outcome = runRequest(&IURLRequest::get, call("/bytes/5"));
    EXPECT_TRUE(outcome.succeeded) << outcome.message;
    EXPECT_EQ(outcome.body, "aaaaa");
}

TEST_F(HttpsTest, EveryKindWorksOverHttps)
{
    struct Case
    {
        RequestOperation operation;
        const char* method;
    };
    for (const auto& c : {Case {&IURLRequest::get, "GET"},
                          Case {&IURLRequest::post, "POST"},
                          Case {&IURLRequest::put, "PUT"},
                          Case {&IURLRequest::patch, "PATCH"},
                          Case {&IURLRequest::delete_, "DELETE"}})
    {
        SCOPED_TRACE(c.method);
        auto request = call("/echo");
        request.body = "secret payload";
        const auto outcome = runRequest(c.operation, request);
        // ASSERT rather than EXPECT, because parsing the body of a failed request as JSON would
        // throw and hide the message.
        ASSERT_TRUE(outcome.succeeded) << outcome.message;
        EXPECT_EQ(nlohmann::json::parse(outcome.body)["method"], c.method);
    }

    // Download stands outside the loop since its result is checked in a file, not in outcome.body.
    const auto target = m_dir.path() / "downloaded";
    auto request = call("/bytes/7");
    request.outputFile = target.string();
    const auto outcome = runRequest(&IURLRequest::download, request);
    EXPECT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(readFile(target), "aaaaaaa");
}

TEST_F(HttpsTest, ServerNotSignedByTheCaIsRefused)
{
    // A directory of its own keeps the second set of certificate files apart from the server's.
    const TempDir other;
    const TestCertificates stranger(other.path());
    auto c = call("/bytes/5");
    // This value has to replace the CA that call() set; with the old one still in force the
    // request would succeed.
    c.secure.setParameter(AuthenticationParameter::CA_CERTIFICATE, stranger.caCert.string());
    const auto outcome = runRequest(&IURLRequest::get, c);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_TRUE(outcome.failed);
    // The outcome's code starts at 0, so -1 can only have come through onError.
    EXPECT_EQ(outcome.code, -1);
}

TEST_F(HttpsTest, FirstExistingCandidateIsTheCaFile)
{
    // Only the second and fourth files are created. The first shows that missing paths are
    // skipped, and the fourth, which exists but holds no certificate, would break the request if
    // the last existing file were picked.
    const auto second = m_dir.path() / "second.pem";
    const auto fourth = m_dir.path() / "fourth.pem";
    std::filesystem::copy_file(m_certificates.caCert, second);
    writeFile(fourth, "not a certificate");
    const std::vector<std::string> candidates {
        (m_dir.path() / "first.pem").string(), second.string(), (m_dir.path() / "third.pem").string(), fourth.string()};
    EXPECT_EQ(getWithCandidates(m_server->url("/bytes/2"), candidates), "aa");
}

TEST_F(HttpsTest, NoCaFileAnywhere)
{
    const auto url = m_server->url("/bytes/2");
    try
    {
        getWithCandidates(url, {(m_dir.path() / "missing.pem").string()});
        // Reached only when nothing was thrown; without it the test would pass silently in that
        // case.
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "No CA certificate found to verify '" + url + "'");
    }
}

TEST_F(HttpsTest, ClientCertificateNeedsItsKey)
{
    // A second server is needed because m_server does not ask clients for a certificate.
    const auto strict = LoopbackServer::https(m_certificates, true);
    struct Case
    {
        bool cert;
        bool key;
        bool accepted;
    };
    for (const auto& c : {Case {true, true, true}, Case {true, false, false}, Case {false, true, false}})
    {
        // A failure in the case with a certificate but no key is labelled "10".
        SCOPED_TRACE(std::to_string(c.cert) + std::to_string(c.key));
        RequestCall request {.url = strict->url("/bytes/1")};
        request.secure.setParameter(AuthenticationParameter::CA_CERTIFICATE, m_certificates.caCert.string());
        if (c.cert)
        {
            request.secure.setParameter(AuthenticationParameter::CLIENT_CERTIFICATE, m_certificates.clientCert.string());
        }
        if (c.key)
        {
            request.secure.setParameter(AuthenticationParameter::CLIENT_KEY, m_certificates.clientKey.string());
        }
        const auto outcome = runRequest(&IURLRequest::get, request);
        EXPECT_EQ(outcome.succeeded, c.accepted) << outcome.message;
        if (!c.accepted)
        {
            EXPECT_EQ(outcome.code, -1);
        }
    }
}

TEST_F(HttpsTest, BasicCredentialsAreSentOverHttps)
{
    auto c = call("/echo");
    c.secure.setParameter(AuthenticationParameter::BASIC_AUTH_CREDENTIALS, "user:secret");
    const auto outcome = runRequest(&IURLRequest::get, c);
    ASSERT_TRUE(outcome.succeeded) << outcome.message;
    // Basic authentication sends the Base64 form of "user:secret": its 11 bytes become 16
    // characters, the last one padding.
    EXPECT_EQ(nlohmann::json::parse(outcome.body)["authorization"], "Basic dXNlcjpzZWNyZXQ=");
}

TEST_F(HttpsTest, RedirectsStayOnHttps)
{
    // The plain server really runs, so the refusal below cannot be blamed on an address where
    // nothing listens.
    const auto plain = LoopbackServer::http();
    const auto toHttp = runRequest(&IURLRequest::get, call("/redirect-to?url=" + plain->url("/bytes/1")));
    EXPECT_FALSE(toHttp.succeeded);
    EXPECT_EQ(toHttp.code, -1);
    // Comparing with curl's own text pins the cause to the protocol; a certificate failure would
    // also leave succeeded false.
    EXPECT_EQ(toHttp.message, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));

    // The same route with an HTTPS target shows that redirects as such are followed.
    const auto toHttps = runRequest(&IURLRequest::get, call("/redirect-to?url=" + m_server->url("/bytes/1")));
    EXPECT_TRUE(toHttps.succeeded) << toHttps.message;
    EXPECT_EQ(toHttps.body, "a");
}
