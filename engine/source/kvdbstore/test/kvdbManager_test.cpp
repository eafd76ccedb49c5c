// Tests of the key-value database cache with a fake namespace: sharing and reloads,
// lifetimes, namespaces, exact lookups, failed and concurrent loads.
#include <kvdbstore/kvdbManager.hpp>

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <cmstore/mockCMStore.hpp>

#include "kvdbHandler.hpp"

namespace
{
// A namespace whose KVDB contents the test changes, counting every read; other reads are not expected.
class FakeReader : public cm::store::MockICMStoreNSReader
{
public:
    explicit FakeReader(std::string id)
        : m_id(std::move(id))
    {
    }

    const cm::store::NamespaceId& getNamespaceId() const override { return m_id; }

    cm::store::dataType::KVDB getKVDBByName(const std::string& name) const override
    {
        // Counted before the lookup, so a failed read counts as well. The counter is atomic and
        // mutable because this const method is called from several threads at once.
        ++reads;
        const auto it = contents.find(name);
        if (it == contents.end())
        {
            throw std::runtime_error("KVDB with name '" + name + "' does not exist");
        }
        return {"uuid-" + name, name, json::Json(it->second), true};
    }

    std::map<std::string, std::string> contents;
    mutable std::atomic<int> reads {0};

private:
    cm::store::NamespaceId m_id;
};

std::string textAt(const kvdbstore::IKVDBHandler& handler, const std::string& key)
{
    return handler.get(key).str();
}

TEST(KVDBManagerTest, SharedWhileAHandleLivesReloadedAfterTheLast)
{
    FakeReader ns("ns_a");
    ns.contents["hosts"] = R"({"h1":{"ip":"10.0.0.1"},"h2":"b"})";
    kvdbstore::KVDBManager manager;

    auto first = manager.getKVDBHandler(ns, "hosts");
    // Changed while a handle is alive, so the second request must be served from the loaded
    // database and not from this new text.
    ns.contents["hosts"] = R"({"h1":"changed"})";
    auto second = manager.getKVDBHandler(ns, "hosts");
    EXPECT_EQ(ns.reads.load(), 1) << "the live database is shared";
    // Equal addresses prove sharing, which equal values alone would not.
    EXPECT_EQ(&first->get("h1"), &second->get("h1")) << "one database behind both handles";
    EXPECT_EQ(textAt(*second, "h1"), R"({"ip":"10.0.0.1"})") << "a later change is not seen while it lives";

    // The second handle still owns the database, so the third request finds it without another
    // read.
    first.reset();
    auto third = manager.getKVDBHandler(ns, "hosts");
    EXPECT_EQ(ns.reads.load(), 1) << "one handle still held it";
    EXPECT_EQ(textAt(*third, "h2"), R"("b")");

    // With both remaining handles gone the cache's weak entry expires, and the next request has to
    // load the changed content.
    second.reset();
    third.reset();
    const auto reloaded = manager.getKVDBHandler(ns, "hosts");
    EXPECT_EQ(ns.reads.load(), 2) << "read again after the last handle went";
    EXPECT_EQ(textAt(*reloaded, "h1"), R"("changed")");
    EXPECT_FALSE(reloaded->contains("h2"));
}

TEST(KVDBManagerTest, HandleOutlivesItsManager)
{
    FakeReader ns("ns_a");
    ns.contents["db"] = R"({"k":[1,2,3]})";
    auto manager = std::make_unique<kvdbstore::KVDBManager>();
    const auto handler = manager->getKVDBHandler(ns, "db");
    // The handle owns the loaded database, while the manager holds it weakly, so destroying the
    // manager leaves the lookup working.
    manager.reset();
    EXPECT_EQ(textAt(*handler, "k"), "[1,2,3]");
}

TEST(KVDBManagerTest, NamespacesAreSeparate)
{
    FakeReader a("ns_a");
    FakeReader b("ns_b");
    a.contents["db"] = R"({"k":"from a"})";
    b.contents["db"] = R"({"k":"from b"})";
    kvdbstore::KVDBManager manager;

    // Both handles are alive together under the same database name. A cache keyed by name alone
    // would answer the second request with the first namespace's data.
    const auto fromA = manager.getKVDBHandler(a, "db");
    const auto fromB = manager.getKVDBHandler(b, "db");
    EXPECT_EQ(textAt(*fromA, "k"), R"("from a")");
    EXPECT_EQ(textAt(*fromB, "k"), R"("from b")");
}

TEST(KVDBManagerTest, LookupsAreExact)
{
    FakeReader ns("ns_a");
    ns.contents["empty"] = "{}";
    // An empty string is a valid JSON member name and must be found like any other key.
    ns.contents["db"] = R"({"Key":1,"":"blank"})";
    kvdbstore::KVDBManager manager;

    const auto empty = manager.getKVDBHandler(ns, "empty");
    EXPECT_FALSE(empty->contains("k"));
    const auto db = manager.getKVDBHandler(ns, "db");
    EXPECT_TRUE(db->contains("Key"));
    EXPECT_TRUE(db->contains(""));
    // The second key differs from "Key" in case and the third by a trailing space, so neither
    // folding nor trimming takes place.
    for (const auto& [handler, key] : {std::pair {empty, "k"}, {db, "key"}, {db, "Key "}})
    {
        EXPECT_FALSE(handler->contains(key)) << key;
        try
        {
            handler->get(key);
            ADD_FAILURE() << key << " found";
        }
        catch (const std::out_of_range& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("Key not found in KVDB: '") + key + "'.");
        }
    }

    // Built directly, since the manager does not hand out a handle without a database. The lookup
    // still throws the same exception type, with its own text.
    const kvdbstore::KVDBHandler detached(nullptr);
    EXPECT_FALSE(detached.contains("Key"));
    try
    {
        detached.get("Key");
        ADD_FAILURE() << "a handle without database answered";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "KVDBHandler has no backing store (null).");
    }
}

TEST(KVDBManagerTest, FailedLoadCachesNothing)
{
    FakeReader ns("ns_a");
    kvdbstore::KVDBManager manager;
    // The content store throws before the manager touches its cache, so no entry is left that
    // could block the later retry.
    try
    {
        manager.getKVDBHandler(ns, "late");
        ADD_FAILURE() << "missing KVDB loaded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "KVDB with name 'late' does not exist") << "the content store's own error";
    }
    ns.contents["late"] = R"({"k":true})";
    // The temporary handle lives until the end of this full expression, and textAt returns a copy
    // of the text.
    EXPECT_EQ(textAt(*manager.getKVDBHandler(ns, "late"), "k"), "true");
}

TEST(KVDBManagerTest, ConcurrentLoadsEndOnOneDatabase)
{
    FakeReader ns("ns_a");
    ns.contents["db"] = R"({"k":"v"})";
    kvdbstore::KVDBManager manager;
    constexpr int THREADS = 8;
    // Sized in advance so that each thread writes to its own element and no lock is needed. The
    // handles also keep the database alive until the comparison.
    std::vector<std::shared_ptr<kvdbstore::IKVDBHandler>> handlers(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
    {
        // The index is captured by value, as the loop changes it while threads are already
        // running.
        threads.emplace_back([&, i] { handlers[i] = manager.getKVDBHandler(ns, "db"); });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    for (const auto& handler : handlers)
    {
        // The number of reads is not checked, since anything from one to eight loads is allowed.
        // What must hold is that all handles end on one database, even when several threads loaded
        // a copy.
        EXPECT_EQ(&handler->get("k"), &handlers.front()->get("k")) << "every loser uses the winner's database";
    }
}
} // namespace
