// Tests of the legacy task delivery against a stand-in task socket and fake agents:
// copy, check and install steps, refused paths, retries, the CA, acknowledgments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>
#include <httplib.h>

#include <portald/agent_status/agent_meta.h>
#include <portald/legacy_upgrade.h>
#include <shared/http_op.h>
#include <shared/string_op.h>
#include <tv_crypto/sha1_op.h>

#include "fakeAgent.hpp"
#include "portaldFixture.hpp"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
constexpr int kWeb = 0; // agent 001
// Only its bytes matter: the tests compare what the agent received with this text, and nothing
// here parses it as a certificate.
constexpr const char* kCa = "-----BEGIN CERTIFICATE-----\nMIIBfake\n-----END CERTIFICATE-----\n";

std::string sha1Of(const std::string& bytes)
{
    os_sha1 digest {};
    TV_SHA1_Str(bytes.data(), static_cast<ssize_t>(bytes.size()), digest);
    return digest;
}

// The job registry's task socket: every POST body is kept, "/v1/tasks/pending" answers
// with the tasks the test sets (once; later polls get none).
class TaskSocket
{
public:
    TaskSocket()
    {
        // For a Unix socket the host argument of bind_to_port is the path, and the port number has
        // no meaning.
        m_server.set_address_family(AF_UNIX);
        // One request per connection: the server closes it after the answer, so no idle connection
        // holds up the stop.
        m_server.set_keep_alive_max_count(1);
        m_server.Post("/v1/tasks/pending",
                      [this](const httplib::Request& request, httplib::Response& response)
                      {
                          std::lock_guard<std::mutex> locked(m_lock);
                          m_bodies.push_back(request.body);
                          response.set_content(m_answer, "application/json");
                          // Resetting the answer makes a second poll come back empty. A task
                          // delivered after that can only come from the daemon's own retry list.
                          m_answer = R"({"tasks":[]})";
                      });
        // Binding fails on a path that exists, so a socket file left behind is removed first.
        std::filesystem::remove("queue/sockets/task-http.sock");
        EXPECT_TRUE(m_server.bind_to_port("queue/sockets/task-http.sock", 80));
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Without this wait the first poll could come before the server runs, and a very short
        // test could call stop() too early.
        while (!m_server.is_running())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~TaskSocket()
    {
        m_server.stop();
        m_thread.join();
    }
    void tasks(const std::string& answer)
    {
        std::lock_guard<std::mutex> locked(m_lock);
        m_answer = answer;
    }
    std::vector<std::string> bodies()
    {
        std::lock_guard<std::mutex> locked(m_lock);
        return m_bodies;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_answer = R"({"tasks":[]})";
    std::vector<std::string> m_bodies;
};

// A 4.x agent's upgrade module: files written through open/write/close, their SHA-1,
// and the installer. Each behaviour below can be switched on by a test.
struct UpgradeModule
{
    std::mutex lock;
    std::vector<std::string> steps; // "com" or the upgrade command, in order
    std::map<std::string, std::string> files;
    std::string current;
    std::string installerStatus = "0";
    bool notReady = false;
    bool wrongPackageSha1 = false;
    bool wrongCaSha1 = false;
    // A negative number means it never falls silent.
    std::atomic<int> silentAfter {-1}; // steps answered before it falls silent

    std::vector<std::string> answer(const std::string& payload)
    {
        std::lock_guard<std::mutex> locked(lock);
        // Counted before this step is recorded. With silentAfter at 3, the steps numbered 0, 1 and
        // 2 are answered, and the fourth is recorded but gets no reply.
        const int answered = static_cast<int>(steps.size());
        const std::string step = payload.substr(0, payload.find(' '));
        if (step == "com")
        {
            // Skips "com " and puts it back, so the record reads "com lock_restart -1".
            steps.push_back("com " + payload.substr(4));
            return silent(answered) ? std::vector<std::string> {} : std::vector<std::string> {"ok "};
        }
        // Any other payload is one word, a space and a JSON object; only the object is used.
        cJSON* root = cJSON_Parse(payload.substr(payload.find(' ') + 1).c_str());
        const std::string command = cJSON_GetObjectItem(root, "command")->valuestring;
        const cJSON* parameters = cJSON_GetObjectItem(root, "parameters");
        const cJSON* file = cJSON_GetObjectItem(parameters, "file");
        const std::string name = cJSON_IsString(file) ? file->valuestring : "";
        // Recorded as "open agent-4.14.kpk", or as the bare command when no file is named, as for
        // "clear_upgrade_result".
        steps.push_back(command + (name.empty() ? "" : " " + name));
        std::string reply = R"({"error":0,"message":"ok"})";
        // The CA file is exempt, so this switch affects the package alone.
        if (command == "open" && notReady && name != "root-ca.pem")
        {
            reply = R"({"error":1,"message":"Upgrade module is disabled or not ready yet"})";
        }
        else if (command == "open")
        {
            // Opening truncates: a repeated attempt starts from an empty file, and an open
            // followed by a close leaves an empty one.
            files[name].clear();
        }
        else if (command == "write")
        {
            char* bytes = decode_base64(cJSON_GetObjectItem(parameters, "buffer")->valuestring);
            // The length member says how many decoded bytes count, so the data may contain zero
            // bytes. The decoded buffer is allocated and has to be freed here.
            const auto length = static_cast<size_t>(cJSON_GetObjectItem(parameters, "length")->valuedouble);
            files[name].append(bytes, length);
            free(bytes);
        }
        else if (command == "sha1")
        {
            const bool wrong = name == "root-ca.pem" ? wrongCaSha1 : wrongPackageSha1;
            // Computed from the bytes that really arrived, so a lost, doubled or reordered write
            // shows up as a mismatch.
            reply = std::string(R"({"error":0,"message":")") + (wrong ? "0000" : sha1Of(files[name])) + "\"}";
        }
        else if (command == "upgrade")
        {
            reply = R"({"error":0,"message":")" + installerStatus + "\"}";
            // Adds the installer to the step already recorded, giving "upgrade agent-4.14.kpk
            // upgrade.sh".
            steps.back() += std::string(" ") + cJSON_GetObjectItem(parameters, "installer")->valuestring;
        }
        cJSON_Delete(root);
        // An unanswered step has still been recorded and has changed the files, as with an agent
        // whose reply gets lost.
        return silent(answered) ? std::vector<std::string> {} : std::vector<std::string> {reply};
    }
    bool silent(int answered) const { return silentAfter >= 0 && answered >= silentAfter; }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> locked(lock);
        return steps;
    }
};

