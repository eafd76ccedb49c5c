// Tests of IndexerLogin against FakeKeystore and FakeIndexer: the stored login on requests.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <search_bridge/indexerConnectorAsync.hpp>
#include <search_bridge/indexerConnectorSync.hpp>
#include <search_bridge/indexerSession.hpp>

#include "fakeIndexer.hpp"
#include "fakeKeystore.hpp"
#include "logLines.hpp"
#include "indexerLogin.hpp"

using fakeindexer::FakeIndexer;
using fakeindexer::eventually;
using fakeindexer::Route;
using fakekeystore::FakeKeystore;
using loglines::Lines;

namespace
{
namespace fs = std::filesystem;

// A password with the characters a login header must carry intact.
const std::string kPassword = "s3cr:et@%x";

// Checks that the stored login reaches the indexer, from the parsing of one key store answer up to
// connectors that read the store over a socket. The fixture gives each test a directory of its own
// and a FakeIndexer that demands a login; the test body starts a FakeKeystore on socket() at the
// moment it chooses and fills it. connect() then builds the session and the synchronous connector,
// and indexOne() pushes a document through both. Results are judged from the indexer's documents
// and refusals, the store's request list and the captured log lines.
class IndexerLoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the generated name into
        // it.
        char pattern[] = "/tmp/indexer-login-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        fake.requireLogin("admin", kPassword);
    }

    // A test's FakeKeystore is a local of its body, so it is gone before the directory of its
    // socket is removed.
    void TearDown() override { fs::remove_all(m_dir); }

    // Only a path: nothing listens there until a test constructs a FakeKeystore on it.
    fs::path socket() const { return m_dir / "keystore.sock"; }

    // The retry delay is capped at one second so that a connector refused at first tries again
    // well within the five seconds a test waits.
    nlohmann::json config() const
    {
        return {{"hosts", {fake.url()}},
                {"keystore_socket", socket().string()},
                {"flush_interval_seconds", 0},
                {"request_timeout_seconds", 5},
                {"max_retry_delay_seconds", 1}};
    }

    static void storeLogin(FakeKeystore& store, const std::string& password)
    {
        store.put("indexer", "username", "admin");
        store.put("indexer", "password", password);
    }

    // The connector works through a reference to the session, so the session is built first.
    void connect(const nlohmann::json& settings)
    {
        session = std::make_unique<IndexerSession>(settings, lines.logger());
        sync = std::make_unique<IndexerConnectorSync>(settings, *session, lines.logger());
    }

    // Flushed at once, so that the caller can check the document right after, and a refusal
    // reaches it as an exception.
    void indexOne(const std::string& id)
    {
        sync->bulkIndex(id, "states", R"({"n":1})");
        sync->flush();
    }

    fs::path m_dir;
    FakeIndexer fake;
    Lines lines;
    // Last, so that they close their connections before the fakes go.
    std::unique_ptr<IndexerSession> session;
    std::unique_ptr<IndexerConnectorSync> sync;
};
} // namespace

TEST(KeystoreAnswerTest, TakesTheValueOfAnOkAnswerOnly)
{
    struct Case
    {
        const char* answer;
        std::optional<std::string> value;
        const char* error;
    };
    // An empty string is a value and differs from no value at all, while a number under "value"
    // counts as none. The error stays empty exactly where a value is returned.
    const std::vector<Case> cases {
        {R"({"columnFamily":"indexer","key":"username","operation":"get","status":"ok","value":"admin"})", "admin", ""},
        {R"({"columnFamily":"indexer","key":"username","operation":"get","status":"ok","value":""})", "", ""},
        {R"({"message":"Column name is empty","status":"error"})", std::nullopt, "Column name is empty"},
        {R"({"status":"ok"})", std::nullopt, "the answer holds no value"},
        {R"({"status":"ok","value":7})", std::nullopt, "the answer holds no value"},
        {R"(["ok"])", std::nullopt, "the answer is not a JSON object"},
        {"not json", std::nullopt, "the answer is not a JSON object"},
    };
    for (const auto& c : cases)
    {
        // Fresh for each case, since the two good answers are expected to leave it empty.
        std::string error;
        EXPECT_EQ(search_bridge::keystoreValue(c.answer, error), c.value) << c.answer;
        EXPECT_EQ(error, c.error) << c.answer;
    }
}

TEST_F(IndexerLoginTest, EveryRequestCarriesTheStoredLogin)
{
    FakeKeystore store(socket());
    storeLogin(store, kPassword);
    connect(config());
    indexOne("a");
    EXPECT_EQ(fake.documents("states").size(), 1U);
    // None refused means that the login was already there for the first request, not fetched after
    // a rejection.
    EXPECT_EQ(fake.refusedLogins(), 0);
    // The exact list also shows that the store was read once, user name first.
    EXPECT_EQ(store.requests(), (std::vector<std::string> {"GET|indexer|username", "GET|indexer|password"}));
    EXPECT_TRUE(lines.contains("Indexer login of user 'admin' read from the key store"));
    EXPECT_FALSE(lines.contains(kPassword));
}

