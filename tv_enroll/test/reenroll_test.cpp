// Tests of credential rotation: a valid bearer rotating key and secret, refusals, one
// rotation at a time, forged rotations, an unreachable database, credential checks.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <functional>
#include <string>
#include <utility>

#include <tv_enroll/enrolld.h>
#include <tv_enroll/keys/reenroll_credential.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/local_socket/local_server.h>
#include <tv_enroll/writer/purge_journal.h>
#include <tv_enroll/rotation/reenroll.h>
#include <tv_enroll/writer/reenroll_slots.h>
#include <tv_enroll/answers/answered_rotations.h>
#include <tv_enrollment/enrollment_token.h>

#include <daemon_clients/keltodb_op.h>
#include <testkit/fakeKeltoDb.hpp>
#include "key_table_home.h"
#include "reenroll_bearer.h"

namespace
{
const std::string kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

using reenroll_test::bearer;

class ReenrollTest : public KeyTableHomeTest
{
protected:
    void SetUp() override
    {
        KeyTableHomeTest::SetUp();
        enrolld_cfg = {};
        enrolld_cfg.kdb_timeout = 1;
        enrolld_cfg.jwt_max_age = 60;
        enrolld_cfg.jwt_clock_skew = 30;
        enrolld_writer_reset();
        loadKeys("001 web 10.0.0.1 " + key('1') + "\n002 db 10.0.0.2 " + key('2') + "\n");
        m_kdb = std::make_unique<testkit::FakeKeltoDb>(KDB_LOCAL_SOCK, [this](const std::string& query) -> std::optional<std::string> {
            if (query.rfind("global get-agent-info", 0) == 0)
            {
                if (m_whileAsked)
                {
                    std::exchange(m_whileAsked, nullptr)();
                }
                return m_info.empty() ? R"(ok [{"name":"web","reenroll_secret":")" + m_stored + R"("}])" : m_info;
            }
            return std::string("ok");
        });
    }

    void TearDown() override
    {
        m_kdb.reset();
        enrolld_writer_reset();
        TEST_identity_journal_discard();
        purge_journal_discard();
        TEST_w_reenroll_reset();
        enrolld_cfg = {};
        KeyTableHomeTest::TearDown();
    }

    static std::string request(const std::string& bearerText, const std::string& ip = "10.0.0.1",
                               const std::string& kid = "001", const std::string& source = "")
    {
        const std::string from = source.empty() ? "" : R"(","source":")" + source;
        const std::string text = R"({"function":"add","arguments":{"name":"web","ip":")" + ip + from +
                                 R"(","reenroll":{"kid":")" + kid + R"(","bearer":")" + bearerText + R"("}}})";
        char* answer = local_dispatch(text.c_str());
        std::string out = answer;
        free(answer);
        return out;
    }

    static int code(const std::string& answer)
    {
        cJSON* json = cJSON_Parse(answer.c_str());
        const int value = cJSON_GetObjectItem(json, "error") ? cJSON_GetObjectItem(json, "error")->valueint : -1;
        cJSON_Delete(json);
        return value;
    }

    std::string m_stored = kSecret;
    // What the database answers in place of the record; empty: the record.
    std::string m_info;
    // Run once, while the database is being asked for the stored secret.
    std::function<void()> m_whileAsked;
    std::unique_ptr<testkit::FakeKeltoDb> m_kdb;
};
} // namespace

TEST_F(ReenrollTest, ValidBearerRotatesKeyAndSecret)
{
    const time_t now = time(nullptr);
    const std::string answer = request(bearer("001", kSecret, now));
    ASSERT_EQ(code(answer), 0) << answer;
    cJSON* json = cJSON_Parse(answer.c_str());
    const cJSON* data = cJSON_GetObjectItem(json, "data");
    const std::string newKey = cJSON_GetObjectItem(data, "key")->valuestring;
    const std::string newSecret = cJSON_GetObjectItem(data, "reenroll_secret")->valuestring;
    cJSON_Delete(json);
    EXPECT_NE(newKey, key('1'));
    EXPECT_NE(newSecret, kSecret);
    const int index = TV_FindKeyById(&enrolld_keys, "001");
    ASSERT_GE(index, 0);
    EXPECT_EQ(enrolld_keys.entries[index]->raw_key, newKey);
    EXPECT_EQ(identity_journal_pending(), 1u);

    // The same request, its answer lost, gets the same credentials and rotates nothing more.
    EXPECT_EQ(request(bearer("001", kSecret, now)), answer);
    EXPECT_EQ(identity_journal_pending(), 1u);
    // Until the writer commits, another rotation is refused.
    EXPECT_EQ(code(request(bearer("001", kSecret, now - 1))), 9030);
    int sock = -1;
    enrolld_writer_dump(&sock);
    const auto queries = m_kdb->queries();
    EXPECT_EQ(std::count_if(queries.begin(), queries.end(),
                            [](const std::string& q) { return q.rfind("global set-agent-credentials ", 0) == 0; }),
              1);
    EXPECT_EQ(identity_journal_pending(), 0u);
    EXPECT_EQ(w_reenroll_generation("001"), 1u);
    if (sock >= 0)
    {
        close(sock);
    }
}

