// Tests of TokenKeySource on token store files: entries and derived keys, the size cap,
// refused and deleted stores, a missing store on a worker, forced re-reads.
#include <set>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include <agent_constants/agent_constants.h>
#include <externalTools.hpp>
#include <portald/auth/tokenKeySource.hpp>

#include "testSupport.hpp"

using namespace portald::auth;

namespace
{
// Canonical base64url of 16 bytes: 22 characters, the last with four zero low bits.
std::string id(char c)
{
    return std::string(21, c) + "A";
}
const std::string kSecret = "AARBQzMONluMUJxQMD0THd"; // bytes 0..15

// The secret is pasted in as raw JSON, quotes included, so a caller can also pass null or 5. An
// empty rest leaves out the comma too, which keeps the object well formed.
std::string token(const std::string& tokenId, const std::string& rest = R"("expires":100,"revoked":false)",
                  const std::string& secret = "\"" + kSecret + "\"")
{
    return R"({"id":")" + tokenId + R"(","secret":)" + secret + (rest.empty() ? "" : "," + rest) + "}";
}

// The version is raw JSON as well: 1.0 is a number and "\"1\"" a string. The tokens are entries
// already joined by commas; an empty string gives a valid store without tokens.
std::string store(const std::string& tokens, const std::string& version = "1")
{
    return R"({"version":)" + version + R"(,"tokens":[)" + tokens + "]}\n";
}

class TokenKeySourceTest : public ::testing::Test
{
protected:
    void SetUp() override { authtest::LogCapture::instance().clear(); }

    authtest::TempDir m_dir;
    // Built from m_dir, so it must be declared after it. The file does not exist until a test
    // writes it.
    std::string m_path {m_dir.file("enrollment_tokens.json")};
};
} // namespace