// Time seen by the delivery code. It moves only when a test or fakeSleep moves it, and it is
// atomic because more than one thread may read it.
std::atomic<time_t> g_now {1000000};
std::vector<unsigned int> g_sleeps;
std::mutex g_sleepLock;
int g_caMatches = 1;

time_t fakeNow()
{
    return g_now.load();
}
// Returns at once and moves the clock instead, so a back-off of 15000 ms is recorded as 15 and
// costs no real time. Parts of a second are cut off.
void fakeSleep(int64_t ms)
{
    std::lock_guard<std::mutex> locked(g_sleepLock);
    g_sleeps.push_back(static_cast<unsigned int>(ms / 1000));
    g_now += ms / 1000;
}
int fakeCaPem(char* buffer, size_t capacity)
{
    const size_t length = strlen(kCa);
    // Text that would fill the buffer to its last byte is refused too. The result is the length,
    // or -1 when there is no room.
    if (length >= capacity)
    {
        return -1;
    }
    memcpy(buffer, kCa, length);
    return static_cast<int>(length);
}
int fakeCaMatches(void)
{
    return g_caMatches;
}

class LegacyUpgrade : public PortaldHome
{
protected:
    UpgradeModule m_module;
    std::string m_package;

    // An unanswered step costs a real wait, since the fake clock does not shorten it; one second
    // keeps those tests quick.
    std::string options() const override { return "portald.response_timeout=1\n"; }
    void SetUp() override
    {
        PortaldHome::SetUp();
        // SetUp runs for each test but the HTTP library is to be set up once per process; a static
        // initialiser runs a single time.
        static const bool once = []
        {
            uhttp_global_init();
            return true;
        }();
        (void)once;
        req_init();
        agent_metadata_init();
        setVersion("001", "v4.9.0");
        // Installed before the delivery code is initialised, so that it reads the fake time from
        // the start.
        const kelto_clock_t clock {fakeNow, nullptr, fakeSleep};
        TEST_legacy_task_set_clock(&clock);
        const legacy_task_ca_source_t ca {fakeCaPem, fakeCaMatches};
        legacy_task_delivery_init(&ca);
        g_sleeps.clear();
        g_caMatches = 1;
        portald_remote.ca_delivery = 1;
        std::filesystem::create_directories("var/upgrade");
        m_package.clear();
        // Running numbers instead of a repeated byte, so that chunks in the wrong order change the
        // SHA-1. The loop ends at exactly 40000 bytes, which travel in two writes.
        for (int i = 0; m_package.size() < 40000; ++i)
        {
            m_package += std::to_string(i) + ',';
        }
        std::ofstream("var/upgrade/agent-4.14.kpk", std::ios::binary) << m_package;
    }
    void TearDown() override
    {
        // The clock goes back to the default, so that later tests do not run on the fake one.
        TEST_legacy_task_set_clock(nullptr);
        PortaldHome::TearDown();
    }
    static void setVersion(const char* id, const char* version)
    {
        // Allocated with calloc and strdup and not freed here: the metadata store is handed the
        // entry.
        auto* meta = static_cast<agent_meta_t*>(calloc(1, sizeof(agent_meta_t)));
        meta->agent_id = atoi(id);
        meta->version = strdup(version);
        ASSERT_EQ(agent_meta_upsert(id, meta), 0);
    }
    // Extra members go in just before the closing brace and must begin with a comma, such as
    // ,"kpk_version":"4.14.0".
    std::string payload(const std::string& members = "") const
    {
        return R"({"kpk_file":"agent-4.14.kpk","kpk_sha1":")" + sha1Of(m_package)
               + R"(","installer":"upgrade.sh")" + members + "}";
    }
    std::string task(const std::string& id, const std::string& body) const
    {
        return R"({"task_id":")" + id + R"(","task_type":"remote_upgrade","payload":)" + body + "}";
    }
    FakeAgent agent()
    {
        // The callback refers to the fixture's module, so the returned agent must not outlive the
        // fixture. While it exists, 001 counts as connected.
        return FakeAgent(kWeb, REMOTE_TCP, [this](const std::string& text) { return m_module.answer(text); });
    }
    // Every attempt at the task while the agent keeps rejecting it; the log they wrote.
    std::string attemptAll()
    {
        FakeAgent connected = agent();
        // Starts as true so that the check below shows the call really cleared it.
        bool noResponse = true;
        cJSON* parsed = cJSON_Parse(payload().c_str());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(legacy_task_attempt_delivery("001", "t1", parsed, &noResponse), 1);
        cJSON_Delete(parsed);
        EXPECT_FALSE(noResponse) << "rejected, not unanswered";
        return ::testing::internal::GetCapturedStderr();
    }
    // One delivery, without the repeats of attemptAll(). In these tests it returns 0 when the
    // installer succeeded and 2 when the task was refused or the agent rejected it.
    int deliver(const std::string& body, bool* noResponse)
    {
        cJSON* parsed = cJSON_Parse(body.c_str());
        const int result = legacy_task_deliver_remote_upgrade("001", "t1", parsed, true, noResponse);
        cJSON_Delete(parsed);
        return result;
    }
};