// A rotation is answered again to the source that asked for it alone: its bearer
// seen on the way and sent from elsewhere is no retry of it.
TEST_F(ReenrollTest, ARotationIsAnsweredAgainToItsOwnSourceOnly)
{
    const std::string valid = bearer("001", kSecret, time(nullptr));
    const std::string answer = request(valid, "10.0.0.1", "001", "192.0.2.7");
    ASSERT_EQ(code(answer), 0) << answer;
    EXPECT_EQ(request(valid, "10.0.0.1", "001", "192.0.2.7"), answer);
    for (const std::string& elsewhere : {std::string("192.0.2.8"), std::string()})
    {
        const std::string other = request(valid, "10.0.0.1", "001", elsewhere);
        EXPECT_EQ(other.find(R"("key")"), std::string::npos) << elsewhere << ": " << other;
    }
}

TEST_F(ReenrollTest, RefusalTable)
{
    const time_t now = time(nullptr);
    EXPECT_EQ(code(request(bearer("001", std::string(64, 'e'), now))), 9027);
    EXPECT_EQ(code(request(bearer("001", kSecret, now - 200))), 9028);
    EXPECT_EQ(code(request(bearer("002", kSecret, now), "10.0.0.1", "001")), 9027);
    EXPECT_EQ(code(request(bearer("001", kSecret, now), "10.0.0.2")), 9007);
    // The refusals leave the slot free and the entry unchanged.
    EXPECT_TRUE(w_reenroll_reserve("001", nullptr));
    w_reenroll_abandon("001");
    EXPECT_EQ(enrolld_keys.entries[TV_FindKeyById(&enrolld_keys, "001")]->raw_key, key('1'));
    m_stored = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
    EXPECT_EQ(code(request(bearer("001", kSecret, now))), 9026);
}

TEST_F(ReenrollTest, ConcurrentRotationIsRefused)
{
    ASSERT_TRUE(w_reenroll_reserve("001", nullptr));
    EXPECT_EQ(code(request(bearer("001", kSecret, time(nullptr)))), 9030);
    w_reenroll_abandon("001");
    EXPECT_EQ(code(request(bearer("001", kSecret, time(nullptr)))), 0);
}

// A forged rotation being checked holds no slot: the agent's own rotation, asked meanwhile, could
// take it; the forged one is refused for its credential and the agent then rotates.
TEST_F(ReenrollTest, AForgedRotationTakesNoSlotFromTheAgent)
{
    const time_t now = time(nullptr);
    bool freeWhileChecked = false;
    m_whileAsked = [&] {
        freeWhileChecked = w_reenroll_reserve("001", nullptr);
        if (freeWhileChecked)
        {
            w_reenroll_abandon("001");
        }
    };
    EXPECT_EQ(code(request(bearer("001", std::string(64, 'e'), now))), 9027);
    EXPECT_TRUE(freeWhileChecked);
    EXPECT_EQ(code(request(bearer("001", kSecret, now))), 0);
}

// A database that cannot be asked, or that fails the question, tells nothing about the agent:
// the rotation is answered at once as one to try again, never as an unknown agent.
TEST_F(ReenrollTest, ADatabaseThatCannotAnswerGetsARetryableRefusal)
{
    const std::string valid = bearer("001", kSecret, time(nullptr));
    m_info = "err database is locked";
    EXPECT_EQ(code(request(valid)), 9030);
    m_info = "ok []";
    EXPECT_EQ(code(request(valid)), 9026);
    m_info.clear();
    m_kdb.reset();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(code(request(valid)), 9030);
    // Not held through the reconnect pauses (1 + 2 + 3 + 4 + 5 s).
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    // Nothing was reserved or changed on the way.
    EXPECT_TRUE(w_reenroll_reserve("001", nullptr));
    w_reenroll_abandon("001");
    EXPECT_EQ(enrolld_keys.entries[TV_FindKeyById(&enrolld_keys, "001")]->raw_key, key('1'));
}

TEST(ReenrollCredential, CheckTable)
{
    const time_t now = 1'800'000'000;
    const std::string good = bearer("001", kSecret, now);
    EXPECT_EQ(w_reenroll_check_credential(good.c_str(), "001", kSecret.c_str(), now, 60, 30), 0);
    EXPECT_EQ(w_reenroll_check_credential(good.c_str(), "001", kSecret.c_str(), now + 100, 60, 30), -2);
    EXPECT_EQ(w_reenroll_check_credential(good.c_str(), "002", kSecret.c_str(), now, 60, 30), -1);
    EXPECT_EQ(w_reenroll_check_credential(good.c_str(), "001", (kSecret + "0").c_str(), now, 60, 30), -1);
    EXPECT_EQ(w_reenroll_check_credential(good.c_str(), "001", std::string(64, 'g').c_str(), now, 60, 30), -1);
    EXPECT_EQ(w_reenroll_check_credential(nullptr, "001", kSecret.c_str(), now, 60, 30), -1);
}
