// Tests of the IOC sync against a fake indexer through the real gateway, across a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <kiconnector/kindexerConnector.hpp>

#include "fakeIndexer.hpp"
#include "iocSyncFixture.hpp"

using ::testing::HasSubstr;
using ioc::sync::SyncStatus;

namespace iocsync::test
{
namespace
{
constexpr const char* kIocIndex = "kelto-threatintel-enrichments";

// An indexer holding the catalogue's ready IOC consumer and the given hashes.
std::unique_ptr<fakeindexer::FakeIndexer> indexerWith(const std::map<std::string, std::string>& hashes)
{
    auto fake = std::make_unique<fakeindexer::FakeIndexer>();
    fake->addDocument(".kelto-cti-consumers", "cti:catalog:consumer:iocs", {{"status", "ready"}, {"local_offset", 7}});
    nlohmann::json typeHashes = nlohmann::json::object();
    for (const auto& [type, hash] : hashes)
    {
        typeHashes[type] = {{"hash", {{"sha256", hash}}}};
    }
    fake->addDocument(kIocIndex, "__ioc_type_hashes__", {{"type_hashes", typeHashes}});
    return fake;
}

void addIoc(fakeindexer::FakeIndexer& fake, const std::string& id, const std::string& type, const std::string& name)
{
    fake.addDocument(kIocIndex, id, {{"document", {{"name", name}, {"type", type}, {"id", id}}}});
}

std::shared_ptr<kiconnector::KIndexerConnector> gatewayTo(const fakeindexer::FakeIndexer& fake)
{
    const auto config =
        nlohmann::json {{"hosts", {fake.url()}}, {"flush_interval_seconds", 0}, {"request_timeout_seconds", 5}};
    return std::make_shared<kiconnector::KIndexerConnector>(config.dump(), 2);
}
} // namespace

class IocSyncIndexerTest : public IocSyncTest
{
};

TEST_F(IocSyncIndexerTest, FollowsTheIndexerAcrossARestart)
{
    auto fake = indexerWith({{"hash_md5", "m1"}, {"url_full", "u1"}});
    addIoc(*fake, "1", "hash_md5", "AAA");
    addIoc(*fake, "2", "hash_md5", "bbb");
    addIoc(*fake, "3", "hash_md5", "ccc");
    addIoc(*fake, "4", "url_full", "http://x");
    auto gateway = gatewayTo(*fake);
    makeSync(3, 5, gateway).synchronize();

    EXPECT_EQ(lookup("ioc_hashes_md5", "aaa"), R"({"id":"1","name":"AAA","type":"hash_md5"})");
    EXPECT_EQ(lookup("ioc_hashes_md5", "ccc"), R"({"id":"3","name":"ccc","type":"hash_md5"})");
    EXPECT_EQ(status("hash_md5").hash, "m1");
    EXPECT_TRUE(status("url_full").available);
    // The indexer publishes no hash for the other types yet.
    EXPECT_EQ(status("hash_sha1").status, SyncStatus::FAILED);

    // Restart on the same disk and store; the indexer moved on, but one of the
    // new hash_md5 documents cannot be read.
    m_sync.reset();
    gateway.reset();
    m_manager.reset();
    m_manager = std::make_shared<ioc::kvdb::KVDBManager>(m_scratch / "kvdb", m_store);
    fake = indexerWith({{"hash_md5", "m2"}, {"url_full", "u2"}});
    addIoc(*fake, "5", "hash_md5", "ddd");
    addIoc(*fake, "6", "hash_md5", "");
    addIoc(*fake, "7", "url_full", "http://y");
    gateway = gatewayTo(*fake);
    m_log.clear();
    makeSync(3, 5, gateway).synchronize();

    EXPECT_EQ(lookup("ioc_urls_full", "http://y"), R"({"id":"7","name":"http://y","type":"url_full"})");
    EXPECT_EQ(lookup("ioc_urls_full", "http://x"), "<absent>");
    EXPECT_EQ(status("url_full").hash, "u2");
    // The incomplete copy is not installed: the previous data stays in service.
    EXPECT_THAT(m_log.text(), HasSubstr("1 of 2 IOC documents of type 'hash_md5' were not stored"));
    EXPECT_EQ(lookup("ioc_hashes_md5", "aaa"), R"({"id":"1","name":"AAA","type":"hash_md5"})");
    EXPECT_EQ(lookup("ioc_hashes_md5", "ddd"), "<absent>");
    EXPECT_EQ(status("hash_md5").status, SyncStatus::FAILED);
    EXPECT_EQ(status("hash_md5").hash, "m1");
    EXPECT_EQ(registeredDatabases(), typeDatabases());
    EXPECT_EQ(fake->openPits(), 0U);
}
} // namespace iocsync::test