TEST_F(LegacyUpgrade, PendingTaskIsCopiedCheckedAndInstalled)
{
    TaskSocket registry;
    registry.tasks(R"({"tasks":[)" + task("t1", payload()) + "]}");
    FakeAgent connected = agent();
    ::testing::internal::CaptureStderr();
    legacy_upgrade_poll_cycle();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(registry.bodies(), ElementsAre(R"({"agent_id":"001"})"));
    // The order matters: restarts are locked first, the package is verified before the CA is sent,
    // and the installer comes last, when both files are in place.
    EXPECT_THAT(m_module.taken(),
                ElementsAre("com lock_restart -1", "open agent-4.14.kpk", "write agent-4.14.kpk", "write agent-4.14.kpk",
                            "close agent-4.14.kpk", "sha1 agent-4.14.kpk", "open root-ca.pem", "write root-ca.pem",
                            "close root-ca.pem", "sha1 root-ca.pem", "upgrade agent-4.14.kpk upgrade.sh"));
    EXPECT_EQ(m_module.files["agent-4.14.kpk"], m_package);
    EXPECT_EQ(m_module.files["root-ca.pem"], kCa);
    EXPECT_THAT(log, HasSubstr("successfully delivered remote_upgrade task 't1' to agent '001' (kpk: 'agent-4.14.kpk')"));
    // A delivered task leaves nothing to retry.
    EXPECT_EQ(TEST_legacy_task_retry_count(), 0U);
}

