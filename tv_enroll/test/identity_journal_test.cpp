// Tests of the identity journal file: line order, sequences after failed writes,
// snapshots and drops, torn and oversized files, malformed lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <string>
#include <vector>

#include <shared/debug_op.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/writer/reenroll_slots.h>

#include "key_table_home.h"

namespace
{
// Tests join this path to m_dir, except one stat call that uses it as it stands, so that call
// works only while the test's home is the working directory.
constexpr const char* kPath = "queue/enrolld/pending-identities";

class IdentityJournalTest : public KeyTableHomeTest
{
protected:
    // The journal and the re-enrollment slots outlive a fixture object, so both are emptied here,
    // or the next test would start with this one's entries and sequence.
    void TearDown() override
    {
        TEST_identity_journal_discard();
        TEST_w_reenroll_reset();
        KeyTableHomeTest::TearDown();
    }

    // Returns the sequence the journal gave. keyFill sets the recorded key, so that a test can
    // make it match or contradict the agent's key in client.keys. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    int64_t append(const char* id, bool rotate = false, char keyFill = 'a')
    {
        int64_t seq = 0;
        EXPECT_TRUE(identity_journal_append(id, "web", "any", key(keyFill).c_str(), key('b').c_str(), rotate, &seq));
        return seq;
    }

