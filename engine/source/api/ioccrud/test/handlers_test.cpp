// Tests of the IOC routes over the real database manager and store: request checks,
// file resolution, the state answer, and imports run by a held scheduler.
#include <api/ioccrud/handlers.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include <iockvdb/ensureIocDatabases.hpp>
#include <iockvdb/kvdbManager.hpp>
#include <scheduler/scheduler.hpp>
#include <store/fileDriver/fileDriver.hpp>
#include <store/store.hpp>
#include <testutils/apiServer.hpp>

namespace
{
namespace fs = std::filesystem;
using nlohmann::json;
namespace handlers = api::ioccrud::handlers;

// Drives the update and state routes over HTTP and compares whole JSON answers, stored values and
// database names. The fixture wires both handlers to thin wrappers around the real manager and
// store, which add the hooks a test needs: a swap that throws, a step run in the middle of a read,
// a queue that refuses. Most tests post an update, which only queues an import on the held
// scheduler, then call runAll() to execute it on the test's own thread and read the state again.
// One test uses the real scheduler instead and polls until the import is over.
json failure(const std::string& text)
{
    return {{"status", "ERROR"}, {"error", text}};
}
const json QUEUED = {{"status", "OK"}};

// The real database manager; records the names it added and can refuse a hot swap.
class WatchedManager : public ioc::kvdb::IKVDBManager
{
public:
    explicit WatchedManager(std::shared_ptr<ioc::kvdb::IKVDBManager> real)
        : m_real(std::move(real))
    {
    }
    // The name is recorded before the real call, so a database whose creation throws is still
    // listed. The lock covers only the list and is released before the manager does its work.
    void add(std::string_view name) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_added.emplace_back(name);
        }
        m_real->add(name);
    }
    bool exists(std::string_view name) const noexcept override { return m_real->exists(name); }
    bool isCreatedEmpty(std::string_view name) const noexcept override { return m_real->isCreatedEmpty(name); }
    void put(std::string_view name, std::string_view key, std::string_view value) override
    {
        m_real->put(name, key, value);
    }
    void hotSwap(std::string_view source, std::string_view target) override
    {
        // The counter is compared before it is decremented: starting from 2, the calls see 2, 1
        // and 0, so the third one throws. That leaves -1, and later swaps pass through again.
        if (m_swapsBeforeFailure-- == 0)
        {
            throw std::runtime_error("swap refused");
        }
        m_real->hotSwap(source, target);
    }
    std::optional<::json::Json> get(std::string_view name, std::string_view key) const override
    {
        return m_real->get(name, key);
    }
    std::vector<std::optional<::json::Json>> multiGet(std::string_view name,
                                                      const std::vector<std::string_view>& keys) const override
    {
        return m_real->multiGet(name, keys);
    }
    void remove(std::string_view name) override { m_real->remove(name); }

    // Returns a copy taken under the lock, because with the real scheduler add() runs on a worker
    // thread while the test reads from its own.
    std::vector<std::string> added() const
    {
        std::lock_guard lock(m_mutex);
        return m_added;
    }
    // Swaps that succeed before one throws; negative: none throws.
    std::atomic<int> m_swapsBeforeFailure {-1};

private:
    std::shared_ptr<ioc::kvdb::IKVDBManager> m_real;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_added;
};

// Keeps the queued tasks for the test to run.
class HeldScheduler : public scheduler::IScheduler
{
public:
    void scheduleTask(std::string_view name, scheduler::TaskConfig&& config) override
    {
        // Throws before anything is recorded, so m_names counts accepted tasks only.
        if (m_refuse)
        {
            throw std::runtime_error("queue closed");
        }
        m_names.emplace_back(name);
        m_tasks.push_back(std::move(config));
    }
    void scheduleTaskFirst(std::string_view) override {}
    void removeTask(std::string_view) override {}
    std::size_t getActiveTasksCount() const override { return m_tasks.size(); }
    std::size_t getThreadCount() const override { return 0; }

    void runAll()
    {
        // The queue is emptied before the first task runs. A second call therefore repeats
        // nothing, and a task that queued another would append to the new vector instead of the
        // one being walked.
        auto tasks = std::exchange(m_tasks, {});
        for (auto& task : tasks)
        {
            task.taskFunction();
        }
    }