TEST_F(TokenKeySourceTest, StoresAndEntries)
{
    struct Row
    {
        std::string name;
        std::string content;
        // False when the store is refused as a whole. A store can be adopted and still log a
        // message, when just one of its entries was skipped.
        bool adopted;
        std::set<std::string> ids;
        std::string message; // a fragment of the warning, empty for none
    };
    const auto a = id('a');
    const auto b = id('b');
    // Faults in the frame (syntax, version, tokens array) and a repeated id refuse the whole
    // store; a fault in one entry drops that entry and its neighbours still load. An entry without
    // a secret is dropped silently and does not reserve its id, so the same id may follow with
    // one. Numbers are judged by value: 5.0 passes as an expiry, 1.5 does not, and 1e19 is beyond
    // a signed 64-bit integer, whose maximum is about 9.2e18. The "id bits" row ends in B, value
    // 1, so its spare low bits are not zero.
    const Row rows[] = {
        {"valid", store(token(a) + "," + token(b)), true, {a, b}, ""},
        {"version 1.0", store(token(a), "1.0"), true, {a}, ""},
        {"version 2", store(token(a), "2"), false, {}, "(unsupported or missing version)"},
        {"version text", store(token(a), "\"1\""), false, {}, "(unsupported or missing version)"},
        {"no version", R"({"tokens":[]})", false, {}, "(unsupported or missing version)"},
        {"array", "[" + token(a) + "]", false, {}, "(not a JSON object)"},
        {"not JSON", "{", false, {}, "(not a JSON object)"},
        {"comment", "/* x */" + store(token(a)), false, {}, "(not a JSON object)"},
        {"no tokens", R"({"version":1})", false, {}, "(missing tokens array)"},
        {"duplicate", store(token(a) + "," + token(a)), false, {}, "(duplicate token id)"},
        {"duplicate after no credential", store(token(a, R"("expires":1,"revoked":false)", "null") + "," + token(a)),
         true, {a}, ""},
        {"no credential", store(token(a, R"("expires":1,"revoked":false)", "null") + "," + token(b)), true, {b}, ""},
        {"secret absent", store(R"({"id":")" + a + R"(","expires":1,"revoked":false})"), true, {}, ""},
        {"id 21", store(token(std::string(21, 'a')) + "," + token(b)), true, {b}, "(an entry has an invalid id)"},
        {"id 23", store(token(std::string(23, 'a'))), true, {}, "(an entry has an invalid id)"},
        {"id with +", store(token("+" + std::string(20, 'a') + "A")), true, {}, "(an entry has an invalid id)"},
        {"id with /", store(token("/" + std::string(20, 'a') + "A")), true, {}, "(an entry has an invalid id)"},
        {"id bits", store(token(std::string(21, 'a') + "B")), true, {}, "(an entry has an invalid id)"},
        {"secret bits", store(token(a, R"("expires":1,"revoked":false)", "\"AAECAwQFBgcICQoLDA0ODB\"")), true, {},
         "(an entry has an invalid secret)"},
        {"secret number", store(token(a, R"("expires":1,"revoked":false)", "5")), true, {},
         "(an entry has an invalid secret)"},
        {"expires -1", store(token(a, R"("expires":-1,"revoked":false)")), true, {}, "(an entry has an invalid expires)"},
        {"expires 1.5", store(token(a, R"("expires":1.5,"revoked":false)")), true, {}, "(an entry has an invalid expires)"},
        {"expires 1e19", store(token(a, R"("expires":1e19,"revoked":false)")), true, {}, "(an entry has an invalid expires)"},
        {"expires absent", store(token(a, R"("revoked":false)")), true, {}, "(an entry has an invalid expires)"},
        {"expires 0 and 5.0", store(token(a, R"("expires":0,"revoked":false)") + "," + token(b, R"("expires":5.0,"revoked":true)")),
         true, {a, b}, ""},
        {"revoked absent", store(token(a, R"("expires":1)")), true, {}, "(an entry has an invalid revoked flag)"},
        {"revoked number", store(token(a, R"("expires":1,"revoked":0)")), true, {}, "(an entry has an invalid revoked flag)"},
        {"entry not an object", store("1," + token(b)), true, {b}, "(an entry is not an object)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Needed for each row, not just each test: the message below must occur exactly once, and
        // several rows share the same text.
        authtest::LogCapture::instance().clear();
        authtest::writeFile(m_path, row.content);
        // A new source has no earlier tokens to fall back on, so a refused store must leave it
        // with none.
        TokenKeySource source(m_path, 10, false);
        const auto diagnostics = source.diagnostics();
        EXPECT_EQ(diagnostics.lastReloadOk, row.adopted);
        // Catches entries that were loaded but should not have been; the lookups below can only
        // show that the expected ones are there.
        EXPECT_EQ(diagnostics.tokens, row.ids.size());
        for (const auto& tokenId : row.ids)
        {
            EXPECT_TRUE(source.lookup(tokenId)) << tokenId;
        }
        if (row.message.empty())
        {
            // Looks for this one text only, so the ordinary line about a loaded store does not
            // disturb the check.
            EXPECT_EQ(authtest::LogCapture::instance().count("must not be edited by hand"), 0U);
        }
        else
        {
            EXPECT_EQ(authtest::LogCapture::instance().count(row.message), 1U);
        }
    }
}

TEST_F(TokenKeySourceTest, EntryFieldsAndDerivedKey)
{
    const auto a = id('a');
    const auto b = id('b');
    const auto c = id('c');
    const auto d = id('d');
    // Four cases of the use limit: a has used 3 of 3 and is exhausted; b has the limit 0, which
    // means no limit even after 9 uses; c has no use count; d has a count that is not whole. The
    // unknown member "other" must not cause a refusal.
    authtest::writeFile(m_path,
                        store(token(a, R"("expires":1700000000,"revoked":true,"max_uses":3,"uses":3,"other":1)") + ","
                              + token(b, R"("expires":1,"revoked":false,"max_uses":0,"uses":9)") + ","
                              + token(c, R"("expires":1,"revoked":false,"max_uses":3)") + ","
                              + token(d, R"("expires":1,"revoked":false,"max_uses":3,"uses":2.5)")));
    TokenKeySource source(m_path, 10, false);
    const auto entry = source.lookup(a);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->expires, 1700000000);
    // Revoked and exhausted tokens are still found by lookup(). They are reported through flags,
    // and the caller has to look at these before accepting the token.
    EXPECT_TRUE(entry->revoked);
    EXPECT_TRUE(entry->exhausted);
    EXPECT_FALSE(source.lookup(b)->exhausted);
    EXPECT_FALSE(source.lookup(c)->exhausted);
    EXPECT_FALSE(source.lookup(d)->exhausted);
    std::string secret;
    // Rebuilds the 16 bytes that kSecret encodes. They are added one at a time because the first
    // is zero, which would end a string made from a C literal.
    for (int i = 0; i < 16; ++i)
    {
        secret.push_back(static_cast<char>(i));
    }
    // The key is derived from the decoded bytes, not from the base64url text, and under the token
    // label rather than the one for passwords.
    EXPECT_EQ(testtools::toHex({reinterpret_cast<const char*>(entry->key.data()), entry->key.size()}),
              testtools::opensslHkdfHex(secret, KELTO_HKDF_LABEL_ENROLL_TOKEN));
    // An id that lacks its first character must not match; lookup() takes the full id only.
    EXPECT_FALSE(source.lookup(a.substr(1)));
    EXPECT_EQ(authtest::LogCapture::instance().count("Enrollment token store loaded from '" + m_path + "' (4 token(s)"),
              1U);
}

