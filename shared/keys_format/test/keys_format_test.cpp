// Tests of the agent name rule and of client.keys lines cut into their fields.
#include <string>

#include <gtest/gtest.h>

#include <keys_format/agent_name.hpp>
#include <keys_format/keys_line.hpp>

using namespace keys_format;

TEST(AgentName, OneRuleForEveryNewAgent)
{
    using namespace std::string_literals;
    const struct
    {
        std::string name;
        bool valid;
    } cases[] = {
        {"ab", true},        {"web-01.example_x", true}, {std::string(128, 'a'), true}, {"a.", true},
        {"a..b", true},      {"a", false},               {std::string(129, 'a'), false}, {"", false},
        {".", false},        {"..", false},              {".hidden", false},            {"a/b", false},
        {"a b", false},      {"a\tb", false},            {"web01\n", false},            {"ab\0/.."s, false},
        {"!ab", false},      {"#ab", false},             {"caf\xC3\xA9", false},        {"a\x7f", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(isValidAgentName(c.name), c.valid) << c.name;
    }
}

TEST(KeysLine, FieldsApartBySingleBlanks)
{
    const std::string key(64, 'a');
    const struct
    {
        std::string line;
        KeysLineKind kind;
        std::string id, name, address, rest;
        std::uint32_t number;
    } cases[] = {
        {"001 web01 any " + key, KeysLineKind::Agent, "001", "web01", "any", key, 1},
        {"7 web01 10.0.0.7 " + key + "\r", KeysLineKind::Agent, "7", "web01", "10.0.0.7", key, 7},
        {"00000007 web01 any k", KeysLineKind::Agent, "00000007", "web01", "any", "k", 7},
        {"99999999 top any k", KeysLineKind::Agent, "99999999", "top", "any", "k", 99999999},
        // The key is the rest of the line; the reader judges it.
        {"017 extra any k more", KeysLineKind::Agent, "017", "extra", "any", "k more", 17},
        {"001 web01  any " + key, KeysLineKind::Malformed, "001", "web01", "", "any " + key, 0},
        {"001  web01 any " + key, KeysLineKind::Malformed, "001", "", "web01", "any " + key, 0},
        {"001 web01 any ", KeysLineKind::Malformed, "001", "web01", "any", "", 0},
        {"001 web01 any", KeysLineKind::Malformed, "001", "web01", "", "", 0},
        {"022 tab\tany\t" + key, KeysLineKind::Agent, "022", "tab", "any", key, 22},
        {"023\ttab\t\tany " + key, KeysLineKind::Malformed, "023", "tab", "", "any " + key, 0},
        {"001 web01 any  " + key, KeysLineKind::Malformed, "001", "web01", "any", " " + key, 0},
        {"001 " + std::string(128, 'n') + " any k", KeysLineKind::Agent, "001", std::string(128, 'n'), "any", "k", 1},
        {"001 " + std::string(129, 'n') + " any k", KeysLineKind::Malformed, "001", std::string(129, 'n'), "", "", 0},
        {"001 web01 any " + std::string(128, 'a'), KeysLineKind::Malformed, "001", "web01", "", "", 0},
        {std::string(128, '0') + "1 web01 any k", KeysLineKind::Malformed, std::string(128, '0') + "1", "web01", "",
         "", 0},
        {"000 zero any k", KeysLineKind::Malformed, "000", "zero", "any", "k", 0},
        {"100000000 over any k", KeysLineKind::Agent, "100000000", "over", "any", "k", 100000000},
        {"4294967295 top any k", KeysLineKind::Agent, "4294967295", "top", "any", "k", 4294967295U},
        {"4294967296 over any k", KeysLineKind::Malformed, "4294967296", "over", "any", "k", 0},
        {"+1 plus any k", KeysLineKind::Malformed, "+1", "plus", "any", "k", 0},
        {"7a letters any k", KeysLineKind::Malformed, "7a", "letters", "any", "k", 0},
        {"lonely", KeysLineKind::Malformed, "lonely", "", "", "", 0},
        {"006 !removed any " + key, KeysLineKind::Removed, "006", "!removed", "", "", 0},
        {"008 #disabled", KeysLineKind::Removed, "008", "#disabled", "", "", 0},
        {"", KeysLineKind::Ignored, "", "", "", "", 0},
        {"\r", KeysLineKind::Ignored, "", "", "", "", 0},
        {"# 001 web01 any k", KeysLineKind::Ignored, "", "", "", "", 0},
        {" 001 web01 any k", KeysLineKind::Ignored, "", "", "", "", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        const KeysLine line = splitKeysLine(c.line);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.id, c.id);
        EXPECT_EQ(line.name, c.name);
        if (c.kind != KeysLineKind::Removed && c.kind != KeysLineKind::Malformed)
        {
            EXPECT_EQ(line.address, c.address);
            EXPECT_EQ(line.key, c.rest);
        }
        EXPECT_EQ(line.number, c.number);
    }
}