    bool m_refuse {false};
    std::vector<std::string> m_names;
    std::vector<scheduler::TaskConfig> m_tasks;
};

// The real store; runs a step once, right after its next read of a document.
class SteppedStore : public store::Store
{
public:
    using store::Store::Store;
    std::variant<::json::Json, base::Error> readDoc(const base::Name& name) const override
    {
        auto document = Store::readDoc(name);
        // The step is moved out before it is called, so reads made by the step itself find no hook
        // and cannot recurse. The document was fetched earlier, which means the caller gets the
        // content from before the step.
        if (auto step = std::exchange(m_afterRead, {}))
        {
            step();
        }
        return document;
    }
    // Mutable because readDoc() is const and has to clear it.
    mutable std::function<void()> m_afterRead;
};

// Both handlers over the real database manager and store on a real server;
// queued imports wait for the test to run them.
class IocHandlers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_input / "sub");
        fs::create_directories(m_outside);
        m_server.add(httpsrv::Method::POST,
                     "/content/ioc/update",
                     handlers::syncIoc(m_manager, m_scheduler, m_store, m_input));
        m_server.add(httpsrv::Method::GET, "/content/ioc/state", handlers::getIocState(m_store));
        m_server.start();
        // Goes to m_real directly, so the live databases never appear in m_manager->added(), which
        // then lists only what the imports created.
        ioc::kvdb::ensureIocDatabases(m_real, "");
    }

    // The in-progress flag is process-wide: no test leaves an import pending.
    void TearDown() override { m_held.runAll(); }

    static void write(const fs::path& path, const std::string& text)
    {
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before a request names the file. Binary mode keeps the newlines as given, and an
        // existing file is overwritten.
        std::ofstream(path, std::ios::binary) << text;
    }

    // Posts one update and returns the body for the caller to compare. A different status is
    // reported together with path and body, but does not stop the test.
    json update(const std::string& path, const std::string& hash, int status = 200)
    {
        const auto answer = m_server.post("/content/ioc/update", json({{"path", path}, {"hash", hash}}).dump());
        EXPECT_EQ(answer.status, status) << path << ": " << answer.body;
        return answer.body;
    }

    json state() { return m_server.get("/content/ioc/state").body; }

    // Reads through the real manager and gives the value as JSON text; nullopt means the lookup
    // found nothing under that key.
    std::optional<std::string> stored(const std::string& db, const std::string& key)
    {
        const auto value = m_real->get(db, key);
        return value ? std::optional(value->str()) : std::nullopt;
    }

    // Declared first because the members below build their paths from it, and so destroyed after
    // them.
    testutils::TempDir m_dir {"kelto-ioc-api"};
    fs::path m_input {m_dir.path() / "input"};
    fs::path m_outside {m_dir.path() / "outside"};
    std::shared_ptr<SteppedStore> m_store {
        std::make_shared<SteppedStore>(std::make_shared<store::drivers::FileDriver>(m_dir.path() / "store", true))};
    std::shared_ptr<ioc::kvdb::IKVDBManager> m_real {
        std::make_shared<ioc::kvdb::KVDBManager>(
            m_dir.path() / "kvdb",
            // Its own store, so that releasing the handlers' store releases it.
            std::make_shared<store::Store>(
                std::make_shared<store::drivers::FileDriver>(m_dir.path() / "kvdb-store", true)))};
    std::shared_ptr<WatchedManager> m_manager {std::make_shared<WatchedManager>(m_real)};
    HeldScheduler m_held;
    // The deleter does nothing, since m_held is a fixture member. Resetting this pointer makes the
    // scheduler look gone to the handlers, while m_held keeps its names and can still be run by
    // TearDown().
    std::shared_ptr<HeldScheduler> m_scheduler {std::shared_ptr<HeldScheduler>(&m_held, [](auto*) {})};
    testutils::ApiServer m_server;
};

