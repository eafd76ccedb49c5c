// Tests of the key table over real key files: rewrites, lookups, cipher keys and hashes,
// deletes, skipped lines, registration times, a failed writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <testkit/temporaryDirectory.hpp>
#include <tv_crypto/keystore.h>
#include <tv_crypto/md5_op.h>

#include "key_file_home.h"

using ::testing::ElementsAre;

namespace
{
std::string md5(const std::string& text)
{
    os_md5 out;
    TV_MD5_Str(text.c_str(), -1, out);
    return out;
}

TEST_F(KeyFile, RewritesWhatItCannotLoadByteForByte)
{
    // A 200-character key and a line of over 2100 characters are both too long to load, yet the
    // rewrite must carry them over uncut.
    const std::string overlong = "006 long any " + std::string(200, 'k');
    const std::string overlongLine = "007 big any " + std::string(2100, 'k');
    const std::string file = "001 web01 any 5f4dcc3b5aa765d61d8327deb882cf99\n"
                             "004 n 10.0.0.0/8 a b c\n"
                             "008 odd 10.1.0.0/255.0.255.0 k8\n"
                             "009 out !192.168.1.0/24 k9\n"
                             "002 !old any 1234\n"
                             "003 web 300.1.1.1 k\n"
                             + overlong + "\n" + overlongLine + "\n";
    // The comment goes in front of the text that is compared later, so the test also shows that a
    // rewrite drops comments.
    write("# comment\n" + file);
    load(KEYS_RAW, 1);
    EXPECT_THAT(ids(), ElementsAre("001", "004", "008", "009"));
    EXPECT_EQ(m_keys.highest_id, 9);
    // The key is the whole rest of the line, blanks included.
    EXPECT_STREQ(m_keys.entries[1]->raw_key, "a b c");
    // A line that could not be loaded still holds its id and its name; otherwise a new agent could
    // be given the same ones.
    EXPECT_EQ(TV_KeysIdOrNameTaken(&m_keys, "003", nullptr), 1);
    EXPECT_EQ(TV_KeysIdOrNameTaken(&m_keys, nullptr, "web"), 1);
    EXPECT_EQ(TV_KeysIdOrNameTaken(&m_keys, "002", nullptr), 0); // a removed agent
    ASSERT_EQ(TV_WriteKeys(&m_keys), 0);
    EXPECT_EQ(slurp(m_dir / "client.keys"), file);
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 2);
}

TEST_F(KeyFile, LookupsFirstLineWinsAndExcludedAddresses)
{
    // Windows line ends, two lines with id 010 and one with "10", a network, an excluded address,
    // and "any".
    write("010 a 10.0.0.5 k1\r\n010 b 10.0.0.6 k2\r\n011 c 10.0.0.0/8 k3\r\n012 d !10.0.0.9 k4\r\n013 e any k5\r\n"
          "10 f 10.0.0.7 k6\r\n");
    load(KEYS_DUAL, 0);
    // The later lines of id 010 ("10" is the same agent) wait, kept as written, for a fix.
    ASSERT_EQ(m_keys.count, 4U);
    EXPECT_STREQ(m_keys.entries[0]->raw_key, "k1"); // the CR is not part of the key
    EXPECT_EQ(TV_FindKeyById(&m_keys, "010"), 0);
    // The lookup compares ids as text, so "10" finds nothing even though loading treats it as the
    // same agent as "010".
    EXPECT_EQ(TV_FindKeyById(&m_keys, "10"), -1);
    // The waiting lines are not in the table, so their addresses lead to no agent.
    EXPECT_EQ(TV_FindKeyByIP(&m_keys, "10.0.0.6"), -1);
    EXPECT_EQ(TV_FindKeyByIP(&m_keys, "10.0.0.7"), -1);
    EXPECT_EQ(TV_FindKeyByIP(&m_keys, "10.0.0.0"), -1); // a network is not indexed
    EXPECT_EQ(TV_FindKeyByIP(&m_keys, "10.0.0.9"), -1); // nor an excluded address
    EXPECT_EQ(TV_FindKeyByIP(&m_keys, "!10.0.0.9"), -1);
    EXPECT_EQ(TV_FindKeyByIP(&m_keys, "any"), 3);
    EXPECT_EQ(TV_FindKeyByName(&m_keys, "c"), 1);
    EXPECT_EQ(TV_FindKeyByIdAndIP(&m_keys, "011", "10.200.1.1"), 1);
    EXPECT_EQ(TV_FindKeyByIdAndIP(&m_keys, "011", "11.0.0.1"), -1);
    // An excluded address turns the test round: agent 012 may come from anywhere except 10.0.0.9.
    EXPECT_EQ(TV_FindKeyByIdAndIP(&m_keys, "012", "10.0.0.9"), -1);
    EXPECT_EQ(TV_FindKeyByIdAndIP(&m_keys, "012", "10.0.0.8"), 2);
    // 0 is the answer for a known agent with no protocol recorded yet, -1 for an unknown id.
    EXPECT_EQ(TV_GetKeyProtocol(&m_keys, "013"), 0);
    EXPECT_EQ(TV_GetKeyProtocol(&m_keys, "099"), -1);
    ASSERT_EQ(TV_WriteKeys(&m_keys), 0);
    // The four loaded agents come first and the two waiting lines after them, now with plain line
    // ends.
    EXPECT_EQ(slurp(m_dir / "client.keys"), "010 a 10.0.0.5 k1\n011 c 10.0.0.0/8 k3\n012 d !10.0.0.9 k4\n013 e any k5\n"
                                             "010 b 10.0.0.6 k2\n10 f 10.0.0.7 k6\n");
}

