// Tests of the token store file: mint, uses counted and released, exclusive expiry,
// purges, loads dropping broken elements, reloads.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include <shared/debug_op.h>
#include <tv_enroll/tokens/enrollment_token_store.h>

#include "enroll_home.h"

namespace
{
// Lies between the created and expires times of entryJson, so those tokens are live at this
// moment. The store takes the time as an argument, which lets the tests step to an exact second
// without waiting.
constexpr time_t kNow = 1'800'000'000;

// Encodes 16 bytes that carry n in the first two, low byte first, so equal numbers give equal
// identifiers.
std::string idText(int n)
{
    unsigned char bytes[16] = {};
    bytes[0] = static_cast<unsigned char>(n);
    // One byte would repeat after 256 values, and the tests of the store's limit need 5001
    // different identifiers.
    bytes[1] = static_cast<unsigned char>(n >> 8);
    char* text = base64url_encode(bytes, sizeof(bytes));
    std::string out = text;
    free(text);
    return out;
}

// One stored token; `member` replaced by the raw JSON `value` ("" drops it).
std::string entryJson(int n, const std::string& member = "", const std::string& value = "")
{
    // A valid token that is pinned, unexpired and not revoked. Values are raw JSON, so a
    // replacement string must bring its own quotes, as R"("short")" does.
    const std::pair<std::string, std::string> members[] = {
        {"id", '"' + idText(n) + '"'},
        {"secret", '"' + idText(1000 + n) + '"'},
        {"adr", R"("m.example")"},
        {"pin", '"' + std::string(43, 'A') + '"'},
        {"ca", "null"},
        {"created", "1700000000"},
        {"expires", "1900000000"},
        {"max_uses", "0"},
        {"uses", "0"},
        {"revoked", "false"},
        {"description", "null"},
    };
    std::string json = "{";
    for (const auto& [name, text] : members)
    {
        const std::string& chosen = name == member ? value : text;
        if (!chosen.empty())
        {
            // The length passes 1 once a member follows the brace, so no comma leads the object
            // even when the first member is the one dropped.
            json += (json.size() > 1 ? "," : "") + ('"' + name + "\":" + chosen);
        }
    }
    return json + "}";
}

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The store under test is process-wide state tied to one file path. Each test points it at a file
// in its own home and loads it before use, and the teardown empties it again.
class TokenStoreTest : public EnrollHomeTest
{
protected:
    std::string m_path;

    void SetUp() override
    {
        EnrollHomeTest::SetUp();
        log_increase_debug();
        log_increase_debug();
        m_path = (m_dir / "enrollment_tokens.json").string();
        // The path must be set before the load. No file exists there yet, and that loads as an
        // empty store, not as a failure.
        etoken_store_init(m_path.c_str());
        ASSERT_EQ(etoken_store_load(), 0);
    }

    void TearDown() override
    {
        // The tokens and the path would otherwise outlive the home they belong to and reach the
        // next test.
        etoken_store_free();
        etoken_store_init(nullptr);
        EnrollHomeTest::TearDown();
    }

    void writeStore(const std::string& tokens) { writeFile(m_path, R"({"version":1,"tokens":[)" + tokens + "]}\n"); }

    // Mints one token and returns its identifier.
    std::string mint(uint32_t maxUses = 0, int64_t ttl = 3600, time_t now = kNow)
    {
        // A pinned request with the pin left at zero. The failure check is an EXPECT because
        // ASSERT cannot be used in a function that returns a value; a failed mint then gives "" as
        // the identifier.
        etoken_mint_t mint {};
        mint.address = const_cast<char*>("m.example");
        mint.has_pin = 1;
        mint.ttl = ttl;
        mint.max_uses = maxUses;
        cJSON* answer = nullptr;
        EXPECT_EQ(etoken_store_create(&mint, now, &answer), 0);
        JsonPtr holder(answer, cJSON_Delete);
        const cJSON* id = cJSON_GetObjectItem(answer, "id");
        return cJSON_IsString(id) ? id->valuestring : "";
    }