    // Counts newlines, so a last line without one is not counted.
    size_t lines() const
    {
        const std::string text = readFile(m_dir / kPath);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};
} // namespace

TEST_F(IdentityJournalTest, AppendsLinesInMemberOrder)
{
    EXPECT_EQ(append("001"), 1);
    EXPECT_EQ(append("002", true), 2);
    const std::string text = readFile(m_dir / kPath);
    // rfind with position 0 tests for a prefix. The prefix stops at "ts" because the time changes
    // from run to run.
    EXPECT_EQ(text.rfind(R"({"seq":1,"id":"001","rotate":false,"ts":)", 0), 0u) << text;
    EXPECT_NE(text.find(R"(,"name":"web","ip":"any","key":")" + key('a') + R"(","secret":")" + key('b') + "\"}\n"),
              std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(kPath, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A null secret is refused, and the pending count stays at 2.
    EXPECT_FALSE(identity_journal_append("003", nullptr, nullptr, key('a').c_str(), nullptr, false, nullptr));
    EXPECT_EQ(identity_journal_pending(), 2u);
}

TEST_F(IdentityJournalTest, SequenceIsNotGivenBackAfterAFailedWrite)
{
    append("001");
    append("002");
    append("003");
    // Without its directory the file cannot be written, so the fourth append fails. It still uses
    // up number 4: the next entry gets 5, and 1, 2, 3 and 5 make four pending.
    std::filesystem::remove_all(m_dir / "queue/enrolld");
    EXPECT_FALSE(identity_journal_append("004", "x", "any", key('a').c_str(), key('b').c_str(), false, nullptr));
    EXPECT_TRUE(logged("The operation is refused rather than performed unrecorded."));
    std::filesystem::create_directories(m_dir / "queue/enrolld");
    EXPECT_EQ(append("005"), 5);
    EXPECT_EQ(identity_journal_pending(), 4u);
}

TEST_F(IdentityJournalTest, SnapshotAndDropRewriteTheFile)
{
    append("001");
    append("002");
    append("003");
    size_t count = 0;
    // The second argument bounds the copy: two of the three entries come back, oldest first.
    identity_entry_t* entries = identity_journal_snapshot(0, 2, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(entries[1].id, "002");
    identity_journal_free(entries, count);
    const int64_t drop[] = {1, 3};
    // Dropping 1 and 3 leaves the line of sequence 2 alone in the file.
    EXPECT_EQ(identity_journal_drop(drop, 2), 2u);
    EXPECT_EQ(lines(), 1u);
    const int64_t last[] = {2};
    EXPECT_EQ(identity_journal_drop(last, 1), 1u);
    // A journal that becomes empty leaves an empty file, not a missing one.
    EXPECT_TRUE(std::filesystem::exists(m_dir / kPath));
    EXPECT_EQ(readFile(m_dir / kPath), "");
    EXPECT_EQ(identity_journal_snapshot(0, 0, &count), nullptr);
}

TEST_F(IdentityJournalTest, TornLineIsKeptApartAndSkippedAtLoad)
{
    append("001");
    {
        std::ofstream out(m_dir / kPath, std::ios::app);
        out << R"({"seq":2,"id":"002","rot)";
    }
    // The torn text ends without a newline, so this entry has to start on a line of its own. Glued
    // together, both would be unreadable and the load below would recover one entry instead of
    // two.
    append("003");
    // Clears only the memory; the load that follows finds the file still there.
    TEST_identity_journal_discard();
    identity_journal_load();
    EXPECT_EQ(identity_journal_pending(), 2u);
    EXPECT_EQ(identity_journal_last_seq(), 2);
    EXPECT_TRUE(logged("Ignored 1 malformed entry in"));
    EXPECT_TRUE(logged("Recovered 2 identity transition(s)"));
}

TEST_F(IdentityJournalTest, OversizedFileIsNotLoaded)
{
    const std::string line = R"({"seq":1,"id":"001","key":"k","secret":"s"})";
    std::string text = line + "\n";
    // Pads with blanks to exactly the largest size that is loaded; the blank second line yields no
    // entry.
    text.resize(8388608, ' ');
    text.back() = '\n';
    writeFile(m_dir / kPath, text);
    identity_journal_load();
    EXPECT_EQ(identity_journal_pending(), 1u);
    TEST_identity_journal_discard();
    // One byte more and nothing is loaded, not even the valid first line.
    writeFile(m_dir / kPath, text + " ");
    identity_journal_load();
    EXPECT_EQ(identity_journal_pending(), 0u);
    EXPECT_TRUE(logged("is 8388609 bytes, past the 8388608 the journal may ever hold"));
}

TEST_F(IdentityJournalTest, LoadSkipsMalformedLines)
{
    writeFile(m_dir / kPath, R"({"seq":4,"id":"001","key":"k","secret":"s"}
{"seq":"5","id":"002","key":"k","secret":"s"}
{"seq":6,"id":"123456789","key":"k","secret":"s"}
{"seq":7,"id":"003","key":"k"}
not json
{"seq":8,"id":"004","key":"k","secret":"s","rotate":true,"ts":"x"}
)");
    identity_journal_load();
    EXPECT_EQ(identity_journal_pending(), 2u);
    EXPECT_EQ(identity_journal_last_seq(), 8);
    EXPECT_TRUE(logged("Ignored 4 malformed entries in"));
}

TEST_F(IdentityJournalTest, ReconcileDropsGoneAndSupersededEntries)
{
    loadKeys("001 web any " + key('1') + "\n002 db any " + key('2') + "\n003 bad 10.0.0.300 " + key('3') + "\n");
    // The six entries get sequences 1 to 6. Sequence 1 is superseded by 2, 4 has a key client.keys
    // never held, and 6 names an unlisted agent, so 2, 3 and 5 remain.
    append("001", false, '1');
    append("001", true, '1');
    append("002", true, '2');
    // A rotation whose key never reached client.keys (a crash before the write) never took effect,
    // and it does not hide the transition before it.
    append("002", true, '8');
    // Not loaded: client.keys still lists it, whatever its key.
    append("003");
    append("009");
    EXPECT_EQ(identity_journal_reconcile(), 3u);
    EXPECT_TRUE(logged("Discarded 2 recorded identity transition(s) whose agent is no longer in client.keys and 1 "
                       "superseded by a later one."));
    EXPECT_TRUE(logged("3 identity transition(s) are still owed to the database"));
    EXPECT_EQ(lines(), 3u);
    EXPECT_EQ(readFile(m_dir / kPath).find(key('8')), std::string::npos);
    // A journaled rotation holds the agent's re-enrollment slot.
    EXPECT_FALSE(w_reenroll_reserve("001", nullptr));
    EXPECT_FALSE(w_reenroll_reserve("002", nullptr));
    // The entry of 003 is no rotation, so its slot is free.
    EXPECT_TRUE(w_reenroll_reserve("003", nullptr));
}

TEST_F(IdentityJournalTest, FullJournalRefusesTheNextTransition)
{
    // The limit counts entries, not agents: the same id fills the journal.
    for (int i = 0; i < IDENTITY_JOURNAL_MAX; ++i)
    {
        ASSERT_TRUE(identity_journal_append("001", "", "", "k", "s", false, nullptr));
    }
    EXPECT_TRUE(identity_journal_full());
    const auto size = std::filesystem::file_size(m_dir / kPath);
    EXPECT_FALSE(identity_journal_append("001", "", "", "k", "s", false, nullptr));
    // The refused append must not have touched the file.
    EXPECT_EQ(std::filesystem::file_size(m_dir / kPath), size);
    EXPECT_TRUE(logged("5000 transitions are still waiting to reach the database, which is the limit"));
}