TEST_F(KeyFile, CipherKeyAndKeyHash)
{
    write("005 web01 any s3cret\n");
    load(KEYS_ENCRYPTION, 0);
    const agent_keyentry_t* entry = m_keys.entries[0];
    EXPECT_EQ(entry->raw_key, nullptr);
    ASSERT_NE(entry->cipher_key, nullptr);
    // The cipher key is the 32 characters of the key's MD5 followed by the first 15 of the MD5
    // over the digests of name and id, 47 in all. Both ends must build it in exactly this order to
    // understand each other.
    EXPECT_EQ(std::string(entry->cipher_key), md5("s3cret") + md5(md5("web01") + md5("005")).substr(0, 15));
    EXPECT_EQ(strlen(entry->cipher_key), 47U);
    // This mode does not keep the raw keys, and a rewrite needs them, so writing and deleting are
    // refused.
    EXPECT_EQ(TV_WriteKeys(&m_keys), -1);
    EXPECT_EQ(TV_DeleteKey(&m_keys, "005", 0), -1);
    char hash[41];
    EXPECT_EQ(w_get_key_hash(entry, hash), -1); // no raw key in this mode
    load(KEYS_RAW, 0);
    ASSERT_EQ(w_get_key_hash(m_keys.entries[0], hash), 0);
    EXPECT_EQ(m_keys.entries[0]->cipher_key, nullptr);
}

TEST_F(KeyFile, DeletingMovesTheLastAgentAndKeepsARemovedLine)
{
    write("001 a any k1\n002 b 10.0.0.0/8 k2\n003 c 10.0.0.3 k3\n");
    load(KEYS_RAW, 1);
    // A result of 2 means that the socket is newly bound. Further down, 1 means that it was
    // already bound and now belongs to another agent.
    ASSERT_EQ(TV_AddSocket(&m_keys, 0, 40), 2);
    m_keys.entries[0]->socket = 40;
    // The result is the index the agent had. The last agent moves into the gap, so 003 goes from
    // index 2 to 0, and its own index field and the lookups by id and address must follow. An
    // index kept from before a delete may therefore name another agent.
    EXPECT_EQ(TV_DeleteKey(&m_keys, "001", 0), 0);
    EXPECT_THAT(ids(), ElementsAre("003", "002"));
    EXPECT_EQ(m_keys.entries[0]->index, 0U);
    EXPECT_EQ(TV_FindKeyById(&m_keys, "003"), 0);
    EXPECT_EQ(TV_FindKeyByIP(&m_keys, "10.0.0.3"), 0);
    EXPECT_EQ(TV_DeleteSocket(&m_keys, 40), -1); // went with its agent
    EXPECT_EQ(TV_DeleteKey(&m_keys, "002", 0), 1);
    EXPECT_EQ(TV_DeleteKey(&m_keys, "002", 0), -1);
    ASSERT_EQ(TV_WriteKeys(&m_keys), 0);
    // Deleted agents are written after the active ones, with an exclamation mark before the name,
    // which is how a later load knows them as removed.
    EXPECT_EQ(slurp(m_dir / "client.keys"), "003 c 10.0.0.3 k3\n001 !a any k1\n002 !b 10.0.0.0 k2\n");

    const int index = TV_AddKey(&m_keys, "004", "d", "any", "k4", 0);
    EXPECT_EQ(index, 1);
    // An address that cannot be parsed adds nothing, and the count below stays at 2.
    EXPECT_EQ(TV_AddKey(&m_keys, "005", "e", "999.0.0.1", "k5", 0), -1);
    EXPECT_EQ(m_keys.count, 2U);
    ASSERT_NE(m_keys.entries[m_keys.count], nullptr); // the sender slot moved up
    EXPECT_EQ(m_keys.entries[m_keys.count]->id, nullptr);
    EXPECT_EQ(TV_AddSocket(&m_keys, index, 7), 2);
    // Socket 7 moves from agent 004 to the one at index 0. It stays a single binding, so the first
    // delete succeeds and the second finds nothing.
    EXPECT_EQ(TV_AddSocket(&m_keys, 0, 7), 1);
    EXPECT_EQ(TV_DeleteSocket(&m_keys, 7), 0);
    EXPECT_EQ(TV_DeleteSocket(&m_keys, 7), -1);
}

