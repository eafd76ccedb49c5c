// Tests of the fetch from a fake master on loopback: installs, repairs, refusals, locks.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <httplib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "certsHome.hpp"
#include "certs_tool/masterTransport.hpp"

namespace manager_certs::test
{
namespace
{
namespace pt = portald::testsupport;

// A master's agent listener on 127.0.0.1 serving whatever the test sets,
// with the worker's own listener certificate (made for 127.0.0.1).
class FakeMaster
{
public:
    // The server loads its certificate and key in the initialiser list, so writeKeys() must have
    // run for this home before. The port is bound before the thread starts, so port() and url()
    // are valid as soon as the constructor returns.
    explicit FakeMaster(const CertsHome& home)
        : server_((home.home() / "server.pem").string().c_str(), (home.home() / "server-key.pem").string().c_str())
    {
        server_.Get("/kelto-manager/cacerts",
                    [this](const httplib::Request&, httplib::Response& response)
                    {
                        std::lock_guard guard(mutex_);
                        response.status = status;
                        // With no value set, the header is left out altogether, which is a
                        // different case from an empty header.
                        if (header)
                        {
                            response.set_header("Kelto-CA-Generation", *header);
                        }
                        // The target is a route that exists and answers 200. A client that
                        // followed the redirect would therefore get a normal answer, and the test
                        // could tell it from one that stops at the 302.
                        if (status == 302)
                        {
                            response.set_header("Location", "/elsewhere");
                        }
                        response.set_content(body, "application/x-pem-file");
                    });
        server_.Get("/elsewhere",
                    [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }

    ~FakeMaster()
    {
        // listen_after_bind returns only once the server is stopped, so joining first would wait
        // forever.
        server_.stop();
        thread_.join();
    }

    // Stores the leaf and its key under the names the constructor reads. It is static because it
    // has to run before a FakeMaster exists.
    static void writeKeys(const CertsHome& home)
    {
        pt::writeFile(home.home() / "server.pem", home.leaf.pem());
        pt::writeFile(home.home() / "server-key.pem", home.leaf.keyPem());
    }

    std::string port() const { return std::to_string(port_); }
    // The default global prefix of the configuration is "/kelto-manager/".
    std::string url() const { return "https://127.0.0.1:" + port() + "/kelto-manager/cacerts"; }

    int status {200};
    std::optional<std::string> header;
    std::string body;

private:
    std::mutex mutex_;
    httplib::SSLServer server_;
    int port_ {0};
    std::thread thread_;
};

class FromMasterFixture : public ::testing::Test
{
protected:
    // Sets up a plain upgrade: the worker holds the root at generation 1000 and the master offers
    // the root and a second CA at 2000. Tests then change one side of this. The key files are
    // written before the server that loads them is created.
    FromMasterFixture()
        : home("<node_type>worker</node_type><nodes>127.0.0.1</nodes>")
        , second(makeCa("second"))
    {
        FakeMaster::writeKeys(home);
        master = std::make_unique<FakeMaster>(home);
        home.publish(pt::certificateList({&home.root}), 1000);
        master->header = "2000";
        master->body = publishedText(pt::certificateList({&home.root, &second}), 2000);
    }

    // Passes only the port, since the host comes from the <nodes> entry of the configuration,
    // 127.0.0.1.
    ToolRun fetch() { return runTool(home.args({"--from-master", "--port", master->port()})); }

    // The ending shared by the messages of failed transfers; refusals of a fetched bundle don't
    // carry it.
    std::string advice() const
    {
        return "; check that the master's HTTPS listener is up and reachable (override the address with --master and "
               "the port with --port), or copy its bundle across with scp over this node's bundle (keeping its owner "
               "and mode) and run 'kelto-manager-certs check'\n";
    }

    CertsHome home;
    pt::Certificate second;
    std::unique_ptr<FakeMaster> master;
};

TEST_F(FromMasterFixture, InstallsUnderTheAnnouncedGenerationThenStaysCurrent)
{
    ToolRun installed = fetch();
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out, "installed 2 certificate(s) from " + master->url() + "; published generation 2000\n");
    auto parsed = ca_bundle::parseBundle(readAll(home.bundle()));
    ASSERT_TRUE(parsed.publication);
    EXPECT_EQ(parsed.publication->generation, 2000);
    EXPECT_EQ(parsed.certificates.size(), 2U);

    struct stat before {};
    ASSERT_EQ(::stat(home.bundle().c_str(), &before), 0);
    // The second fetch finds both sides at 2000. An unchanged inode rules out a replaced file and
    // an unchanged modification time rules out a rewrite in place, so the run really wrote
    // nothing.
    ToolRun current = fetch();
    EXPECT_EQ(current.status, 0) << current.err;
    EXPECT_EQ(current.out, "already at generation 2000; nothing to do\n");
    struct stat after {};
    ASSERT_EQ(::stat(home.bundle().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(FromMasterFixture, RepairsALocalBundleThatAnnouncesTheGenerationWithoutItsCertificates)
{
    // The local block already says 2000, but over the root alone. Comparing generations only would
    // call this current, so the repair shows that the certificates are compared too.
    home.publish(pt::certificateList({&home.root}), 2000);
    ToolRun repaired = fetch();
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(repaired.out,
              "the local bundle announced generation 2000 without carrying its certificates; repaired under that same "
              "generation\ninstalled 2 certificate(s) from " +
                  master->url() + "; published generation 2000\n");
}

// One answer from the master and what the program must make of it. `status` is the program's exit
// status, while `httpStatus` is what the server sends.
struct RefusedCase
{
    std::string name;
    int status;
    std::optional<std::string> header;
    int httpStatus;
    std::string body; // empty: the default body
    std::string message;
};

TEST_F(FromMasterFixture, RefusedAnswersLeaveTheBundle)
{
    const std::string url = master->url();
    const std::string prefix = "kelto-manager-certs: --from-master: ";
    // The local generation is 1000 and the default body carries 2000, and the numbers follow from
    // that: a header of 999 is behind the local bundle, and 3000 contradicts the block in the
    // body. Exit status 1 goes with a publication that was refused, 2 with an answer that could
    // not be fetched or has no usable header.
    const std::vector<RefusedCase> cases {
        {"no header", 2, std::nullopt, 200, "",
         prefix + "the master at " + url + " announces no Kelto-CA-Generation header; is it running an older version?\n"},
        {"12a", 2, "12a", 200, "", prefix + "the master's Kelto-CA-Generation header is not a generation: '12a'\n"},
        {"zero", 1, "0", 200, "",
         prefix + "the master's bundle is not vouched for (generation 0); run 'kelto-manager-certs stamp' there first\n"},
        {"behind", 1, "999", 200, "",
         prefix + "the master publishes generation 999, behind this node's 1000; refusing to move this worker's agents "
                  "backwards\n"},
        {"block differs", 1, "3000", 200, "",
         prefix + "the bundle served by " + url + " carries publication 2000 while its header announces 3000; refusing "
                  "to write\n"},
        {"404", 2, "2000", 404, "", prefix + "cannot fetch " + url + ": the master answered HTTP 404, not 200" + advice()},
        {"redirect", 2, "2000", 302, "",
         prefix + "cannot fetch " + url + ": the master answered HTTP 302, not 200" + advice()},
        {"too large", 2, "2000", 200, std::string(1048577, 'x'),
         prefix + "cannot fetch " + url + ": the master's answer is larger than the 1048576 byte cap" + advice()},
    };
    // All rows share one home. That works because each must leave the bundle as it was, which the
    // last check in the loop confirms byte for byte.
    const std::string original = readAll(home.bundle());
    for (const auto& c : cases)
    {
        master->status = c.httpStatus;
        master->header = c.header;
        master->body = c.body.empty() ? publishedText(pt::certificateList({&home.root, &second}), 2000) : c.body;
        ToolRun run = fetch();
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, c.message) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(readAll(home.bundle()), original) << c.name;
    }
}

TEST_F(FromMasterFixture, AMasterOutsideTheLocalTrustIsNotFetched)
{
    // The worker now trusts only a CA that did not sign the server's leaf, so the connection has
    // to fail verification although the master and its answer are in order.
    pt::Certificate stranger = makeCa("stranger");
    home.publish(pt::certificateList({&stranger}), 1000);
    const std::string original = readAll(home.bundle());
    ToolRun run = fetch();
    EXPECT_EQ(run.status, 2);
    // Finding the text at position 0 means the message starts with it. The rest is the transfer
    // error's own wording and is left open.
    EXPECT_EQ(run.err.rfind("kelto-manager-certs: --from-master: cannot fetch " + master->url() + ": ", 0), 0U)
        << run.err;
    EXPECT_EQ(readAll(home.bundle()), original);
}

TEST_F(FromMasterFixture, EmptyLocalTrustIsRefusedBeforeTheMaster)
{
    // With no certificate to verify against, the run must end with a message about the local
    // bundle, not with a failed connection.
    home.writeBundle("");
    ToolRun run = fetch();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kelto-manager-certs: --from-master: the local trust bundle is empty: " + home.bundle().string() +
                           "; there is nothing to verify the master's certificate with (provision it, or copy the "
                           "master's bundle over it and run 'kelto-manager-certs check')\n");
}

TEST_F(FromMasterFixture, ASecondFetchWaitsOnTheLock)
{
    const std::string lockPath = home.bundle().string() + ".lock";
    // This is the <bundle>.lock file the program locks. O_CLOEXEC keeps the test's descriptor from
    // being passed on to the program that runTool starts.
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // The fetch runs on another thread because it blocks until the lock is released below.
    auto waiting = std::async(std::launch::async, [this] { return fetch(); });
    // A timeout is the wanted result here: after half a second the program is still waiting and
    // has not given up with an error.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    ::flock(lock, LOCK_UN);
    ::close(lock);
    // Once unlocked, the same run goes on and installs as usual, so waiting does not change its
    // outcome.
    ToolRun run = waiting.get();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "installed 2 certificate(s) from " + master->url() + "; published generation 2000\n");
}

TEST(CurlPortSeam, RefusedPinStopsBeforeTheTransfer)
{
    int performs = 0;
    int cleanups = 0;
    CurlPort port;
    // Refuses a single option and forwards the others to libcurl, so the setup fails at exactly
    // the setting that turns on verification of the peer.
    port.setoptLong = [](CURL* handle, CURLoption option, long value)
    { return option == CURLOPT_SSL_VERIFYPEER ? CURLE_UNKNOWN_OPTION : curl_easy_setopt(handle, option, value); };
    port.perform = [&](CURL*) { ++performs; return CURLE_OK; };
    // Counts the call and still frees the handle, which is a real one from libcurl.
    port.cleanup = [&](CURL* handle)
    {
        ++cleanups;
        curl_easy_cleanup(handle);
    };
    MasterFetchResult result = curlMasterTransport(port)(MasterFetch {"https://127.0.0.1:1/cacerts", "x", "H", 10, 10});
    EXPECT_EQ(result.kind, MasterFetchResult::NotPrepared);
    EXPECT_EQ(result.message, std::string("cannot pin CURLOPT_SSL_VERIFYPEER: libcurl refused it (CURLcode ") +
                                  std::to_string(CURLE_UNKNOWN_OPTION) + ", " + curl_easy_strerror(CURLE_UNKNOWN_OPTION) +
                                  ")");
    // Nothing was transferred without the pinned option, and the handle was still cleaned up once.
    EXPECT_EQ(performs, 0);
    EXPECT_EQ(cleanups, 1);

    CurlPort none;
    // Stands for a libcurl that can't create a handle.
    none.easyInit = []() -> CURL* { return nullptr; };
    none.cleanup = [&](CURL*) { ++cleanups; };
    MasterFetchResult uninitialised = fetchWithCurl(effectivePort(none), MasterFetch {});
    EXPECT_EQ(uninitialised.kind, MasterFetchResult::NotPrepared);
    EXPECT_EQ(uninitialised.message, "libcurl could not be initialised");
    // Still 1 from the first half: without a handle there is nothing to clean up.
    EXPECT_EQ(cleanups, 1);
}

TEST(CurlCallbacks, HeaderCaptureAndBodyCap)
{
    std::optional<std::string> value;
    HeaderCapture capture {"Kelto-CA-Generation", &value};
    // Hands over one line per call with an item size of 1, the way libcurl calls a header
    // callback.
    auto feed = [&](std::string line) { return captureHeader(line.data(), 1, line.size(), &capture); };
    feed("HTTP/1.1 100 Continue\r\n");
    feed("kelto-ca-generation: 7\r\n");
    feed("HTTP/1.1 200 OK\r\n");
    // The 7 belonged to the interim 100 response. The status line of the next response discards
    // it, so only headers of the last response count.
    EXPECT_FALSE(value);
    // The name matches in any letter case, and spaces and tabs around the value are removed.
    feed("KELTO-CA-GENERATION: \t 8 \t\r\n");
    EXPECT_EQ(value, "8");
    // A space before the colon makes it a different name, so the 8 stays.
    feed("Kelto-CA-Generation : 9\r\n");
    EXPECT_EQ(value, "8");
    // A header without a value is recorded as an empty string, replacing the 8, and so remains
    // distinct from an absent header.
    feed("Kelto-CA-Generation:\r\n");
    EXPECT_EQ(value, "");

    std::string body;
    // The cap is four bytes, with nothing overflowed yet.
    CappedBody capped {&body, 4, false};
    char data[] = "abcde";
    // Four bytes fill the cap exactly and are accepted. The next single byte returns 0, and a
    // count smaller than the one offered makes libcurl abort the transfer.
    EXPECT_EQ(appendCapped(data, 1, 4, &capped), 4U);
    EXPECT_EQ(appendCapped(data, 1, 1, &capped), 0U);
    EXPECT_TRUE(capped.overflowed);
    // The bytes accepted before the overflow stay in the body, and the refused one is not added.
    EXPECT_EQ(body, "abcd");
}
} // namespace
} // namespace manager_certs::test
