// Tests of the IOC sync's saved list: first start, the stored forms, refused documents,
// and added and removed types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "iocSyncFixture.hpp"

using ::testing::HasSubstr;
using ioc::kvdb::test::thrownMessage;
using ioc::sync::SyncStatus;

namespace iocsync::test
{
namespace
{
std::vector<std::string> listedTypes(const json::Json& state)
{
    std::vector<std::string> types;
    for (const auto& entry : state.getArray().value_or(std::vector<json::Json> {}))
    {
        types.push_back(entry.getString("/ioc_type").value_or("<none>"));
    }
    return types;
}

} // namespace

// The tests write the stored document first and then call makeSync(), which loads it or, when
// there is none, creates the default list. They check the result through getSyncStatus() or by
// reading the document back.
class IocSyncStateTest : public IocSyncTest
{
};

TEST_F(IocSyncStateTest, FirstStartListsTheSixTypesUnsynchronised)
{
    auto& sync = makeSync();

    const std::vector<std::string> types {"connection", "url_full", "url_domain", "hash_md5", "hash_sha1", "hash_sha256"};
    // The order counts: the default list is stored in exactly this sequence.
    EXPECT_EQ(listedTypes(document("iocsync/status/0")), types);
    EXPECT_EQ(document("iocsync/status/0").getArray()->front().str(),
              R"({"ioc_type":"connection","last_data_hash":"","last_successful_update":0})");
    const auto statuses = sync.getSyncStatus();
    // Fatal, because the loop below indexes types with the position in statuses.
    ASSERT_EQ(statuses.size(), 6U);
    for (std::size_t i = 0; i < statuses.size(); ++i)
    {
        EXPECT_EQ(statuses[i].iocType, types[i]);
        EXPECT_EQ(statuses[i].status, SyncStatus::READY);
        // The databases exist, yet nothing was synchronised into them.
        EXPECT_FALSE(statuses[i].available);
    }
    EXPECT_THAT(m_log.text(), HasSubstr("[IOC::Sync] First setup detected, initializing default IOC types to sync"));
}

TEST_F(IocSyncStateTest, LoadsTheBareArrayAndTheDatabasesObject)
{
    // The first entry is complete; the others lack the time, hold text in its place, or hold a
    // number beyond 32 bits. None of these is refused, and neither is the repeated hash_sha1.
    const std::string entries =
        R"([{"ioc_type":"hash_md5","last_data_hash":"h1","last_successful_update":77},)"
        R"({"ioc_type":"url_full","last_data_hash":""},)"
        R"({"ioc_type":"hash_sha1","last_data_hash":"h3","last_successful_update":"soon"},)"
        R"({"ioc_type":"hash_sha1","last_data_hash":"h4","last_successful_update":4294967297}])";
    // Both stored forms have to give the same four entries.
    for (const auto& text : {entries, R"({"databases":)" + entries + "}"})
    {
        writeDocument("iocsync/status/0", text);
        // Installed data, unlike the empty databases the start made.
        m_manager->put("ioc_hashes_md5", "k", "{}");
        auto& sync = makeSync();
        const auto statuses = sync.getSyncStatus();
        ASSERT_EQ(statuses.size(), 4U) << text;
        EXPECT_EQ(statuses[0].iocType, "hash_md5");
        EXPECT_EQ(statuses[0].hash, "h1");
        EXPECT_EQ(statuses[0].lastSuccessfulUpdate, 77U);
        EXPECT_TRUE(statuses[0].available);
        // url_full has an empty hash and no installed data, so it is listed but not available.
        EXPECT_FALSE(statuses[1].available);
        // A time that is not a number reads as 0 instead of failing the load.
        EXPECT_EQ(statuses[2].lastSuccessfulUpdate, 0U);
        // Only the low 32 bits of the time are kept.
        EXPECT_EQ(statuses[3].lastSuccessfulUpdate, 1U);
    }
}

TEST_F(IocSyncStateTest, RefusesStateDocumentsItCannotRead)
{
    // In contrast to a bad time, a bad container, type or hash makes the construction throw. An
    // empty type gives the same message as an absent one, and a type name outside the known ones
    // is refused by name.
    const std::vector<std::pair<std::string, std::string>> cases {
        {R"("text")", "IocSync::loadStateFromStore: Invalid iocsync state document"},
        {R"({"databases":{}})", "IocSync::loadStateFromStore: Invalid iocsync state document"},
        {R"([{"ioc_type":"","last_data_hash":""}])", "SyncedIOCDatabase::fromJson: Missing/empty ioc_type field"},
        {R"([{"last_data_hash":""}])", "SyncedIOCDatabase::fromJson: Missing/empty ioc_type field"},
        {R"([{"ioc_type":"hash_md5","last_data_hash":5}])", "SyncedIOCDatabase::fromJson: Missing last_data_hash field"},
        {R"([{"ioc_type":"no_such","last_data_hash":"h"}])", "Unknown IOC type: no_such"},
    };
    for (const auto& [text, message] : cases)
    {
        writeDocument("iocsync/status/0", text);
        EXPECT_EQ(thrownMessage([this] { makeSync(); }), message) << text;
    }
    m_store->failWrites = true;
    // Deleting still works while writes fail; the false result means no error. With the document
    // gone the next start is a first one, which has to save the default list and therefore fails.
    ASSERT_FALSE(m_store->deleteDoc(base::Name("iocsync/status/0")));
    EXPECT_EQ(thrownMessage([this] { makeSync(); }), "Failed to save iocsync state to store: disk full");
}

TEST_F(IocSyncStateTest, AddsAndRemovesTypesOfTheList)
{
    writeDocument("iocsync/status/0",
                  R"([{"ioc_type":"hash_md5","last_data_hash":""},{"ioc_type":"hash_sha1","last_data_hash":""},)"
                  R"({"ioc_type":"url_full","last_data_hash":""}])");
    auto& sync = makeSync();

    // The refused calls come first, and the check after them shows that they left the stored list
    // as it was.
    EXPECT_EQ(thrownMessage([&] { sync.addIOCTypeToSync("hash_sha1"); }), "IOC type 'hash_sha1' is already in the sync list");
    EXPECT_EQ(thrownMessage([&] { sync.addIOCTypeToSync(""); }), "IOC type cannot be empty");
    EXPECT_EQ(thrownMessage([&] { sync.removeIOCTypeFromSync("connection"); }),
              "IOC type 'connection' is not in the sync list");
    EXPECT_EQ(listedTypes(document("iocsync/status/0")), (std::vector<std::string> {"hash_md5", "hash_sha1", "url_full"}));

    sync.removeIOCTypeFromSync("hash_md5");
    // The last entry takes the place of the removed one: without hash_md5, the list hash_md5,
    // hash_sha1, url_full becomes url_full, hash_sha1. Removing a type can therefore change the
    // order of the others.
    EXPECT_EQ(listedTypes(document("iocsync/status/0")), (std::vector<std::string> {"url_full", "hash_sha1"}));
    // This time the removed type is itself the last entry, so nothing moves.
    sync.removeIOCTypeFromSync("hash_sha1");
    EXPECT_EQ(listedTypes(document("iocsync/status/0")), (std::vector<std::string> {"url_full"}));

    // A failed save keeps the change in memory; the next save writes it.
    m_store->failWrites = true;
    // The caller gets the exception although the type is already in the list in memory.
    EXPECT_EQ(thrownMessage([&] { sync.addIOCTypeToSync("anything"); }),
              "Failed to save iocsync state to store: disk full");
    m_store->failWrites = false;
    // A save writes the complete list, not just the added type, which is how "anything" reaches
    // the store here.
    sync.addIOCTypeToSync("connection");
    EXPECT_EQ(listedTypes(document("iocsync/status/0")),
              (std::vector<std::string> {"url_full", "anything", "connection"}));
}
} // namespace iocsync::test