TEST_F(KeyFile, SkippedLinesCanBeRemovedOrMarked)
{
    write("001 a any k1\n003 web 300.1.1.1 k\n004 db 400.1.1.1 k\n");
    load(KEYS_RAW, 1);
    char name[16];
    char address[16];
    // The 0 keeps the line but marks it as removed, while the 1 in the next call takes it out of
    // the file. Name and address come back in the caller's buffers.
    ASSERT_EQ(TV_DeleteSkippedKey(&m_keys, "003", 0, name, sizeof name, address, sizeof address), 0);
    EXPECT_STREQ(name, "web");
    EXPECT_STREQ(address, "300.1.1.1");
    ASSERT_EQ(TV_DeleteSkippedKey(&m_keys, "004", 1, name, sizeof name, address, sizeof address), 0);
    EXPECT_EQ(TV_DeleteSkippedKey(&m_keys, "004", 1, name, sizeof name, address, sizeof address), -1);
    // Once marked as removed, the line no longer holds its id, so a new agent could take 003.
    EXPECT_EQ(TV_KeysIdOrNameTaken(&m_keys, "003", nullptr), 0);
    ASSERT_EQ(TV_WriteKeys(&m_keys), 0);
    EXPECT_EQ(slurp(m_dir / "client.keys"), "001 a any k1\n003 !web 300.1.1.1 k\n");
}

TEST_F(KeyFile, RegistrationTimesRoundTrip)
{
    write("001 a any k1\n002 b 10.0.0.0/8 k2\n003 c any k3\n");
    load(KEYS_RAW, 0);
    struct tm when {};
    // The struct counts years from 1900 and months from 0, so 124 and 0 stand for January 2024.
    when.tm_year = 124;
    when.tm_mon = 0;
    when.tm_mday = 31;
    when.tm_hour = 8;
    when.tm_min = 15;
    // -1 lets mktime work out daylight saving time itself. The file holds local time, so a fixed
    // value could shift the hour in some time zones.
    when.tm_isdst = -1;
    m_keys.entries[1]->registered_at = mktime(&when);
    ASSERT_EQ(TV_WriteTimestamps(&m_keys), 0);
    // Only the agent with a registration time gets a line; the other two have 0 and are left out.
    EXPECT_EQ(slurp(m_dir / KEYS_TIMESTAMP_FILE), "002 b 10.0.0.0/8 2024-01-31 08:15:00\n");
    load(KEYS_RAW, 0);
    // Loading the keys does not bring the times back; that takes the separate read below, which
    // leaves agents without a line at 0.
    EXPECT_EQ(m_keys.entries[1]->registered_at, 0);
    ASSERT_EQ(TV_ReadTimestamps(&m_keys), 0);
    EXPECT_EQ(m_keys.entries[1]->registered_at, mktime(&when));
    EXPECT_EQ(m_keys.entries[0]->registered_at, 0);
}