TEST_F(LegacyUpgrade, OnlyAgentsBelowFiveAreAskedAbout)
{
    TaskSocket registry;
    FakeAgent connected = agent();
    // Neither v5.0.0 nor a version without its "v" leads to a request. Only v4.14.2 does, so one
    // body arrives in three polls.
    setVersion("001", "v5.0.0");
    legacy_upgrade_poll_cycle();
    setVersion("001", "4.9.0");
    legacy_upgrade_poll_cycle();
    EXPECT_TRUE(registry.bodies().empty());
    setVersion("001", "v4.14.2");
    legacy_upgrade_poll_cycle();
    EXPECT_EQ(registry.bodies().size(), 1U);
}

TEST_F(LegacyUpgrade, OtherTaskTypesAndBadPayloadsAreDropped)
{
    TaskSocket registry;
    // The first task has a type that is not delivered, the second a payload that is a string
    // instead of an object. Both are dropped before the agent is contacted and are not kept for a
    // retry, since repeating them could not help.
    registry.tasks(R"({"tasks":[{"task_id":"t9","task_type":"restart","payload":{}},)"
                   R"({"task_id":"t8","task_type":"remote_upgrade","payload":"x"}]})");
    FakeAgent connected = agent();
    ::testing::internal::CaptureStderr();
    legacy_upgrade_poll_cycle();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("task type 'restart' not supported for legacy agents, not delivered (task 't9', agent "
                               "'001')"));
    EXPECT_THAT(log, HasSubstr("task 't8' for agent '001' has an invalid payload, not delivered"));
    EXPECT_TRUE(m_module.taken().empty());
    EXPECT_EQ(TEST_legacy_task_retry_count(), 0U);
}

TEST_F(LegacyUpgrade, PathsInTheNamesAreRefused)
{
    FakeAgent connected = agent();
    const std::string sha = sha1Of(m_package);
    // Names with a slash, the two dot names and the empty name, each tried as package and as
    // installer.
    for (const char* name : {"../client.keys", "a/b", ".", "..", "", "/etc/passwd"})
    {
        for (const bool asInstaller : {false, true})
        {
            // The other name stays valid, so the refusal can only be due to the one under test.
            const std::string file = asInstaller ? "agent-4.14.kpk" : name;
            const std::string installer = asInstaller ? name : "upgrade.sh";
            bool noResponse = false;
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(deliver(R"({"kpk_file":")" + file + R"(","kpk_sha1":")" + sha + R"(","installer":")"
                                  + installer + "\"}",
                              &noResponse),
                      2)
                << name;
            EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                        HasSubstr("agent '001': invalid or incomplete remote_upgrade payload, not delivered"));
        }
    }
    bool noResponse = false;
    // A payload without kpk_sha1 is refused as well.
    EXPECT_EQ(deliver(R"({"kpk_file":"agent-4.14.kpk","installer":"upgrade.sh"})", &noResponse), 2);
    EXPECT_TRUE(m_module.taken().empty()) << "nothing reaches the agent";
}