TEST_F(IndexerLoginTest, DocumentsQueuedBeforeTheStoreListensAreIndexedOnceItAnswers)
{
    IndexerConnectorAsync async(config(), lines.logger());
    async.index("a", "events", R"({"n":1})");
    // A refusal proves that the document was tried without a login, so the store below really
    // starts late.
    ASSERT_TRUE(eventually([&] { return fake.refusedLogins() > 0; }));
    EXPECT_TRUE(fake.documents("events").empty());

    FakeKeystore store(socket());
    storeLogin(store, kPassword);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fake.documents("events").empty() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(fake.documents("events").size(), 1U);
    EXPECT_FALSE(lines.contains(kPassword));
}

// Each password change costs one refused request: the refusal makes the connector read the store
// again and repeat the request, so the caller sees no exception.
TEST_F(IndexerLoginTest, AChangedPasswordIsReadAgainWhenTheIndexerRefusesTheOldOne)
{
    FakeKeystore store(socket());
    storeLogin(store, kPassword);
    connect(config());
    indexOne("a");

    // Changed right after the store was read: the very next request takes the new one up.
    storeLogin(store, "renewed");
    fake.requireLogin("admin", "renewed");
    EXPECT_NO_THROW(indexOne("b"));
    EXPECT_EQ(fake.documents("states").size(), 2U);
    EXPECT_EQ(fake.refusedLogins(), 1);
    EXPECT_FALSE(lines.contains("renewed"));

    // And again, twice in a row.
    for (const auto* password : {"third", "fourth"})
    {
        // The store changes before the indexer does, so a read caused by the refusal already finds
        // the new password.
        storeLogin(store, password);
        fake.requireLogin("admin", password);
        EXPECT_NO_THROW(indexOne(password)) << password;
    }
    // Documents "a", "b", "third" and "fourth"; the three refusals are one for each change.
    EXPECT_EQ(fake.documents("states").size(), 4U);
    EXPECT_EQ(fake.refusedLogins(), 3);
}

TEST_F(IndexerLoginTest, ALoginTheIndexerKeepsRefusingCostsOneStoreReadPerRefusedRequest)
{
    FakeKeystore store(socket());
    storeLogin(store, "wrong");
    connect(config());
    // With 4 requests the store sees 2 * (1 + 4) = 10 gets in all.
    constexpr int kRequests = 4;
    for (int i = 0; i < kRequests; ++i)
    {
        EXPECT_THROW(indexOne(std::to_string(i)), IndexerConnectorException);
    }
    // The session's probes are refused too, without reading the store.
    EXPECT_GE(fake.refusedLogins(), kRequests);
    // The first read, then one (user name and password) per refused request.
    EXPECT_EQ(store.requests().size(), 2U * (1 + kRequests));
    EXPECT_TRUE(fake.documents("states").empty());
}

TEST_F(IndexerLoginTest, AStoreSlowToAnswerHoldsUpOnlyTheRequestThatAsked)
{
    FakeKeystore store(socket());
    storeLogin(store, kPassword);
    store.answerAfter(std::chrono::milliseconds(1000));
    search_bridge::IndexerLogin login(socket().string(), search_bridge::LibraryLog(lines.logger()));
    std::thread asking([&] { EXPECT_EQ(login.current().username, "admin"); });
    // Once the store has a request, the thread is inside its read, and the call below overlaps
    // with it.
    ASSERT_TRUE(eventually([&] { return !store.requests().empty(); }));

    // Meanwhile another request goes at once, with the login held now.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(login.current().username, "");
    // Half of the store's delay of 1000 ms: a call that waited for the read would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    asking.join();
    EXPECT_EQ(login.current().username, "admin");
    EXPECT_EQ(store.requests().size(), 2U) << "one read, user name and password";
}

TEST_F(IndexerLoginTest, AStoreThatAnswersAnErrorIsReportedAndRequestsGoWithoutLogin)
{
    // An indexer of its own, without requireLogin(), since the fixture's would refuse requests
    // that carry no login.
    FakeIndexer open;
    FakeKeystore store(socket());
    store.failWith("Timeout acquiring lock on the store");
    auto settings = config();
    settings["hosts"] = {open.url()};
    connect(settings);
    indexOne("a");
    EXPECT_EQ(open.documents("states").size(), 1U);
    EXPECT_TRUE(lines.contains("Cannot read the indexer login from the key store at '" + socket().string()
                               + "' (Timeout acquiring lock on the store); requests carry none until it answers"));
    // The local indexer is destroyed before the fixture's members, so its clients are closed here,
    // the connector before the session it refers to.
    sync.reset();
    session.reset();
}
