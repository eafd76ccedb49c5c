// Tests of the identity rules and of new agents and lookups in a key file home: ids,
// names, keys and secrets, next ids, active lines, timestamp removals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <tv_crypto/agent_identity.h>

#include "key_file_home.h"

namespace
{
TEST(AgentIdentityRules, AgentIds)
{
    struct Case
    {
        const char* text;
        int valid;
        int numeric;
    };
    // The two checks differ on purpose. Validity goes by the value, 1 to 99999999, whatever the
    // leading zeros, so "000000001" is valid and "000" is not. The numeric check goes by the text:
    // digits only and at most eight of them, which lets "" and "0" through but refuses the nine
    // characters of "000000001".
    const Case cases[] = {
        {"", 0, 1},          {"0", 0, 1},         {"000", 0, 1},        {"1", 1, 1},
        {"007", 1, 1},       {"99999999", 1, 1},  {"100000000", 0, 0},  {"12a", 0, 0},
        {"-5", 0, 0},        {" 5", 0, 0},        {"000000001", 1, 0},  {"99999999999999999999999", 0, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(TV_IsValidAgentId(c.text), c.valid) << c.text;
        EXPECT_EQ(TV_IsNumericId(c.text), c.numeric) << c.text;
    }
    EXPECT_EQ(TV_IsValidAgentId(nullptr), 0);
    EXPECT_EQ(TV_IsNumericId(nullptr), 0);
}

TEST(AgentIdentityRules, NormalizedIds)
{
    char buffer[16];
    // Normalizing pads to at least three digits and drops zeros beyond that, so "7" grows to "007"
    // and "0001234" shrinks to "1234".
    ASSERT_EQ(TV_NormalizeAgentId("7", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "007");
    ASSERT_EQ(TV_NormalizeAgentId("0001234", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "1234");
    // "007" needs four bytes with its terminator, so three must be refused and not filled with a
    // cut id.
    char small[3];
    EXPECT_EQ(TV_NormalizeAgentId("7", small, sizeof small), -1);
    EXPECT_EQ(TV_NormalizeAgentId("0", buffer, sizeof buffer), -1);
    EXPECT_EQ(TV_NormalizeAgentId("7", nullptr, 8), -1);
    EXPECT_EQ(TV_NormalizeAgentId("7", buffer, 0), -1);
}

TEST(AgentIdentityRules, AgentNames)
{
    const std::string longest(128, 'a');
    struct Case
    {
        std::string name;
        int valid;
    };
    // The rows mark the edges: 2 and 128 characters pass while 1 and 129 fail, a dot may end a
    // name but not begin it, and bytes outside ASCII are refused.
    const Case cases[] = {
        {"a", 0},         {"ab", 1},          {".hidden", 0},         {"web-01.example_x", 1},
        {longest, 1},     {longest + "a", 0}, {"with space", 0},      {"semi;colon", 0},
        {"", 0},          {"a.", 1},          {"slash/name", 0},      {"\xc3\xa9t\xc3\xa9", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(TV_IsValidAgentName(c.name.c_str()), c.valid) << c.name;
    }
    EXPECT_EQ(TV_IsValidAgentName(nullptr), 0);

    // Cleaning works in place and returns the new length. Both blanks, the semicolon, the slash
    // and the two bytes of the accented letter go, which leaves the nine characters "web01.x_-".
    char dirty[] = "we b;0\xc3\xa9 1/.x_-";
    EXPECT_EQ(TV_CleanAgentName(dirty), 9U);
    EXPECT_STREQ(dirty, "web01.x_-");
}

TEST(AgentIdentityRules, KeysAndSecrets)
{
    // Four rounds add one key and one secret each. A set drops duplicates, so a size of 8 shows
    // that no value came up twice.
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i)
    {
        char key[65];
        ASSERT_EQ(TV_GenerateAgentKey(key, sizeof key), 0);
        EXPECT_EQ(TV_IsHexKey64(key), 1) << key;
        char secret[80];
        ASSERT_EQ(TV_NewReenrollSecret(secret, sizeof secret), 0);
        EXPECT_EQ(TV_IsValidReenrollSecret(secret), 1) << secret;
        seen.insert(key);
        seen.insert(secret);
    }
    EXPECT_EQ(seen.size(), 8U);
    // A key is 64 hex characters and a terminator, so a buffer of 64 is one byte short.
    char shortBuffer[64];
    EXPECT_EQ(TV_GenerateAgentKey(shortBuffer, sizeof shortBuffer), -1);
    EXPECT_EQ(TV_NewReenrollSecret(nullptr, 80), -1);

    // Starting from 64 valid characters, each case changes one thing: one character too many, one
    // too few, an uppercase digit, and a letter beyond f.
    const std::string hex(64, 'a');
    EXPECT_EQ(TV_IsHexKey64(hex.c_str()), 1);
    EXPECT_EQ(TV_IsHexKey64((hex + "0").c_str()), 0);
    EXPECT_EQ(TV_IsHexKey64(hex.substr(1).c_str()), 0);
    EXPECT_EQ(TV_IsHexKey64(("A" + hex.substr(1)).c_str()), 0);
    EXPECT_EQ(TV_IsHexKey64(("g" + hex.substr(1)).c_str()), 0);
    EXPECT_EQ(TV_IsHexKey64(nullptr), 0);
}

class KeysHome : public KeyFile
{
protected:
    // Takes over the heap string a lookup returns and frees it, so a lookup can be compared in one
    // expression. A null result reads "(null)", which tells "not found" from an empty string. The
    // pointer must not be used afterwards.
    static std::string text(char* owned)
    {
        std::string out = owned != nullptr ? owned : "(null)";
        free(owned);
        return out;
    }
};

TEST_F(KeysHome, NewAgentsTakeTheNextIdAboveTheHighest)
{
    // Loading sets the highest id from the file, here 12; the additions below build on it.
    write("012 twelve any " + std::string(64, 'b') + "\n");
    load(KEYS_RAW, 0);
    ASSERT_EQ(m_keys.highest_id, 12);

    // A given id above the highest moves the highest up to it, from 12 to 5000. The null key asks
    // for a generated one, checked below as 64 hex characters.
    EXPECT_GE(TV_AddNewAgent(&m_keys, "5000", "given", "10.0.0.1", nullptr, 0), 0);
    EXPECT_EQ(m_keys.highest_id, 5000);
    // An id that is not a number is stored as given but leaves the highest id alone, so the next
    // automatic id is still 5001. The given key "k" is also kept as it is.
    EXPECT_GE(TV_AddNewAgent(&m_keys, "abc", "word", nullptr, "k", 0), 0);
    EXPECT_EQ(m_keys.highest_id, 5000);
    EXPECT_GE(TV_AddNewAgent(&m_keys, nullptr, "next", nullptr, nullptr, 0), 0);
    EXPECT_EQ(m_keys.highest_id, 5001);

    ASSERT_EQ(m_keys.count, 4U);
    EXPECT_STREQ(m_keys.entries[1]->id, "5000");
    EXPECT_EQ(TV_IsHexKey64(m_keys.entries[1]->raw_key), 1);
    EXPECT_STREQ(m_keys.entries[2]->id, "abc");
    EXPECT_STREQ(m_keys.entries[2]->raw_key, "k");
    EXPECT_STREQ(m_keys.entries[3]->id, "5001");
    EXPECT_GT(m_keys.entries[3]->registered_at, 0);

    // The table's limit, and no id left above the highest.
    EXPECT_EQ(TV_AddNewAgent(&m_keys, nullptr, "full", nullptr, nullptr, 4), -2);
    // 99999999 is the largest valid id. Once it is taken, the next automatic id would be
    // 100000000, so the call after this one must fail with -2 and leave the count at 5.
    EXPECT_GE(TV_AddNewAgent(&m_keys, "99999999", "last", nullptr, nullptr, 0), 0);
    EXPECT_EQ(TV_AddNewAgent(&m_keys, nullptr, "over", nullptr, nullptr, 0), -2);
    EXPECT_EQ(m_keys.count, 5U);
}

// With nothing loaded the highest id is 0, so the first automatic id is 1, written with three
// digits. A null address is stored as "any".
TEST_F(KeysHome, FirstAgentOfAnEmptyTableIs001)
{
    write("");
    load(KEYS_RAW, 0);
    ASSERT_GE(TV_AddNewAgent(&m_keys, nullptr, "first", nullptr, nullptr, 0), 0);
    EXPECT_STREQ(m_keys.entries[0]->id, "001");
    EXPECT_EQ(m_keys.entries[0]->address->ip, std::string("any"));
}

TEST_F(KeysHome, LookupsSeeOnlyActiveLines)
{
    const std::string key(64, 'c');
    write("# 001 comment 10.0.0.1 " + key + "\n"
              "001 !gone 10.0.0.1 " + key + "\n"
              "002 #off 10.0.0.2 " + key + "\n"
              "1 one 10.0.0.3 " + key + "\n"
              "003 web01 10.0.0.4 " + key + "\n"
              "004 all any " + key + "\n"
              "005 net 10.1.0.0/16 " + key + "\n"
              "006 dup 10.0.0.4 " + key + "\n"
              "007 " + std::string(3000, 'x') + " 10.0.0.9 " + key + "\n"
              "008 last 10.0.0.8 " + key);

    EXPECT_EQ(text(getNameById("001")), "(null)");
    EXPECT_EQ(text(getNameById("002")), "(null)");
    EXPECT_EQ(text(getNameById("1")), "one");
    EXPECT_EQ(text(getNameById("003")), "web01");
    // Ids are compared as text here: "3" does not find "003", although "1" finds the line that is
    // written with "1".
    EXPECT_EQ(text(getNameById("3")), "(null)");
    EXPECT_EQ(text(getNameById("007")), "(null)");
    EXPECT_EQ(text(getNameById("008")), "last");
    EXPECT_EQ(text(getNameById(nullptr)), "(null)");

    EXPECT_EQ(TV_IsAgentNameInKeys("web01"), 1);
    EXPECT_EQ(TV_IsAgentNameInKeys("!gone"), 0);
    EXPECT_EQ(TV_IsAgentNameInKeys("gone"), 0);
    EXPECT_EQ(TV_IsAgentNameInKeys(""), 0);
    // A line break in the asked name must not let it match across the end of the line before.
    EXPECT_EQ(TV_IsAgentNameInKeys("\nweb01"), 0);
    EXPECT_EQ(TV_IsAgentNameInKeys(nullptr), 0);

    EXPECT_EQ(text(TV_IdByAddress("10.0.0.4")), "003");
    // This address stands only on the comment and on the removed agent's line, and the next one
    // only on the overlong line, so neither is found.
    EXPECT_EQ(text(TV_IdByAddress("10.0.0.1")), "(null)");
    EXPECT_EQ(text(TV_IdByAddress("10.0.0.9")), "(null)");
    // "any" and a network do not name one host, so they give no id even though lines with exactly
    // these texts exist.
    EXPECT_EQ(text(TV_IdByAddress("any")), "(null)");
    EXPECT_EQ(text(TV_IdByAddress("10.1.0.0/16")), "(null)");

    // A missing key file makes the lookups find nothing.
    std::filesystem::remove(m_dir / "client.keys");
    EXPECT_EQ(text(getNameById("003")), "(null)");
    EXPECT_EQ(TV_IsAgentNameInKeys("web01"), 0);
}

TEST_F(KeysHome, TimestampRemovalKeepsOtherLinesInOrder)
{
    // This line is over 3000 characters long. It has to survive the first removal whole and vanish
    // whole in the second, with no tail left behind.
    const std::string longLine = "003 " + std::string(3000, 'n') + " any 2026-01-01 10:00:00\n";
    // The id must match as a whole word, so removing "002" takes both of its lines but leaves
    // "0020". The line without a blank has no id field and is dropped in the same pass.
    const std::string file = "001 a any 2026-01-01 10:00:00\n"
                             "002 b 10.0.0.0/8 2026-01-02 10:00:00\n"
                             "0020 c any 2026-01-03 10:00:00\n"
                             "noblank\n"
                             "002 again any 2026-01-04 10:00:00\n"
                             + longLine + "004 d any 2026-01-05 10:00:00\n";
    std::ofstream(KEYS_TIMESTAMP_FILE) << file;
    TV_RemoveAgentTimestamp("002");
    EXPECT_EQ(slurp(KEYS_TIMESTAMP_FILE), "001 a any 2026-01-01 10:00:00\n"
                                          "0020 c any 2026-01-03 10:00:00\n"
                                          + longLine + "004 d any 2026-01-05 10:00:00\n");
    TV_RemoveAgentTimestamp("003");
    EXPECT_EQ(slurp(KEYS_TIMESTAMP_FILE), "001 a any 2026-01-01 10:00:00\n"
                                          "0020 c any 2026-01-03 10:00:00\n"
                                          "004 d any 2026-01-05 10:00:00\n");
    // Nothing but the file is left in queue/.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("queue"))
    {
        ++entries;
    }
    EXPECT_EQ(entries, 1U);

    std::filesystem::remove(KEYS_TIMESTAMP_FILE);
    // Removing from a file that does not exist must not create one.
    TV_RemoveAgentTimestamp("001");
    EXPECT_FALSE(std::filesystem::exists(KEYS_TIMESTAMP_FILE));
}

TEST_F(KeysHome, FailedTimestampCopyReportsAndKeepsTheFile)
{
    std::ofstream(KEYS_TIMESTAMP_FILE) << "001 a any 2026-01-01 10:00:00\n";
    FILE* input = fopen(KEYS_TIMESTAMP_FILE, "r");
    // On Linux /dev/full can be opened, but every write to it fails for lack of space. A line this
    // short first sits in the stream's buffer, so the error shows only when it is flushed, and the
    // copy has to notice it there to return -1.
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(input, nullptr);
    ASSERT_NE(full, nullptr);
    // The capture surrounds just the one call, so the text checked below is that call's error
    // message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_timestamps_without(input, full, "002"), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("(1110): Could not write file 'queue/agents-timestamp'"));
    fclose(input);
    fclose(full);
    EXPECT_EQ(slurp(KEYS_TIMESTAMP_FILE), "001 a any 2026-01-01 10:00:00\n");
}
} // namespace
