// When an answer of "ok" means kept: writes committed before their answer, a
// database that runs out of room (SQLite's page limit stands in for a full disk), and
// what a creation killed after naming its file leaves.
#include "committedCount.hpp"
#include "kdbFixture.hpp"

#include <kelto_db/kdb_global.h>
#include <socket_vocabulary/kdb_vocabulary.h>

namespace
{
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class KdbDurability : public KdbHome
{
protected:
    static int committedCount(const std::string& sql) { return ::committedCount("queue/db/global.db", sql); }

    std::string keepalive(int id)
    {
        return query("global update-keepalive {\"id\":" + std::to_string(id)
                     + ",\"connection_status\":\"active\",\"sync_status\":\"synced\"}");
    }

    std::string insert(int id, size_t keyLength = 64)
    {
        return query("global insert-agent {\"id\":" + std::to_string(id) + ",\"name\":\"n" + std::to_string(id)
                     + "\",\"date_add\":1,\"internal_key\":\"" + std::string(keyLength, 'k') + "\"}");
    }
};

TEST_F(KdbDurability, AgentAndGroupWritesAreCommittedBeforeTheirAnswer)
{
    struct Write
    {
        const char* request;
        const char* check;
        int expected;
    };
    const Write writes[] = {
        {"global insert-agent {\"id\":1,\"name\":\"one\",\"date_add\":1}", "SELECT count(*) FROM agent WHERE id=1", 1},
        {"global insert-agent {\"id\":2,\"name\":\"two\",\"date_add\":1}", "SELECT count(*) FROM agent WHERE id=2", 1},
        {"global set-agent-credentials {\"id\":1,\"name\":\"uno\",\"register_ip\":\"any\",\"internal_key\":\"k\","
         "\"reenroll_secret\":\"s\"}",
         "SELECT count(*) FROM agent WHERE name='uno'", 1},
        {"global insert-agent-group default", "SELECT count(*) FROM `group` WHERE name='default'", 1},
        {"global insert-agent-group web", "SELECT count(*) FROM `group` WHERE name='web'", 1},
        {"global set-agent-groups {\"mode\":\"append\",\"data\":[{\"id\":1,\"groups\":[\"web\"]}]}",
         "SELECT count(*) FROM belongs", 1},
        {"global delete-group web", "SELECT count(*) FROM `group` WHERE name='web'", 0},
        {"global sync-agent-info-set [{\"id\":2,\"name\":\"dos\",\"connection_status\":\"active\"}]", "SELECT count(*) FROM agent WHERE name='dos'", 1},
        {"global sql UPDATE agent SET name='tres' WHERE id=2", "SELECT count(*) FROM agent WHERE name='tres'", 1},
        {"global delete-agent 2", "SELECT count(*) FROM agent WHERE id=2", 0},
    };
    for (const Write& write : writes)
    {
        const std::string text = write.request;
        const auto* word = kdb_vocabulary::find(text.substr(7, text.find(' ', 7) - 7));
        ASSERT_NE(word, nullptr) << text;
        EXPECT_EQ(word->durability, kdb_vocabulary::Durable) << text;
        // A batched keep-alive keeps a transaction open in front of each write.
        EXPECT_EQ(keepalive(1), "ok");
        EXPECT_EQ(query(write.request).rfind("ok", 0), 0u) << write.request;
        EXPECT_EQ(committedCount(write.check), write.expected) << write.request;
    }
    // Keep-alives wait for the maintenance commit.
    EXPECT_EQ(kdb_vocabulary::kUpdateKeepalive.durability, kdb_vocabulary::Batched);
    EXPECT_EQ(committedCount("SELECT count(*) FROM agent WHERE last_keepalive IS NOT NULL AND id=1"), 1);
    query("global update-keepalive {\"id\":1,\"connection_status\":\"disconnected\",\"sync_status\":\"synced\"}");
    EXPECT_EQ(committedCount("SELECT count(*) FROM agent WHERE connection_status='disconnected'"), 0);
}

TEST_F(KdbDurability, AFullDatabaseAnswersErrLogsTheLossAndRecoversWithoutARestart)
{
    for (int id = 1; id <= 3; ++id)
    {
        ASSERT_EQ(insert(id), "ok");
    }
    const std::string pages = query("global sql SELECT page_count FROM pragma_page_count()");
    const int count = std::stoi(pages.substr(pages.find(':') + 1));
    ASSERT_EQ(query("global sql PRAGMA max_page_count=" + std::to_string(count + 2)).rfind("ok", 0), 0u);

    std::vector<int> kept {1, 2, 3};
    std::vector<int> refused;
    for (int id = 10; id < 40 && refused.empty(); ++id)
    {
        const std::string answer = insert(id, 3000);
        (answer == "ok" ? kept : refused).push_back(id);
    }
    ASSERT_EQ(refused.size(), 1u);

    // Two keep-alives answered and waiting when the next insert finds no room.
    ASSERT_EQ(keepalive(1), "ok");
    ASSERT_EQ(keepalive(2), "ok");
    CaptureStderr();
    const std::string answer = insert(50, 3000);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(answer, "err Cannot execute Global database query; database or disk is full");
    refused.push_back(50);
    EXPECT_NE(log.find("SQLite rolled the open transaction back after an error (database or disk is full): 2 "
                       "acknowledged statements were lost."),
              std::string::npos)
        << log;

    // Still full, yet the handle works: small updates fit, the commit goes through.
    EXPECT_EQ(keepalive(3), "ok");
    EXPECT_EQ(query("global commit"), "ok ");
    EXPECT_EQ(committedCount("SELECT count(*) FROM agent WHERE id=3 AND connection_status='active'"), 1);

    // Room again: the next insert is kept.
    ASSERT_EQ(query("global sql PRAGMA max_page_count=1073741823").rfind("ok", 0), 0u);
    ASSERT_EQ(insert(refused.front()), "ok");
    kept.push_back(refused.front());
    refused.erase(refused.begin());
    for (const int id : kept)
    {
        EXPECT_EQ(committedCount("SELECT count(*) FROM agent WHERE id=" + std::to_string(id)), 1) << id;
    }
    for (const int id : refused)
    {
        EXPECT_EQ(committedCount("SELECT count(*) FROM agent WHERE id=" + std::to_string(id)), 0) << id;
    }
}
// A kill between giving the made file its name and removing the made one's name leaves
// global.db.new, a second name of the live database, whatever a later creation would do.
TEST_F(KdbDurability, TheMadeFilesNameLeftByAKilledCreationIsRemovedAtOpen)
{
    ASSERT_EQ(insert(1), "ok");
    closeAll();
    std::filesystem::create_hard_link("queue/db/global.db", "queue/db/global.db.new");
    EXPECT_EQ(query("global get-agent-info 1").rfind("ok [{", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists("queue/db/global.db.new"));
    EXPECT_EQ(std::filesystem::hard_link_count("queue/db/global.db"), 1u);
    EXPECT_EQ(committedCount("SELECT count(*) FROM agent WHERE id=1"), 1);
}
} // namespace