TEST_F(LegacyUpgrade, LinkedPackageIsNotFollowed)
{
    // The link points to the test's own key file; following it would send the keys to the agent.
    std::filesystem::create_symlink(std::filesystem::absolute("client.keys"), "var/upgrade/linked.kpk");
    FakeAgent connected = agent();
    bool noResponse = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(deliver(R"({"kpk_file":"linked.kpk","kpk_sha1":"x","installer":"upgrade.sh"})", &noResponse), 2);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("cannot open local KPK file 'var/upgrade/linked.kpk'"));
    // The local file is opened after the agent has opened its own, so two steps are seen. No write
    // follows, which shows that no byte of the link's target was sent.
    EXPECT_THAT(m_module.taken(), ElementsAre("com lock_restart -1", "open linked.kpk"));
}

TEST_F(LegacyUpgrade, Sha1MismatchIsRetriedAndGivenUp)
{
    m_module.wrongPackageSha1 = true;
    const std::string log = attemptAll();
    EXPECT_THAT(log, HasSubstr("sha1 mismatch after transfer (expected '" + sha1Of(m_package)
                               + "', got '0000'), aborting"));
    EXPECT_THAT(log, HasSubstr("task 't1' did not succeed after 5 attempt(s) of rejections, giving up"));
    const auto steps = m_module.taken();
    // Each of the five attempts starts over from lock_restart, and since the check fails each
    // time, the installer is never run.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "com lock_restart -1"), 5);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "upgrade agent-4.14.kpk upgrade.sh"), 0);
    EXPECT_TRUE(g_sleeps.empty()) << "no back-off after a mismatch";
}

TEST_F(LegacyUpgrade, NotReadyAgentGetsFiveAttemptsWithBackOffs)
{
    m_module.notReady = true;
    const std::string log = attemptAll();
    // Four back-offs lie between five attempts; none follows the last one.
    EXPECT_THAT(g_sleeps, ElementsAre(15U, 15U, 15U, 15U));
    const auto steps = m_module.taken();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "open agent-4.14.kpk"), 5);
    EXPECT_THAT(log, HasSubstr("'open' step failed, aborting push"));
    EXPECT_THAT(log, HasSubstr("did not succeed after 5 attempt(s) of rejections, giving up"));
}

TEST_F(LegacyUpgrade, UnansweredTaskWaitsInTheRetryList)
{
    TaskSocket registry;
    registry.tasks(R"({"tasks":[)" + task("t1", payload()) + "]}");
    // The fourth step, the second write, gets no reply.
    m_module.silentAfter = 3; // lock_restart, open and one write are answered
    FakeAgent connected = agent();
    legacy_upgrade_poll_cycle();
    ASSERT_EQ(TEST_legacy_task_retry_count(), 1U);
    EXPECT_EQ(TEST_legacy_task_retry_at(0)->task_id, "t1");
    // Silence ends the delivery after one attempt and puts the task on the list, unlike a
    // rejection, which is tried five times on the spot.
    EXPECT_EQ(TEST_legacy_task_retry_at(0)->attempts, 1);
    const auto first = m_module.taken();
    EXPECT_EQ(std::count(first.begin(), first.end(), "com lock_restart -1"), 1) << "an unanswered step ends the attempts";

    m_module.silentAfter = -1;
    // The registry has no task left to give, so this delivery comes from the retry list. The
    // registry is still asked, which makes two requests in all.
    legacy_upgrade_poll_cycle();
    EXPECT_EQ(TEST_legacy_task_retry_count(), 0U);
    const auto steps = m_module.taken();
    EXPECT_EQ(steps.back(), "upgrade agent-4.14.kpk upgrade.sh");
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "com lock_restart -1"), 2) << "retried from lock_restart";
    EXPECT_EQ(registry.bodies().size(), 2U);
}