TEST_F(IocHandlers, RequestChecksAndFileResolution)
{
    write(m_input / "a.ndjson", R"({"name":"k","type":"hash_md5"})");
    write(m_input / "sub" / "b.ndjson", R"({"name":"k","type":"hash_md5"})");
    write(m_outside / "o.ndjson", R"({"name":"k","type":"hash_md5"})");
    // Three links, told apart by where they lead: a file link to the outside, a file link that
    // stays inside, and a directory link to the outside. Only the second is accepted, as the check
    // works on the canonical path and not on the spelling in the request.
    fs::create_symlink(m_outside / "o.ndjson", m_input / "out.ndjson");
    fs::create_symlink(m_input / "a.ndjson", m_input / "in.ndjson");
    fs::create_symlink(m_outside, m_input / "outdir");
    const auto refused = failure("Field /path must be a regular file inside " + m_input.string());
    // Each row is path, hash, expected status and expected body. Every path that does not resolve
    // to a regular file inside the input directory gets the same text, so a missing file, a
    // directory and an escape look alike to the client.
    const std::vector<std::tuple<std::string, std::string, int, json>> cases {
        {"", "h", 400, failure("Field /path cannot be empty")},
        {(m_input / "a.ndjson").string(), "", 400, failure("Field /hash cannot be empty")},
        {m_input.string(), "h", 400, refused},
        {(m_input / "sub").string(), "h", 400, refused},
        {(m_input / "missing").string(), "h", 400, refused},
        {(m_input / ".." / "outside" / "o.ndjson").string(), "h", 400, refused},
        {(m_input / "out.ndjson").string(), "h", 400, refused},
        {(m_input / "outdir" / "o.ndjson").string(), "h", 400, refused},
        {(m_input / "sub" / ".." / "a.ndjson").string(), "h1", 200, QUEUED},
        {(m_input / "in.ndjson").string(), "h2", 200, QUEUED},
        // Relative to the working directory, not to the input directory.
        {"b.ndjson", "h", 400, refused},
        {fs::relative(m_input / "sub" / "b.ndjson", fs::current_path()).string(), "h3", 200, QUEUED},
    };
    for (const auto& [path, hash, status, answer] : cases)
    {
        const auto got = m_server.post("/content/ioc/update", json({{"path", path}, {"hash", hash}}).dump());
        EXPECT_EQ(got.status, status) << path;
        EXPECT_EQ(got.body, answer) << path;
        // Runs the import an accepted row queued, which clears the flag; otherwise the next valid
        // row would be refused as already in progress. Accepted rows also use different hashes,
        // because a repeated one would be answered as up to date.
        m_held.runAll();
    }
    EXPECT_EQ(state(), json::parse(R"({"status":"OK","hash":"h3","updating":false,"lastError":""})"));
    // One task for each accepted row; refused rows queue nothing. A name is the nine characters of
    // "ioc-sync-" followed by eight lowercase hex digits, hence the length of 17 and the search
    // starting at 9.
    ASSERT_EQ(m_held.m_names.size(), 3U);
    for (const auto& name : m_held.m_names)
    {
        EXPECT_TRUE(name.starts_with("ioc-sync-") && name.size() == 17
                    && name.find_first_not_of("0123456789abcdef", 9) == std::string::npos)
            << name;
    }
}

