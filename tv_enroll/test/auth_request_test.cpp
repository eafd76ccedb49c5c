// Tests of the legacy enrollment request line: agent parts, the password, refusals,
// field order, versions, group checks, the throttled rejection log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <shared/debug_op.h>
#include <tv_enroll/admission/auth_request.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/basics/limits.h>

#include "enroll_home.h"

namespace
{
// One parsed request copied into owned strings, so the C buffers can be freed before a test looks
// at the result. An output left null reads as "", the same as an empty one.
struct Outcome
{
    int rc;
    std::string response;
    std::string ip;
    std::string name;
    std::string groups;
    std::string keyHash;
};

// Runs the parser on one request line at a time, with two groups, default and web, standing as
// folders under a private shared directory. The configuration and the shared directory are
// process-wide, so both are set before a test and put back after it.
class AuthRequestTest : public EnrollHomeTest
{
protected:
    void SetUp() override
    {
        // The base goes first: the folders below are made under the m_dir it prepares.
        EnrollHomeTest::SetUp();
        // A setting a test turns on, such as use_source_ip, would otherwise carry over into the
        // next one.
        enrolld_cfg = {};
        std::filesystem::create_directories(m_dir / "shared/default");
        std::filesystem::create_directories(m_dir / "shared/web");
        TEST_enrolld_set_shared_dir((m_dir / "shared").c_str());
    }

    void TearDown() override
    {
        TEST_enrolld_set_shared_dir(nullptr);
        enrolld_cfg = {};
        EnrollHomeTest::TearDown();
    }

    static Outcome parse(const std::string& request, const char* password = nullptr, const char* peer = "10.1.1.1")
    {
        // Starts empty, so a call that writes no answer reads as "".
        char response[ENROLLD_RESPONSE_SIZE] = "";
        char ip[IPSIZE + 1];
        snprintf(ip, sizeof(ip), "%s", peer);
        char* name = nullptr;
        char* groups = nullptr;
        char* keyHash = nullptr;
        Outcome out;
        out.rc = w_auth_parse_data(request.c_str(), response, password, ip, &name, &groups, &keyHash);
        out.response = response;
        out.ip = ip;
        out.name = name ? name : "";
        out.groups = groups ? groups : "";
        out.keyHash = keyHash ? keyHash : "";
        // The three outputs belong to the caller once the parser returns, on refusals too. Freeing
        // one that stayed null does nothing.
        free(name);
        free(groups);
        free(keyHash);
        return out;
    }
};
} // namespace

TEST_F(AuthRequestTest, AgentPartAloneRegistersAny)
{
    const Outcome out = parse("TOVEK A:'web-01'");
    EXPECT_EQ(out.rc, 0);
    EXPECT_EQ(out.name, "web-01");
    EXPECT_EQ(out.ip, "any");
    EXPECT_EQ(out.groups, "");

    // With this setting on, a request that names no address registers the peer's instead of "any".
    enrolld_cfg.use_source_ip = 1;
    EXPECT_EQ(parse("TOVEK A:'web-01'").ip, "10.1.1.1");
}

TEST_F(AuthRequestTest, PasswordMustMatchExactly)
{
    const char* password = "0123456789abcdef";
    EXPECT_EQ(parse("TOVEK PASS: 0123456789abcdef TOVEK A:'web'", password).rc, 0);
    // One character short, one too many, the right password with no agent part after it, one
    // letter in the other case, a short prefix, an empty password and none at all. The answer is
    // the same for each, so it does not tell which of these was wrong.
    for (const char* wrong : {"TOVEK PASS: 0123456789abcde TOVEK A:'web'",
                                     "TOVEK PASS: 0123456789abcdefg TOVEK A:'web'", "TOVEK PASS: 0123456789abcdef",
                                     "TOVEK PASS: 0123456789abcdeF TOVEK A:'web'", "TOVEK PASS: 0123",
                                     "TOVEK PASS: ", "TOVEK A:'web'"})
    {
        const Outcome out = parse(wrong, password);
        EXPECT_EQ(out.rc, -1) << wrong;
        EXPECT_EQ(out.response, "ERROR: Invalid password") << wrong;
    }
    // A password part sent while none is configured is not an agent part.
    EXPECT_EQ(parse("TOVEK PASS: 0123456789abcdef TOVEK A:'web'").response, "ERROR: Invalid request for new agent");
}