    // Parses the file afresh on each call, and gives null when it is not JSON. Items taken from
    // the document point into it, so the result must be held for as long as they are used.
    JsonPtr fileJson() { return JsonPtr(cJSON_Parse(readFile(m_path).c_str()), cJSON_Delete); }
};
} // namespace

TEST_F(TokenStoreTest, MintWritesTheFileAndAnswersTheToken)
{
    etoken_mint_t request {};
    request.address = const_cast<char*>("m.example:8443");
    request.has_pin = 1;
    // Only the first of the 32 pin bytes is set, so the hex form is "fe" followed by 62 zeros.
    request.pin[0] = 0xfe;
    request.ttl = 600;
    request.max_uses = 3;
    request.description = const_cast<char*>("rack 4");
    cJSON* answer = nullptr;
    ASSERT_EQ(etoken_store_create(&request, kNow, &answer), 0);
    JsonPtr holder(answer, cJSON_Delete);
    const char* text = cJSON_GetObjectItem(answer, "token")->valuestring;
    const std::string id = cJSON_GetObjectItem(answer, "id")->valuestring;
    // The expiry is the given time plus the lifetime: 1800000000 + 600.
    EXPECT_EQ(cJSON_GetObjectItem(answer, "expires")->valuedouble, kNow + 600);
    EXPECT_EQ(std::string(cJSON_GetObjectItem(answer, "pin_hex")->valuestring), "fe" + std::string(62, '0'));

    // The credential is the identifier followed by the stored secret.
    enrollment_token_t token;
    // The decoded key holds the identifier in its first 16 bytes and the secret in the next 16.
    // Both are encoded again before the token is cleared, to compare them with the answer and with
    // the file.
    ASSERT_EQ(etoken_decode(text, &token), ETOKEN_OK);
    char* idFromKey = base64url_encode(token.key, 16);
    EXPECT_EQ(idFromKey, id);
    char* secret = base64url_encode(token.key + 16, 16);
    free(idFromKey);
    etoken_clear(&token);

    JsonPtr file = fileJson();
    ASSERT_NE(file, nullptr);
    const cJSON* entry = cJSON_GetArrayItem(cJSON_GetObjectItem(file.get(), "tokens"), 0);
    EXPECT_STREQ(cJSON_GetObjectItem(entry, "secret")->valuestring, secret);
    EXPECT_STREQ(cJSON_GetObjectItem(entry, "description")->valuestring, "rack 4");
    free(secret);
    struct stat st;
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // Holds with debug logging raised too: minting does not write the secret to the log.
    EXPECT_FALSE(logged(cJSON_GetObjectItem(entry, "secret")->valuestring));

    // Listing never shows the secret, pin or CA.
    JsonPtr list(etoken_store_list(), cJSON_Delete);
    char* printed = cJSON_PrintUnformatted(list.get());
    EXPECT_EQ(std::string(printed).find("secret"), std::string::npos);
    EXPECT_NE(std::string(printed).find(R"("credential":true,"description":"rack 4")"), std::string::npos);
    free(printed);
}

// Consuming answers 0 when a use is taken, 1 for an unknown or null identifier, 2 after expiry and
// 3 when no use is left. A use counts from the moment it is consumed; the commit only settles it.
TEST_F(TokenStoreTest, UsesAreCountedReleasedAndCommitted)
{
    const std::string id = mint(2);
    EXPECT_EQ(etoken_store_consume(id.c_str(), kNow), 0);
    EXPECT_EQ(etoken_store_consume(id.c_str(), kNow), 0);
    EXPECT_EQ(etoken_store_consume(id.c_str(), kNow), 3);
    // Gives back one of the two uses, so exactly one more can be taken.
    etoken_store_release(id.c_str());
    EXPECT_EQ(etoken_store_consume(id.c_str(), kNow), 0);
    uint32_t uses = 0, maxUses = 0;
    // Reports 2 of 2: the commit adds nothing to what the consumes counted.
    EXPECT_EQ(etoken_store_commit(id.c_str(), &uses, &maxUses), 0);
    EXPECT_EQ(uses, 2u);
    EXPECT_EQ(maxUses, 2u);
    EXPECT_EQ(etoken_store_consume("AAAAAAAAAAAAAAAAAAAAAA", kNow), 1);
    EXPECT_EQ(etoken_store_consume(nullptr, kNow), 1);
}