TEST_F(IocHandlers, StateHashMatchInProgressAndGoneServices)
{
    write(m_input / "a.ndjson", R"({"name":"k","type":"url_full"})");
    const auto file = (m_input / "a.ndjson").string();
    EXPECT_EQ(state(), json::parse(R"({"status":"OK","hash":"","updating":false,"lastError":""})"));

    EXPECT_EQ(update(file, "h1"), QUEUED);
    // The first request created the document before anything ran.
    EXPECT_EQ(std::get<::json::Json>(m_store->readDoc("ioc/remote-status/0")).str(), R"({"hash":""})");
    EXPECT_EQ(state()["updating"], true);
    // The hash differs from the stored one, so this request gets past the up-to-date check and is
    // stopped by the flag.
    EXPECT_EQ(update(file, "h2", 400), failure("IOC synchronization already in progress"));
    m_held.runAll();
    EXPECT_EQ(state(), json::parse(R"({"status":"OK","hash":"h1","updating":false,"lastError":""})"));
    EXPECT_EQ(stored("ioc_urls_full", "k"), R"({"name":"k","type":"url_full"})");

    // A matching hash is answered before the in-progress check and queues nothing.
    EXPECT_EQ(update(file, "h2"), QUEUED);
    EXPECT_EQ(update(file, "h1"), json({{"status", "OK"}, {"error", "IOC data is already up to date"}}));
    m_held.runAll();
    // Two tasks for four requests: the first "h1" and the second "h2". The refused "h2" and the
    // matching "h1" added none.
    EXPECT_EQ(m_held.m_names.size(), 2U);

    // A scheduler that throws must not leave the flag set, or every later import would be refused;
    // the state read after the failure checks that it was released.
    m_held.m_refuse = true;
    EXPECT_EQ(update(file, "h3", 400), failure("Failed to schedule IOC sync task: queue closed"));
    EXPECT_EQ(state()["updating"], false);
    m_held.m_refuse = false;

    // The services go away one after another and stay away, so the answers also fix the order of
    // the checks. With scheduler and store both gone the store is named, and with the manager gone
    // as well the handler error wins.
    m_scheduler.reset();
    EXPECT_EQ(update(file, "h3", 500), failure("Scheduler is not available"));
    EXPECT_EQ(state()["updating"], false);

    m_store.reset();
    EXPECT_EQ(update(file, "h3", 500), failure("Store is not available"));
    EXPECT_EQ(state(),
              json::parse(R"({"status":"ERROR","hash":"","updating":false,"lastError":"Store is not available"})"));

    m_manager.reset();
    EXPECT_EQ(update(file, "h3", 500), failure("Error: Handler is not initialized"));
}

// An import that ends while the state is being read is reported running, not
// done with the outcome of the import before it.
TEST_F(IocHandlers, AnImportEndingDuringAStateReadIsReportedRunning)
{
    write(m_input / "a.ndjson", R"({"name":"k","type":"hash_md5"})");
    EXPECT_EQ(update((m_input / "a.ndjson").string(), "h1"), QUEUED);
    // The queued import runs to its end between the state handler's document read and its answer.
    // Getting "updating" true with the old empty hash requires the flag to be read before the
    // document; the reverse order would pair a cleared flag with the old outcome. The next read
    // sees both changes.
    m_store->m_afterRead = [this] { m_held.runAll(); };
    EXPECT_EQ(state(), json::parse(R"({"status":"OK","hash":"","updating":true,"lastError":""})"));
    EXPECT_EQ(state(), json::parse(R"({"status":"OK","hash":"h1","updating":false,"lastError":""})"));
}