TEST_F(AuthRequestTest, RefusalTable)
{
    struct Case
    {
        std::string request;
        const char* response;
    };
    // Name, IP and group refusals repeat the refused value as it came, line breaks included. Two
    // rows get "Unterminated" although their closing quote is there: an address followed by a
    // space, and a key of 41 characters, where FieldsInAnyOrderAndRepeatsIgnored passes one of 40.
    const Case cases[] = {
        {"hello", "ERROR: Invalid request for new agent"},
        {"TOVEK A:'web", "ERROR: Invalid request for new agent"},
        {"TOVEK A:'w'", "ERROR: Invalid agent name: w"},
        {"TOVEK A:'.web'", "ERROR: Invalid agent name: .web"},
        {"TOVEK A:'..'", "ERROR: Invalid agent name: .."},
        {"TOVEK A:'.'", "ERROR: Invalid agent name: ."},
        {"TOVEK A:'a/b'", "ERROR: Invalid agent name: a/b"},
        {"TOVEK A:'web' V:'v4.1.0", "ERROR: Unterminated version field"},
        {"TOVEK A:'web' V:'v'", "ERROR: Invalid version"},
        {"TOVEK A:'web' V:'1..2'", "ERROR: Invalid version"},
        {"TOVEK A:'web' V:'1.2.3.4.5'", "ERROR: Invalid version"},
        {"TOVEK A:'web' V:'1.2.3-'", "ERROR: Invalid version"},
        {"TOVEK A:'web' V:'" + std::string(65, '1') + "'", "ERROR: Invalid version"},
        {"TOVEK A:'web' V:'v5.1.0'", "ERROR: Agent version must be lower or equal to manager version"},
        {"TOVEK A:'web' V:'v6.0.0'", "ERROR: Agent version must be lower or equal to manager version"},
        {"TOVEK A:'web' G:'default", "ERROR: Unterminated group field"},
        {"TOVEK A:'web' IP:'10.0.0.1", "ERROR: Unterminated IP field"},
        {"TOVEK A:'web' IP:'10.0.0.1 '", "ERROR: Unterminated IP field"},
        {"TOVEK A:'web' IP:'10.0.0.300'", "ERROR: Invalid IP: 10.0.0.300"},
        {"TOVEK A:'web' IP:'!10.0.0.1'", "ERROR: Invalid IP: !10.0.0.1"},
        {"TOVEK A:'web' IP:'10.0.0.9\n'", "ERROR: Invalid IP: 10.0.0.9\n"},
        {"TOVEK A:'web' IP:'10.0.0.9\r'", "ERROR: Invalid IP: 10.0.0.9\r"},
        {"TOVEK A:'web' K:'" + std::string(41, 'a') + "'", "ERROR: Unterminated key field"},
    };
    for (const auto& c : cases)
    {
        const Outcome out = parse(c.request);
        EXPECT_EQ(out.rc, -1) << c.request;
        EXPECT_EQ(out.response, c.response) << c.request;
    }
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // alone. An empty name between commas is refused in a request, while w_auth_validate_groups by
    // itself accepts "default,,web".
    EXPECT_EQ(parse("TOVEK A:'web' G:'a,,b'").response.rfind("ERROR: Invalid group name: ", 0), 0u);
}

TEST_F(AuthRequestTest, FieldsInAnyOrderAndRepeatsIgnored)
{
    const std::string hash(40, 'f');
    // The second V would be refused as a version if it were read, so success shows that only the
    // first one counts. The repeated group is dropped and the first places are kept:
    // "web,default,web" becomes "web,default".
    const Outcome out = parse("TOVEK A:'web' K:'" + hash + "' V:'v4.2' G:'web,default,web' IP:'10.2.0.0/16' V:'junk'");
    EXPECT_EQ(out.rc, 0) << out.response;
    EXPECT_EQ(out.keyHash, hash);
    EXPECT_EQ(out.groups, "web,default");
    EXPECT_EQ(out.ip, "10.2.0.0/16");
    EXPECT_EQ(parse("TOVEK A:'web' IP:'10.2.3.4/32'").ip, "10.2.3.4");
    EXPECT_EQ(parse("TOVEK A:'web' IP:'10.2.3.4/255.255.0.0'").ip, "10.2.3.4/16");
    EXPECT_EQ(parse("TOVEK A:'web' IP:'src'").ip, "10.1.1.1");
    EXPECT_EQ(parse("TOVEK A:'web' K:''").rc, 0);
}

TEST_F(AuthRequestTest, VersionTable)
{
    // One to four numbers, an optional v in either case, and an optional suffix after - or +.
    // v5.0.9 passes here, while RefusalTable has v5.1.0 refused as above the manager.
    for (const char* good : {"4", "v4.9", "V1.2.3.4", "4.1.0-rc.1", "4.1.0+build-7", "v5.0.9"})
    {
        EXPECT_EQ(parse(std::string("TOVEK A:'web' V:'") + good + "'").rc, 0) << good;
    }
    enrolld_cfg.allow_higher_versions = 1;
    EXPECT_EQ(parse("TOVEK A:'web' V:'v5.1.0'").rc, 0);
}