TEST_F(LegacyUpgrade, RetryListAgesAndMakesRoom)
{
    cJSON* body = cJSON_Parse(payload().c_str());
    // One more than the list holds, added a second apart from 1000000 on, so task tN carries the
    // time 1000000 + N.
    for (int i = 0; i < 101; ++i)
    {
        cJSON* id = cJSON_CreateString(("t" + std::to_string(i)).c_str());
        legacy_task_retry_list_add("001", id, body);
        cJSON_Delete(id);
        ++g_now;
    }
    // t5 is already listed. It is not added again, although the agent differs; a new entry would
    // have pushed out t1 and become the last.
    cJSON* again = cJSON_CreateString("t5");
    legacy_task_retry_list_add("002", again, body);
    cJSON_Delete(again);
    cJSON_Delete(body);
    ASSERT_EQ(TEST_legacy_task_retry_count(), 100U);
    EXPECT_EQ(TEST_legacy_task_retry_at(0)->task_id, "t1") << "the earliest went";
    EXPECT_EQ(TEST_legacy_task_retry_at(99)->task_id, "t100");
    // No agent is connected: the entries only age.
    g_now += 3600 - 50;
    // The clock stands at 1000101 + 3550 = 1003651. t50 is 3601 s old and goes; t51 is exactly
    // 3600 s old and stays, which leaves t51 to t100.
    legacy_upgrade_poll_cycle();
    EXPECT_EQ(TEST_legacy_task_retry_count(), 50U);
    EXPECT_EQ(TEST_legacy_task_retry_at(0)->task_id, "t51");
}

TEST_F(LegacyUpgrade, CaFollowsTheTargetVersion)
{
    FakeAgent connected = agent();
    const struct
    {
        const char* version; // null: no member
        // A target version that reads as below 5, with or without "v", needs no CA. From 5 on it
        // is sent, and also when the version is missing, empty or not a number.
        bool sent;
    } cases[] = {{"4.14.0", false}, {"v4.9.1", false}, {"V4.2.0", false}, {"v5.0.0", true},
                 {"5.1.0", true},   {"", true},         {"latest", true},   {nullptr, true}};
    for (const auto& c : cases)
    {
        // No delivery is running between the cases, so the steps can be cleared without the lock.
        m_module.steps.clear();
        bool noResponse = false;
        const std::string members = c.version ? std::string(R"(,"kpk_version":")") + c.version + "\"" : "";
        EXPECT_EQ(deliver(payload(members), &noResponse), 0) << (c.version ? c.version : "none");
        const auto steps = m_module.taken();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "open root-ca.pem") == 1, c.sent)
            << (c.version ? c.version : "none");
    }
    m_module.steps.clear();
    // With delivery of the CA switched off it is left out even for a payload without a version,
    // and the upgrade still succeeds.
    portald_remote.ca_delivery = 0;
    bool noResponse = false;
    EXPECT_EQ(deliver(payload(), &noResponse), 0);
    const auto disabled = m_module.taken();
    EXPECT_EQ(std::count(disabled.begin(), disabled.end(), "open root-ca.pem"), 0);
    portald_remote.ca_delivery = 1;
    // A CA that does not match is withheld with a warning, and the upgrade goes on without it.
    g_caMatches = 0;
    m_module.steps.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(deliver(payload(), &noResponse), 0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("does not chain to the configured CA"));
    const auto unmatched = m_module.taken();
    EXPECT_EQ(std::count(unmatched.begin(), unmatched.end(), "open root-ca.pem"), 0);
}