TEST_F(IocHandlers, ImportOutcomesThroughTheScheduler)
{
    auto real = std::make_shared<scheduler::Scheduler>(2);
    real->start();
    testutils::ApiServer server;
    server.add(httpsrv::Method::POST, "/content/ioc/update", handlers::syncIoc(m_manager, real, m_store, m_input));
    server.add(httpsrv::Method::GET, "/content/ioc/state", handlers::getIocState(m_store));
    server.start();
    // Polls every 5 ms for at most 10 seconds. On a timeout it returns the last answer, still
    // updating, and the check on "updating" below fails instead of the test hanging.
    const auto settled = [&server]
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto now = server.get("/content/ioc/state").body;
        while (now["updating"] == true && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            now = server.get("/content/ioc/state").body;
        }
        return now;
    };
    // A marker in a live database that no row below writes to. It can only disappear when an
    // accepted import replaces that database too.
    m_real->put("ioc_connections", "old", R"({"name":"old"})");

    // The padding alone is 16 * 1024 * 1024 = 16777216 bytes, the limit itself, so the JSON around
    // it pushes the line over. The row using it adds a valid second line to show that reading goes
    // on after an oversized one.
    const std::string longLine =
        R"({"name":"x","type":"hash_md5","pad":")" + std::string(16 * 1024 * 1024, 'p') + "\"}";
    // Content, hash, then the stored hash and the start of the stored outcome.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases {
        {"\n\n", "e", "", "No valid IOC lines in file"},
        {R"({"name":"a","type":"nope"})"
         "\n" R"({"type":"hash_md5"})",
         "n",
         "",
         "No valid IOC lines in file (2 skipped). Last error: Line 2: IOC document is missing a valid 'name' field"},
        {longLine + "\n" R"({"name":"m","type":"hash_md5"})",
         "l",
         "l",
         "Completed with 1 skipped lines. Last error: Line 1: Line is longer than 16777216 bytes"},
        {R"({"name":"d","type":"hash_sha1","n":1})"
         "\nnot json\n" R"({"name":"d","type":"hash_sha1","n":3})",
         "three",
         "three",
         "Completed with 1 skipped lines. Last error: Line 2: JSON document could not be parsed: "},
        {R"({"name":"u","type":"Url_full"})", "c", "three", "No valid IOC lines in file (1 skipped). Last error: Line 1: Unknown IOC type: Url_full"},
    };
    // The rows build on each other, since a rejected import keeps the hash already stored: ""
    // after the first two, then "l", then "three", which the last row leaves in place. Blank lines
    // are not counted as skipped, and the type is matched with its case, so "Url_full" is unknown.
    for (const auto& [content, hash, storedHash, outcome] : cases)
    {
        write(m_input / "f.ndjson", content);
        const auto answer = server.post("/content/ioc/update",
                                        json({{"path", (m_input / "f.ndjson").string()}, {"hash", hash}}).dump());
        ASSERT_EQ(answer.status, 200) << answer.body;
        const auto now = settled();
        EXPECT_EQ(now["status"], "OK");
        EXPECT_EQ(now["updating"], false);
        EXPECT_EQ(now["hash"], storedHash) << hash;
        // Only the start is compared, because the parse error ends in text that the expected value
        // leaves out.
        EXPECT_TRUE(now["lastError"].get<std::string>().starts_with(outcome)) << now;
    }
    // Rejected imports kept the live data; accepted ones replaced every database.
    EXPECT_EQ(stored("ioc_connections", "old"), std::nullopt);
    // "m" came in with the third row and went with the fourth, whose import started from fresh
    // databases and had no MD5 line.
    EXPECT_EQ(stored("ioc_hashes_md5", "m"), std::nullopt);
    // Two valid lines with one name and type are gathered into an array in file order, with the
    // unparsable line between them left out.
    EXPECT_EQ(stored("ioc_hashes_sha1", "d"),
              R"([{"name":"d","type":"hash_sha1","n":1},{"name":"d","type":"hash_sha1","n":3}])");
    // No temporary name may remain, whether its import was accepted or rejected.
    for (const auto& name : m_manager->added())
    {
        EXPECT_FALSE(m_real->exists(name)) << name;
    }
    real->stop();
}

TEST_F(IocHandlers, ADirectoryBecomingALinkBeforeTheTaskIsRefused)
{
    write(m_input / "sub" / "f.ndjson", R"({"name":"k","type":"hash_md5"})");
    write(m_outside / "f.ndjson", R"({"name":"evil","type":"hash_md5"})");
    const auto file = (m_input / "sub" / "f.ndjson").string();
    EXPECT_EQ(update(file, "h1"), QUEUED);
    // The swap happens after the request resolved the path and before the task opens it. The last
    // component is still a regular file, so O_NOFOLLOW alone would let it through; comparing the
    // location of the opened descriptor with the input directory is what catches it.
    fs::rename(m_input / "sub", m_dir.path() / "sub.moved");
    fs::create_symlink(m_outside, m_input / "sub");
    m_held.runAll();
    EXPECT_EQ(state(),
              json({{"status", "OK"}, {"hash", ""}, {"updating", false}, {"lastError", "Failed to open file: " + file}}));
    EXPECT_EQ(stored("ioc_hashes_md5", "evil"), std::nullopt);
}

TEST_F(IocHandlers, AFailedHotSwapLeavesNoTemporaryDatabase)
{
    write(m_input / "f.ndjson", R"({"name":"k","type":"hash_md5"})");
    // Two swaps succeed and the third throws, so the failure falls in the middle of the six
    // temporary databases counted below. Cleanup has to cover those already swapped as well as
    // those whose turn never came.
    m_manager->m_swapsBeforeFailure = 2;
    EXPECT_EQ(update((m_input / "f.ndjson").string(), "h1"), QUEUED);
    m_held.runAll();
    EXPECT_EQ(state(),
              json::parse(R"({"status":"OK","hash":"","updating":false,"lastError":"IOC sync failed: swap refused"})"));
    const auto added = m_manager->added();
    ASSERT_EQ(added.size(), 6U);
    for (const auto& name : added)
    {
        EXPECT_FALSE(m_real->exists(name)) << name;
    }
}
} // namespace