TEST_F(AuthRequestTest, GroupCheck)
{
    char response[ENROLLD_RESPONSE_SIZE] = "";
    EXPECT_EQ(w_auth_validate_groups("default,,web", response), 0);
    EXPECT_EQ(w_auth_validate_groups("missing", response), -1);
    EXPECT_STREQ(response, "ERROR: Invalid group: missing");
    EXPECT_EQ(w_auth_validate_groups("bad/name", response), -1);
    EXPECT_STREQ(response, "ERROR: Invalid group name: bad/name");
    EXPECT_EQ(w_auth_validate_groups("..", response), -1);
    EXPECT_STREQ(response, "ERROR: Invalid group name: ..");

    // The limit is inclusive. Cutting the list at its last comma leaves 128 names, which pass, and
    // the full 129 are refused. Each folder is made first, so a missing group cannot be the cause.
    std::string list;
    for (int i = 0; i < 129; ++i)
    {
        std::filesystem::create_directories(m_dir / "shared" / ("g" + std::to_string(i)));
        list += (i ? "," : "") + ("g" + std::to_string(i));
    }
    EXPECT_EQ(w_auth_validate_groups(list.substr(0, list.rfind(',')).c_str(), response), 0);
    EXPECT_EQ(w_auth_validate_groups(list.c_str(), response), -1);
    EXPECT_STREQ(response, "ERROR: Maximum multigroup reached: Limit is 128");
    // A check made after the cleanup still works, and the response may be null when only the
    // result matters.
    w_auth_validate_groups_cleanup();
    EXPECT_EQ(w_auth_validate_groups("default", nullptr), 0);
}

TEST_F(AuthRequestTest, GroupNameTable)
{
    // One answer per name of the shared table of group names (1: accepted).
    const std::string names[] = {"",    ".",   "..",  "a",   std::string(255, 'a'), std::string(256, 'a'),
                                 "a\\b", "a:b", "a;b", "a=b", "a+b",  "a!b",  "a@b", "a(b)", "a,b", "a b", "a/b",
                                 "\xC3\xA9", "\x7f"};
    // Every name a directory can have exists, so only the name rule refuses.
    for (const auto& name : names)
    {
        // Leaves out what cannot be a single folder name: the empty name, the two dot names, 256
        // bytes, and a slash. The comma is left out because it separates groups.
        if (!name.empty() && name != "." && name != ".." && name.size() < 256 && name.find_first_of(",/") == std::string::npos)
        {
            std::filesystem::create_directories(m_dir / "shared" / name);
        }
    }
    // "a,b" is read as the two groups a and b. The loop above made a, so b is needed for that
    // entry to be accepted.
    std::filesystem::create_directories(m_dir / "shared" / "b");
    std::string answers;
    for (const auto& name : names)
    {
        answers += w_auth_validate_groups(name.c_str(), nullptr) == 0 ? '1' : '0';
    }
    // One digit per name, in the order of the table. The ones are the empty name, "a", 255
    // letters, the name with a backslash and "a,b"; a new name in the table needs its digit at the
    // same place.
    EXPECT_EQ(answers, "1001101000000010000");
}

TEST_F(AuthRequestTest, RejectionLogThrottlesPerFormat)
{
    // The held-back lines are written at debug level and would not reach the log without this.
    log_increase_debug();
    const char* format = "Refused %s";
    // The last argument is the time in seconds. The line at 1000 is written at INFO; those at 1010
    // and 1089 fall to DEBUG and are counted. At 1100 the next one is written with the 2 held back
    // and the 100 s since 1000. The false at 1010 marks the warning, which lifts that summary
    // above the INFO its own true would give.
    w_auth_client_rejection_log(format, true, "Refused one.", 1000);
    w_auth_client_rejection_log(format, false, "Refused two.", 1010);
    w_auth_client_rejection_log(format, true, "Refused three.", 1089);
    w_auth_client_rejection_log(format, true, "Refused four.", 1100);
    const std::string log = logText();
    EXPECT_NE(log.find("INFO: Refused one."), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG: Refused two."), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG: Refused three."), std::string::npos) << log;
    // The held-back warning makes the summary a warning.
    EXPECT_NE(log.find("WARNING: Refused four (and 2 more like it in the last 100 s)"), std::string::npos) << log;
}