TEST_F(TokenKeySourceTest, SizeCap)
{
    const std::string body = store(token(id('a')));
    // Pads with spaces, which JSON allows after the value, so the file has exactly kMaxStoreBytes
    // bytes and still parses as the same store.
    std::string exact = body + std::string(TokenKeySource::kMaxStoreBytes - body.size(), ' ');
    authtest::writeFile(m_path, exact);
    {
        // The inner block ends this source before the file grows. Otherwise its watcher could log
        // the refusal as well, and the count of one at the end would no longer hold.
        TokenKeySource source(m_path, 10, false);
        EXPECT_EQ(source.diagnostics().tokens, 1U);
    }
    // One byte more than the cap. The content would still be valid JSON, so the size alone
    // decides.
    authtest::writeFile(m_path, exact + " ");
    TokenKeySource source(m_path, 10, false);
    EXPECT_FALSE(source.diagnostics().lastReloadOk);
    EXPECT_EQ(source.diagnostics().tokens, 0U);
    EXPECT_EQ(authtest::LogCapture::instance().count("(unreadable or over the size cap)"), 1U);
}

TEST_F(TokenKeySourceTest, RefusedStoreKeepsTheReplicaAndChangesAreReported)
{
    const auto a = id('a');
    // Starts at 1 of 2 uses, so that the later step to 2 of 2 changes nothing but the exhausted
    // state.
    authtest::writeFile(m_path, store(token(a, R"("expires":5,"revoked":false,"max_uses":2,"uses":1)")));
    TokenKeySource source(m_path, 10, false);
    ASSERT_TRUE(source.lookup(a));
    auto& log = authtest::LogCapture::instance();

    // An unsupported version refuses the whole store, although the token inside it is valid.
    authtest::replaceFile(m_path, store(token(a), "2"));
    ASSERT_TRUE(authtest::waitFor([&] { return !source.diagnostics().lastReloadOk; }));
    // A refused reload leaves the previous tokens in place, so a bad write to the store does not
    // stop tokens that already worked.
    EXPECT_TRUE(source.lookup(a));
    EXPECT_EQ(source.diagnostics().reloadFailuresTotal, 1U);
    EXPECT_EQ(log.count("keeping the previous 1 token(s). 1 failed load(s) so far."), 1U);

    // Only the use count moves: reloaded, but the recognised set is the same.
    authtest::replaceFile(m_path, store(token(a, R"("expires":5,"revoked":false,"max_uses":2,"uses":2)")));
    // With 2 of 2 uses the token becomes exhausted, which shows that the reload took effect even
    // though the log reports no change. The lookup can be dereferenced because the token stays in
    // the replica all the while.
    ASSERT_TRUE(authtest::waitFor([&] { return source.lookup(a)->exhausted; }));
    EXPECT_TRUE(authtest::waitFor([&] { return log.count("(1 token(s), no change to the recognised set).") == 1; }));

    // The expiry goes from 5 to 6. Unlike the use count, it belongs to what is compared between
    // loads, so the other reload message is expected.
    authtest::replaceFile(m_path, store(token(a, R"("expires":6,"revoked":false)")));
    ASSERT_TRUE(authtest::waitFor([&] { return source.lookup(a)->expires == 6; }));
    EXPECT_TRUE(authtest::waitFor(
        [&] { return log.count("Enrollment token store reloaded from '" + m_path + "' (1 token(s) with a credential).") == 1; }));
}