TEST_F(TokenStoreTest, ExpiryIsExclusive)
{
    // With a lifetime of 100 the last valid second is 99 after minting; at 100 the token has
    // expired.
    const std::string id = mint(0, 100);
    EXPECT_EQ(etoken_store_consume(id.c_str(), kNow + 99), 0);
    EXPECT_EQ(etoken_store_consume(id.c_str(), kNow + 100), 2);
}

TEST_F(TokenStoreTest, PurgeKeepsTokensWithUsesInFlight)
{
    const std::string inFlight = mint(1);
    const std::string revoked = mint();
    const std::string live = mint();
    // This takes the token's only use. It can authorise nothing more, yet it must stay until that
    // use is committed or released, so the first purge removes only the revoked token and lists
    // its identifier.
    ASSERT_EQ(etoken_store_consume(inFlight.c_str(), kNow), 0);
    ASSERT_EQ(etoken_store_revoke(revoked.c_str()), 0);
    cJSON* ids = nullptr;
    EXPECT_EQ(etoken_store_purge(0, kNow, &ids), 1);
    JsonPtr holder(ids, cJSON_Delete);
    EXPECT_STREQ(cJSON_GetArrayItem(ids, 0)->valuestring, revoked.c_str());
    EXPECT_EQ(etoken_store_count(), 2);

    // The commit ends the use in flight and leaves a used-up token, which the next purge takes.
    // The count outputs may be null.
    ASSERT_EQ(etoken_store_commit(inFlight.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(etoken_store_purge(0, kNow, nullptr), 1);
    EXPECT_EQ(etoken_store_count(), 1);

    // A first argument of 1 purges live tokens too, even one with a use in flight. The commit that
    // comes later then finds no token and answers -1.
    ASSERT_EQ(etoken_store_consume(live.c_str(), kNow), 0);
    EXPECT_EQ(etoken_store_purge(1, kNow, nullptr), 1);
    EXPECT_EQ(etoken_store_commit(live.c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(etoken_store_purge(0, kNow, nullptr), 0);
}

// A released use is no longer in flight: a token revoked after it can be purged, while a
// second use of it still in flight keeps it.
TEST_F(TokenStoreTest, AReleasedUseLeavesNothingInFlight)
{
    const std::string released = mint(2);
    ASSERT_EQ(etoken_store_consume(released.c_str(), kNow), 0);
    ASSERT_EQ(etoken_store_consume(released.c_str(), kNow), 0);
    etoken_store_release(released.c_str());
    ASSERT_EQ(etoken_store_revoke(released.c_str()), 0);
    EXPECT_EQ(etoken_store_purge(0, kNow, nullptr), 0) << "one use is still in flight";
    // A release still reaches a token that has been revoked; otherwise its use would stay in
    // flight and no ordinary purge could remove it.
    etoken_store_release(released.c_str());
    EXPECT_EQ(etoken_store_purge(0, kNow, nullptr), 1);
    EXPECT_EQ(etoken_store_count(), 0);
}

TEST_F(TokenStoreTest, LoadDropsBrokenElementsOneByOne)
{
    // The reason is the text the log gives in brackets for the dropped element.
    struct Case
    {
        std::string element;
        const char* reason;
    };
    // A token needs exactly one anchor: a null pin leaves none, and a CA beside the pin makes two.
    // 4294967296 is one more than 32 bits can hold, a missing member is as invalid as a wrong one,
    // and 0 is not taken for false.
    const Case cases[] = {
        {"7", "not an object"},
        {entryJson(1, "id", R"("short")"), "invalid id"},
        {entryJson(1, "secret", R"("AAAAAAAAAAAAAAAAAAAAAB")"), "invalid secret"},
        {entryJson(1, "adr", R"("")"), "invalid adr"},
        {entryJson(1, "pin", R"("AAAA")"), "invalid pin"},
        {entryJson(1, "pin", "null"), "not exactly one anchor"},
        {entryJson(1, "ca", R"("PEM")"), "not exactly one anchor"},
        {entryJson(1, "created", "-1"), "invalid created"},
        {entryJson(1, "max_uses", "4294967296"), "invalid max_uses"},
        {entryJson(1, "uses", ""), "invalid uses"},
        {entryJson(1, "revoked", "0"), "invalid revoked"},
        {entryJson(1, "description", "5"), "invalid description"},
    };
    for (const auto& c : cases)
    {
        // The broken element stands between two good ones. A count of 2 shows that both neighbours
        // survive, and the log numbers elements from 0, hence "token 1".
        writeStore(entryJson(0) + "," + c.element + "," + entryJson(2));
        ASSERT_EQ(etoken_store_load(), 0) << c.element;
        EXPECT_EQ(etoken_store_count(), 2) << c.element;
        EXPECT_TRUE(logged("token 1 is invalid (" + std::string(c.reason) + ")")) << c.reason;
    }
    // The next write drops the element from the file.
    writeStore(entryJson(0) + "," + entryJson(1, "uses", ""));
    ASSERT_EQ(etoken_store_load(), 0);
    // Minting writes the whole store, so the file ends with the one good token and the new one.
    mint();
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(fileJson().get(), "tokens")), 2);
}

TEST_F(TokenStoreTest, UnreadableFilesKeepTheTokensInMemory)
{
    mint();
    // Text that is not JSON, a version other than 1, and a document without its token list. Each
    // fails the load as a whole, and the token minted before stays in memory.
    const std::string contents[] = {"not json", R"({"version":2,"tokens":[]})", R"({"version":1})"};
    for (const auto& content : contents)
    {
        writeFile(m_path, content);
        EXPECT_EQ(etoken_store_load(), -1) << content;
        EXPECT_EQ(etoken_store_count(), 1);
    }
    std::string many;
    for (int i = 0; i < 5001; ++i)
    {
        many += (i ? "," : "") + entryJson(i);
    }
    // One token over the limit refuses the whole file; the first 5000 are not loaded in part.
    writeStore(many);
    EXPECT_EQ(etoken_store_load(), -1);
    EXPECT_EQ(etoken_store_count(), 1);
    EXPECT_TRUE(logged("holds 5001 tokens, above the 5000 supported"));
}

TEST_F(TokenStoreTest, AFullStorePurgesDeadTokensBeforeRefusing)
{
    std::string full;
    for (int i = 0; i < 5000; ++i)
    {
        full += (i ? "," : "") + entryJson(i);
    }
    writeStore(full);
    ASSERT_EQ(etoken_store_load(), 0);
    ASSERT_EQ(etoken_store_count(), 5000);
    etoken_mint_t request {};
    request.address = const_cast<char*>("m.example");
    request.has_pin = 1;
    request.ttl = 60;
    cJSON* answer = nullptr;
    // At this time all 5000 tokens are still live, so the purge finds nothing to remove. The mint
    // is refused with -2, which differs from the -1 of a bad request, and the answer stays null.
    EXPECT_EQ(etoken_store_create(&request, kNow, &answer), -2);
    EXPECT_EQ(answer, nullptr);

    // The file's tokens expire at 1900000000: past that, room is made.
    EXPECT_EQ(etoken_store_create(&request, 1'900'000'000, &answer), 0);
    cJSON_Delete(answer);
    EXPECT_EQ(etoken_store_count(), 1);
    EXPECT_TRUE(logged("Purged 5000 enrollment token(s) that could no longer authorise"));
}

TEST_F(TokenStoreTest, RevocationThatCannotBeWrittenIsKeptAndRetried)
{
    const std::string id = mint();
    EXPECT_EQ(etoken_store_revoke(id.c_str()), 0);
    // Revoking twice succeeds both times; only an identifier the store does not know gives -1.
    EXPECT_EQ(etoken_store_revoke(id.c_str()), 0);
    EXPECT_TRUE(logged("was already revoked"));
    EXPECT_EQ(etoken_store_revoke("AAAAAAAAAAAAAAAAAAAAAA"), -1);

    // A store whose directory is gone cannot be written (root ignores modes).
    const auto sub = m_dir / "sub";
    std::filesystem::create_directories(sub);
    const std::string path = (sub / "tokens.json").string();
    etoken_store_init(path.c_str());
    const std::string other = mint();
    std::filesystem::remove_all(sub);
    // -2 means that the file could not be written, not that the token is still good: the
    // revocation already holds in memory, and the consume below is turned away with 1.
    EXPECT_EQ(etoken_store_revoke(other.c_str()), -2);
    EXPECT_EQ(etoken_store_consume(other.c_str(), kNow), 1);

    std::filesystem::create_directories(sub);
    // The folder is back but holds no file. The reload writes the pending revocation out and
    // returns 0, since it loaded nothing.
    EXPECT_EQ(etoken_store_reload_if_changed(), 0);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_NE(readFile(path).find(R"("revoked":true)"), std::string::npos);
    EXPECT_TRUE(logged("Persisted 1 enrollment token revocation(s)"));
}

TEST_F(TokenStoreTest, ReloadPicksUpAReplacedFile)
{
    mint();
    // The store's own write does not count as a change, so there is nothing to load.
    EXPECT_EQ(etoken_store_reload_if_changed(), 0);
    writeStore(entryJson(1) + "," + entryJson(2));
    // Sets the file's time by hand, so the replacement looks different even when both writes fall
    // within the clock's resolution.
    struct timespec times[2] = {{kNow, 0}, {kNow, 0}};
    utimensat(AT_FDCWD, m_path.c_str(), times, 0);
    // 1 means that the file was loaded again. Its two tokens replace the minted one and are not
    // added to it.
    EXPECT_EQ(etoken_store_reload_if_changed(), 1);
    EXPECT_EQ(etoken_store_count(), 2);
    // A file that has gone is not read as an empty store: the tokens in memory stay.
    std::filesystem::remove(m_path);
    EXPECT_EQ(etoken_store_reload_if_changed(), 0);
    EXPECT_EQ(etoken_store_count(), 2);
}

// Starts from a request with no address and corrects it step by step. Next comes a lifetime one
// second over the maximum, then a CA beside the pin, which makes two anchors. None of the refused
// requests leaves a token behind.
TEST_F(TokenStoreTest, MintRefusesBadRequests)
{
    etoken_mint_t request {};
    cJSON* answer = nullptr;
    EXPECT_EQ(etoken_store_create(&request, kNow, &answer), -1);
    request.address = const_cast<char*>("m.example");
    request.has_pin = 1;
    request.ttl = ETOKEN_MAX_TTL + 1;
    EXPECT_EQ(etoken_store_create(&request, kNow, &answer), -1);
    request.ttl = 60;
    request.ca = const_cast<char*>("PEM");
    EXPECT_EQ(etoken_store_create(&request, kNow, &answer), -1);
    EXPECT_EQ(etoken_store_create(&request, kNow, nullptr), -1);
    EXPECT_EQ(etoken_store_count(), 0);
}