TEST_F(LegacyUpgrade, FailedCaIsTruncatedAndTheInstallerStillRuns)
{
    m_module.wrongCaSha1 = true;
    // A second, separate failure: the result 2 below comes from the installer's exit status, not
    // from the CA.
    m_module.installerStatus = "1";
    FakeAgent connected = agent();
    bool noResponse = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(deliver(payload(), &noResponse), 2);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto steps = m_module.taken();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "open root-ca.pem"), 4) << "three pushes and the truncation";
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "sha1 root-ca.pem"), 3);
    // After the third mismatch the file is opened and closed without a write, so the agent keeps
    // an empty file instead of an unverified one.
    EXPECT_EQ(steps[steps.size() - 3], "open root-ca.pem");
    EXPECT_EQ(steps[steps.size() - 2], "close root-ca.pem");
    EXPECT_EQ(steps.back(), "upgrade agent-4.14.kpk upgrade.sh");
    EXPECT_TRUE(m_module.files["root-ca.pem"].empty());
    EXPECT_THAT(log, HasSubstr("could not deliver the manager CA for task 't1' after 3 attempt(s)"));
    EXPECT_THAT(log, HasSubstr("installer script failed (exit status: 1)"));
}

TEST_F(LegacyUpgrade, AcknowledgmentsAreAnsweredOnce)
{
    FakeAgent connected = agent();
    const char* ack = R"({"command":"upgrade_update_status","parameters":{"error":0,"message":"done"}})";
    // Four malformed texts: no JSON, another command, parameters that are no object, and
    // parameters without an error.
    EXPECT_FALSE(legacy_task_process_upgrade_ack("001", "not json"));
    EXPECT_FALSE(legacy_task_process_upgrade_ack("001", R"({"command":"other","parameters":{"error":0}})"));
    EXPECT_FALSE(legacy_task_process_upgrade_ack("001", R"({"command":"upgrade_update_status","parameters":1})"));
    EXPECT_FALSE(legacy_task_process_upgrade_ack("001", R"({"command":"upgrade_update_status","parameters":{}})"));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(legacy_task_process_upgrade_ack("001", ack));
    EXPECT_TRUE(legacy_task_process_upgrade_ack("001", ack)) << "well formed, but answered once only";
    // Error 3 is logged as a warning where error 0 is information. The line break inside the
    // message is written as a backslash and an n, so the agent's text stays on one log line.
    EXPECT_TRUE(legacy_task_process_upgrade_ack(
        "002", R"({"command":"upgrade_update_status","parameters":{"error":3,"message":"a\nb"}})"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("INFO: legacy_task_delivery: agent '001' reported upgrade result (error 0: done)"));
    EXPECT_THAT(log, HasSubstr("WARNING: legacy_task_delivery: agent '002' reported upgrade result (error 3: a\\nb)"));
    ::testing::internal::CaptureStderr();
    // Sends the replies that fall due within the next 60 s. 001 is connected and gets one for its
    // two acknowledgments; 002 is not connected, so its reply fails.
    legacy_task_ack_drain_until(g_now + 60);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("agent '002': failed to deliver 'clear_upgrade_result'"));
    EXPECT_THAT(m_module.taken(), ElementsAre("clear_upgrade_result"));
    // 001's reply went out: a later acknowledgment is answered again; 002 waits 300 s.
    EXPECT_TRUE(legacy_task_process_upgrade_ack("001", ack));
    EXPECT_TRUE(legacy_task_process_upgrade_ack(
        "002", R"({"command":"upgrade_update_status","parameters":{"error":3}})"));
    legacy_task_ack_drain_until(g_now + 60);
    // The second entry belongs to 001, the only agent connected to this module.
    EXPECT_THAT(m_module.taken(), ElementsAre("clear_upgrade_result", "clear_upgrade_result"));
}
} // namespace