TEST_F(KeyFile, AFailedWriterLeavesBothFilesIntact)
{
    std::string file;
    for (int i = 1; i <= 50; ++i)
    {
        char line[64];
        snprintf(line, sizeof line, "%03d agent%d any key%d\n", i, i, i);
        file += line;
    }
    write(file);
    std::ofstream(m_dir / KEYS_TIMESTAMP_FILE) << "001 agent1 any 2024-01-31 08:15:00\n";
    const std::string stamps = slurp(m_dir / KEYS_TIMESTAMP_FILE);
    load(KEYS_RAW, 0);
    for (unsigned int i = 0; i < m_keys.count; ++i)
    {
        // Every agent gets a time and a longer key, so each of the two files would grow well
        // beyond the 512 bytes allowed below.
        m_keys.entries[i]->registered_at = 1700000000;
        // The entry owns its key as heap memory, so the old one is freed and the new one has to
        // come from strdup.
        free(m_keys.entries[i]->raw_key);
        m_keys.entries[i]->raw_key = strdup("a-much-longer-key-than-before");
    }
    // The size limit holds for a whole process, so it is set in a child. The parent keeps its own
    // table and limits and looks at the files afterwards.
    const pid_t child = fork();
    if (child == 0)
    {
        // By default the signal for an exceeded file size ends the process. When it is ignored,
        // the write fails with an error instead, which is the case under test.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit {512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int keys = TV_WriteKeys(&m_keys);
        const int times = TV_WriteTimestamps(&m_keys);
        // _exit leaves without running exit handlers or flushing the streams copied from the
        // parent. The result travels in the exit status, 0 if both writers reported failure.
        _exit(keys == -1 && times == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(slurp(m_dir / "client.keys"), file);
    EXPECT_EQ(slurp(m_dir / KEYS_TIMESTAMP_FILE), stamps);
    // One entry in queue/ is the timestamp file, and two in the home are client.keys and queue/.
    // More would mean that a failed writer left its temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir / "queue"), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 2);

    // Killed while writing: the old file stays whole.
    const pid_t killed = fork();
    if (killed == 0)
    {
        for (;;)
        {
            TV_WriteKeys(&m_keys);
        }
    }
    // Gives the child time for many rewrites, so the kill can strike at any point within one.
    usleep(20000);
    kill(killed, SIGKILL);
    waitpid(killed, &status, 0);
    std::string rewritten;
    for (int i = 1; i <= 50; ++i)
    {
        char line[80];
        snprintf(line, sizeof line, "%03d agent%d any a-much-longer-key-than-before\n", i, i);
        rewritten += line;
    }
    const std::string after = slurp(m_dir / "client.keys");
    // Either version is right, depending on when the kill came, but a mix or a cut file is not.
    EXPECT_TRUE(after == file || after == rewritten);
}

// A hard link made to the key file (by anyone who may write its folder's neighbours) must not
// become the old keys' only name when the file is replaced.
TEST_F(KeyFile, AReplacedFileLeavesNothingUnderItsOtherNames)
{
    write("001 a any k1\n002 b any k2\n");
    std::filesystem::create_directories(m_dir / "shared/default");
    const auto link = m_dir / "shared/default/keys.conf";
    const auto second = m_dir / "copy";
    // Both names now share one inode with the key file. Renaming a new file over client.keys alone
    // would leave the old keys readable under them.
    std::filesystem::create_hard_link(m_dir / "client.keys", link);
    std::filesystem::create_hard_link(m_dir / "client.keys", second);
    load(KEYS_RAW, 0);
    ASSERT_GE(TV_AddKey(&m_keys, "003", "c", "any", "k3", 0), 0);
    ASSERT_EQ(TV_WriteKeys(&m_keys), 0);
    EXPECT_EQ(slurp(m_dir / "client.keys"), "001 a any k1\n002 b any k2\n003 c any k3\n");
    // A link count of 1 shows that client.keys is a new file, while the old one, still reachable
    // under the two other names, must have been emptied.
    EXPECT_EQ(std::filesystem::hard_link_count(m_dir / "client.keys"), 1U);
    for (const auto& name : {link, second})
    {
        EXPECT_EQ(slurp(name), "") << name;
    }
}

TEST_F(KeyFile, AReloadKeepsConnectionsAndTheCountersOfUnchangedKeys)
{
    write("003 a any k3\n005 b any k5\n007 c 10.0.0.7 k7\n");
    load(KEYS_DUAL, 0);
    // The entries get the counters 100, 101 and 102 and the sockets 20, 21 and 22, so a value that
    // lands on the wrong agent shows up.
    for (unsigned int i = 0; i < m_keys.count; ++i)
    {
        m_keys.entries[i]->global_counter = 100 + i;
        m_keys.entries[i]->local_counter = 9;
        m_keys.entries[i]->socket = 20 + static_cast<int>(i);
        m_keys.entries[i]->last_received = 1700000000;
        ASSERT_EQ(TV_AddSocket(&m_keys, static_cast<int>(i), 20 + static_cast<int>(i)), 2);
    }
    // 005 gets a new key, 007 a new address, 009 is new.
    write("009 d any k9\n005 b any other\n003 a any k3\n007 c 10.0.0.8 k7\n");
    ASSERT_EQ(TV_UpdateKeys(&m_keys), 0);
    ASSERT_EQ(m_keys.count, 4U);
    // The new file has another order, so entries are looked up by id and not by their old index.
    // The id must be present, since a failed lookup would index with -1.
    const auto entry = [this](const char* id) { return m_keys.entries[TV_FindKeyById(&m_keys, id)]; };
    EXPECT_EQ(entry("003")->global_counter, 100U);
    EXPECT_EQ(entry("003")->local_counter, 9U);
    EXPECT_EQ(entry("003")->socket, 20);
    // A new key starts its counters from zero, but the connection and the last contact stay, as
    // the agent still has the same address.
    EXPECT_EQ(entry("005")->global_counter, 0U);
    EXPECT_EQ(entry("005")->socket, 21);
    EXPECT_EQ(entry("005")->last_received, 1700000000);
    // A new address means that the old connection no longer belongs to the agent, so the socket
    // goes as well, even though the key is unchanged.
    EXPECT_EQ(entry("007")->socket, -1);
    EXPECT_EQ(entry("007")->global_counter, 0U);
    EXPECT_EQ(entry("009")->socket, -1);
    // Agent 003 moved to another index in the reload. Deleting its socket must still clear the
    // field in the right entry.
    EXPECT_EQ(TV_DeleteSocket(&m_keys, 20), 0);
    EXPECT_EQ(entry("003")->socket, -1);
    EXPECT_EQ(TV_DeleteSocket(&m_keys, 22), -1); // its agent moved: no binding was carried
    EXPECT_EQ(TV_KeysFileChanged(&m_keys), 0);
    // Replaced as the enrollment daemon does: a new inode, within the same second.
    std::ofstream(m_dir / "new.keys") << "003 a any k3\n";
    std::filesystem::rename(m_dir / "new.keys", m_dir / "client.keys");
    EXPECT_EQ(TV_KeysFileChanged(&m_keys), 1);
}

TEST_F(KeyFile, AnUnreadableFileKeepsTheTable)
{
    write("003 a any k3\n");
    load(KEYS_RAW, 0);
    std::ofstream(m_dir / "plain") << "x";
    // The path runs through a regular file, so opening it fails for another reason than a missing
    // file.
    TEST_TV_SetKeysFile((m_dir / "plain" / "client.keys").c_str());
    EXPECT_EQ(TV_UpdateKeys(&m_keys), -1);
    // The second call must fail too: the first failure may not be recorded as a finished reload.
    // The old table stays usable throughout.
    EXPECT_EQ(TV_UpdateKeys(&m_keys), -1);
    ASSERT_EQ(m_keys.count, 1U);
    EXPECT_STREQ(m_keys.entries[0]->id, "003");
}

// The check finds the key file where the daemon reads it, or says it is missing.
TEST_F(KeyFile, CheckFindsTheKeyFileOrReportsItMissing)
{
    for (const bool present : {true, false})
    {
        SCOPED_TRACE(present);
        // Each pass starts without the file. Removing one that is not there is no error.
        std::filesystem::remove(m_dir / "client.keys");
        if (present)
        {
            write("001 web any " + std::string(64, 'a') + "\n");
        }
        EXPECT_EQ(TV_CheckKeys(), present ? 1 : 0);
    }
}

// A plain test and not the fixture, because the fixture allows empty key files, which would keep
// the exit from happening.
TEST(KeyFileEmpty, AnEmptyFileStopsTheDaemonUnlessAllowed)
{
    // This style runs the test program again for the child, with only this test. A permission for
    // empty files given by an earlier test in the same process therefore does not reach it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const testkit::TemporaryDirectory dir("tv_keys_empty");
    const std::string path = dir / "client.keys";
    // A file with only comments holds no agent and counts as empty.
    std::ofstream(path) << "# only a comment\n";
    EXPECT_EXIT(
        {
            TEST_TV_SetKeysFile(path.c_str());
            agent_keystore_t keys {};
            TV_ReadKeys(&keys, KEYS_RAW, 0);
        },
        ::testing::ExitedWithCode(1),
        "");
}
} // namespace