TEST_F(TokenKeySourceTest, DeletedStoreEmptiesOnceAndARecreatedOneIsWatched)
{
    const auto a = id('a');
    authtest::writeFile(m_path, store(token(a)));
    TokenKeySource source(m_path, 1, true);
    ::unlink(m_path.c_str());
    // A deleted store empties the replica, in contrast to a refused one, which keeps it.
    ASSERT_TRUE(authtest::waitFor([&] { return source.diagnostics().tokens == 0; }));
    const auto reloads = source.diagnostics().reloadsTotal;
    // Longer than the refresh interval of 1 passed above, so at least one wake-up falls into the
    // pause. It finds the file still missing and must not count that as another reload.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(source.diagnostics().reloadsTotal, reloads);

    authtest::writeFile(m_path, store(token(a)));
    // The time allows for more than one wake-up at that interval, in case the new file is only
    // noticed by the periodic check.
    ASSERT_TRUE(authtest::waitFor([&] { return source.lookup(a).has_value(); }, std::chrono::milliseconds(2500)));
    // Once the file is back, the watch has to be set up again, and this is logged a single time.
    EXPECT_TRUE(authtest::waitFor(
        [&] { return authtest::LogCapture::instance().count("Enrollment token store watch armed on '" + m_path + "'.") == 1; }));
}

TEST_F(TokenKeySourceTest, MissingStoreAtStartOnAWorker)
{
    TokenKeySource source(m_path, 10, true);
    auto& log = authtest::LogCapture::instance();
    // A store that is not there yet counts as an empty store, not as a failed load.
    EXPECT_TRUE(source.diagnostics().lastReloadOk);
    EXPECT_EQ(log.count("No enrollment token with a credential in '" + m_path
                        + "' yet (not synchronized from the master node); token-based enrollment requests will be "
                          "rejected until one is minted on the master and synchronized."),
              1U);
    EXPECT_EQ(log.count("Cannot watch '" + m_path + "' for changes yet (no enrollment token store)"), 1U);
}

TEST_F(TokenKeySourceTest, ForcedReReadsAtMostOncePerSecond)
{
    // With the clock held still, the limit of one second does not depend on how fast the test
    // runs.
    authtest::ManualClock clock;
    authtest::writeFile(m_path, store(""));
    TokenKeySource source(m_path, 10, false, SourceOptions {.clock = clock.function()});
    const auto a = id('a');
    authtest::writeFile(m_path, store(token(a)));
    // Straight after the write, before the watcher could take it: the re-read finds it.
    EXPECT_TRUE(source.reloadIfMissing(a));
    EXPECT_TRUE(source.lookup(a));
    // The id is known by now and no time has passed, so either reason would give false. The calls
    // with "other" below test the time limit alone.
    EXPECT_FALSE(source.reloadIfMissing(a));
    clock.advanceSeconds(1);
    // Returns true although "other" is not in the store: the result says that the file was read
    // again, not that the id was found. Callers have to look the id up afterwards.
    EXPECT_TRUE(source.reloadIfMissing("other"));
    EXPECT_FALSE(source.reloadIfMissing("other"));
    // Five requests would be too many to read for: of the four made here, only the two that
    // returned true may log a re-read.
    EXPECT_EQ(authtest::LogCapture::instance().count("Unknown enrollment token id; re-reading '" + m_path
                                                     + "' once before rejecting."),
              2U);
}
