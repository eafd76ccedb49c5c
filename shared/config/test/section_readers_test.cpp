// Tests of the "auth" and "remote" readers on JSON sections: defaults, values, refusals,
// time suffixes, the legacy listener, HTTPS values and warnings.
#include <gtest/gtest.h>

#include <cJSON.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include <config/enrolld_config.h>
#include <config/remote_config.h>

namespace
{
struct Json
{
    cJSON* tree;
    explicit Json(const char* text) : tree(cJSON_Parse(text)) { EXPECT_NE(tree, nullptr) << text; }
    ~Json() { cJSON_Delete(tree); }
};

struct Enrolld
{
    enrolld_config_t c {};
    ~Enrolld()
    {
        free(c.ciphers);
        free(c.ssl_agent_ca);
        free(c.ssl_manager_cert);
        free(c.ssl_manager_key);
    }
};

struct Remote
{
    remote_config_t c {};
    Remote()
    {
        c.verification_mode = -1;
        c.queue_size = 131072;
        c.rids_closing_time = 300;
        c.connection_overtake_time = 60;
        c.enroll_rate_limit = -1;
        c.cacerts_rate_limit = -1;
        c.agents_disconnection_time = 900;
    }
    ~Remote()
    {
        for (char* s : {c.local_ip, c.bind_addr, c.global_prefix, c.certificate, c.key, c.ca, c.ca_certificate,
                        c.ciphers, c.groups})
        {
            free(s);
        }
    }
};

// Runs the reader on the text and returns what it logged.
template<typename Record, typename Reader>
std::string read(const char* text, Record& record, int expected, Reader reader)
{
    Json section(text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader(section.tree, &record.c), expected) << text;
    return testing::internal::GetCapturedStderr();
}
} // namespace

TEST(EnrolldReader, DefaultsForANullSection)
{
    Enrolld e;
    e.c.ssl_agent_ca = strdup("kept");
    ASSERT_EQ(Read_Enrolld_JSON(nullptr, &e.c), 0);
    EXPECT_EQ(e.c.port, 1515);
    EXPECT_EQ(e.c.use_password, 1);
    EXPECT_EQ(e.c.remote_enrollment, 1);
    EXPECT_EQ(e.c.legacy_enrollment, 1);
    EXPECT_EQ(e.c.use_source_ip, 0);
    EXPECT_EQ(e.c.force.enabled, 1);
    EXPECT_EQ(e.c.force.disconnected_time, 3600);
    EXPECT_EQ(e.c.force.after_registration_time, 3600);
    EXPECT_STREQ(e.c.ciphers, "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256");
    EXPECT_STREQ(e.c.ssl_manager_cert, KELTO_CONFIG_DIR "/certs/portald.pem");
    EXPECT_STREQ(e.c.ssl_manager_key, KELTO_CONFIG_DIR "/certs/portald-key.pem");
    EXPECT_STREQ(e.c.ssl_agent_ca, "kept");
    EXPECT_EQ(Read_Enrolld_JSON(nullptr, nullptr), -1);
}

TEST(EnrolldReader, ValuesAndRefusals)
{
    const struct
    {
        const char* auth;
        int result;
        const char* message;
    } cases[] = {
        {"{\"port\":1516,\"disabled\":true,\"use_password\":false,\"purge\":true}", 0, nullptr},
        {"{\"port\":0}", -1, "(1235): Invalid value for element 'port': 0."},
        {"{\"port\":65537}", -1, "(1235): Invalid value for element 'port': 65537."},
        {"{\"port\":-1515}", -1, "(1235): Invalid value for element 'port': -1515."},
        {"{\"port\":\"1515\"}", 0, nullptr},
        {"{\"ciphers\":\"TLS_AES_128_GCM_SHA256::TLS_AES_128_CCM_8_SHA256\"}", 0, nullptr},
        {"{\"ciphers\":\"tls_aes_128_gcm_sha256\"}", -1,
         "Invalid TLS 1.3 cipher suite 'tls_aes_128_gcm_sha256' in 'ciphers' option"},
        {"{\"ciphers\":\"ECDHE-RSA-AES256-GCM-SHA384\"}", -1, "Invalid TLS 1.3 cipher suite 'ECDHE-RSA-AES256-GCM"},
        {"{\"ciphers\":\"::\"}", -1, "Invalid TLS 1.3 cipher suite list: '::'"},
        {"{\"force\":{\"disconnected_time\":{\"enabled\":false,\"value\":\"2h\"},\"after_registration_time\":\"1d\"}}",
         0, nullptr},
        {"{\"force\":{\"disconnected_time\":{\"value\":-1}}}", -1, "Invalid interval for 'value' option"},
        {"{\"force\":{\"after_registration_time\":\"soon\"}}", -1, "Invalid interval for 'after_registration_time'"},
    };
    for (const auto& c : cases)
    {
        Enrolld e;
        const std::string log = read(c.auth, e, c.result, Read_Enrolld_JSON);
        if (c.message)
        {
            EXPECT_NE(log.find(c.message), std::string::npos) << c.auth << "\n" << log;
        }
    }

    Enrolld e;
    read("{\"port\":1516,\"disabled\":true,\"use_password\":false,\"ipv6\":true,\"ssl_manager_cert\":\"\","
         "\"ssl_agent_ca\":\"/ca.pem\",\"agents\":{\"allow_higher_versions\":true},"
         "\"force\":{\"enabled\":false,\"disconnected_time\":{\"enabled\":false,\"value\":\"2h\"}}}",
         e, 0, Read_Enrolld_JSON);
    EXPECT_EQ(e.c.port, 1516);
    EXPECT_EQ(e.c.disabled, 1);
    EXPECT_EQ(e.c.use_password, 0);
    EXPECT_EQ(e.c.ipv6, 1);
    EXPECT_EQ(e.c.ssl_manager_cert, nullptr);
    EXPECT_STREQ(e.c.ssl_agent_ca, "/ca.pem");
    EXPECT_EQ(e.c.allow_higher_versions, 1);
    EXPECT_EQ(e.c.force.enabled, 0);
    EXPECT_EQ(e.c.force.disconnected_time_enabled, 0);
    EXPECT_EQ(e.c.force.disconnected_time, 7200);
    EXPECT_EQ(e.c.force.key_mismatch, 1);
}

TEST(EnrolldReader, LegacyEnrollmentFollowsTheLegacyListener)
{
    const struct
    {
        const char* auth;
        const char* remote;
        int legacy;
    } cases[] = {
        {"{}", "{\"legacy\":{\"enabled\":false}}", 0},
        {"{}", "{\"legacy\":{\"enabled\":true}}", 1},
        {"{}", "{}", 0},
        {"{\"legacy_enrollment\":true}", "{\"legacy\":{\"enabled\":false}}", 1},
    };
    for (const auto& c : cases)
    {
        Enrolld e;
        Json auth(c.auth);
        Json remote(c.remote);
        ASSERT_EQ(Read_Enrolld_JSON(auth.tree, &e.c), 0);
        w_enrolld_json_legacy_enabled(&e.c, auth.tree, remote.tree);
        EXPECT_EQ(e.c.legacy_enrollment, c.legacy) << c.auth << " " << c.remote;
    }
    Enrolld e;
    e.c.legacy_enrollment = 1;
    w_enrolld_json_legacy_enabled(&e.c, nullptr, nullptr);
    EXPECT_EQ(e.c.legacy_enrollment, 0);
    w_enrolld_json_legacy_enabled(nullptr, nullptr, nullptr);
}

TEST(EnrolldReader, TimeSuffixes)
{
    const struct
    {
        const char* text;
        int result;
        int64_t seconds;
    } cases[] = {
        {"90", 0, 90}, {"2h", 0, 7200}, {"0x10m", 0, 960}, {"010", 0, 8}, {"0", 0, 0}, {"5s", 0, 5},
        {"", -1, 0}, {"5w", -1, 0}, {"-1", -1, 0}, {"106751991167300d", 0, 106751991167300LL * 86400},
        {"106751991167301d", -1, 0}, {"d", -1, 0},
    };
    for (const auto& c : cases)
    {
        int64_t seconds = 0;
        EXPECT_EQ(w_parse_time_suffix(c.text, &seconds), c.result) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

TEST(RemoteReader, LegacyListener)
{
    {
        Remote r;
        read("{}", r, 0, Read_Remote_JSON);
        EXPECT_EQ(r.c.legacy_enabled, 0);
        EXPECT_EQ(r.c.protocol, 0);
        EXPECT_EQ(r.c.port, 0);
        EXPECT_EQ(r.c.ca_delivery, 1);
        EXPECT_EQ(r.c.local_ip, nullptr);
    }
    {
        Remote r;
        read("{\"legacy\":{}}", r, 0, Read_Remote_JSON);
        EXPECT_EQ(r.c.legacy_enabled, 1);
        EXPECT_EQ(r.c.port, 1514);
        EXPECT_EQ(r.c.protocol, REMOTE_TCP);
        EXPECT_STREQ(r.c.local_ip, "0.0.0.0");
        EXPECT_EQ(r.c.rids_closing_time, 300);
    }
    {
        Remote r;
        read("{\"legacy\":{\"ipv6\":true}}", r, 0, Read_Remote_JSON);
        EXPECT_EQ(r.c.local_ip, nullptr);
    }
    {
        Remote r;
        read("{\"legacy\":{\"local_ip\":\"::1\",\"port\":1600,\"queue_size\":10,\"rids_closing_time\":\"5m\","
             "\"connection_overtake_time\":120}}",
             r, 0, Read_Remote_JSON);
        EXPECT_STREQ(r.c.local_ip, "0000:0000:0000:0000:0000:0000:0000:0001");
        EXPECT_EQ(r.c.port, 1600);
        EXPECT_EQ(r.c.queue_size, 10);
        EXPECT_EQ(r.c.rids_closing_time, 300);
        EXPECT_EQ(r.c.connection_overtake_time, 120);
    }
    {
        // A valid address longer than its expanded form (a dotted quad and a zone): kept whole.
        Remote r;
        read("{\"legacy\":{\"local_ip\":\"1111:2222:3333:4444:5555:6666:255.255.255.255%abcdefghijklmno\"}}", r,
             0, Read_Remote_JSON);
        EXPECT_STREQ(r.c.local_ip, "1111:2222:3333:4444:5555:6666:255.255.255.255%abcdefghijklmno");
    }
    {
        Remote r;
        const std::string log = read("{\"legacy\":{\"protocol\":[\"udp\",\"sctp\",7]}}", r, 0, Read_Remote_JSON);
        EXPECT_EQ(r.c.protocol, REMOTE_UDP);
        EXPECT_NE(log.find("(9001): Ignored invalid value 'sctp' for 'protocol'."), std::string::npos) << log;
        EXPECT_EQ(log.find("(9000)"), std::string::npos) << log;
    }
    {
        Remote r;
        const std::string log = read("{\"legacy\":{\"protocol\":[\"sctp\"]}}", r, 0, Read_Remote_JSON);
        EXPECT_EQ(r.c.protocol, REMOTE_TCP);
        EXPECT_NE(log.find("(9000): Error getting protocol. Default value (TCP) will be used."), std::string::npos);
    }
    {
        Remote r;
        const std::string log =
            read("{\"legacy\":{\"rids_closing_time\":0,\"connection_overtake_time\":-4}}", r, 0, Read_Remote_JSON);
        EXPECT_EQ(r.c.rids_closing_time, 300);
        EXPECT_EQ(r.c.connection_overtake_time, 60);
        EXPECT_NE(log.find("(9004): Invalid value '0' in 'rids_closing_time' option."), std::string::npos) << log;
        EXPECT_NE(log.find("'connection_overtake_time':'-4'. Setting to default value: '60'."), std::string::npos);
    }
}

TEST(RemoteReader, Refusals)
{
    const std::string long_value(256, 'a');
    const std::string long_ciphers = "{\"https\":{\"ciphers\":\"" + long_value + "\"}}";
    const struct
    {
        std::string remote;
        const char* message;
    } cases[] = {
        {"{\"legacy\":{\"port\":65536}}", "(1205): Invalid port number: '65536'."},
        {"{\"legacy\":{\"port\":0}}", "(1205): Invalid port number: '0'."},
        {"{\"https\":{\"port\":70000}}", "(1205): Invalid port number: '70000'."},
        {"{\"legacy\":{\"local_ip\":\"10.0.0.0/8\"}}", "(1237): Invalid ip address: '10.0.0.0/8'."},
        {"{\"legacy\":{\"local_ip\":\"any\"}}", "(1237): Invalid ip address: 'any'."},
        {"{\"legacy\":{\"local_ip\":\"10.0.0.1\\n\"}}", "(1237): Invalid ip address: '10.0.0.1"},
        {"{\"https\":{\"bind_addr\":\"10.0.0.1\\n\"}}", "(1237): Invalid ip address: '10.0.0.1"},
        {"{\"legacy\":{\"queue_size\":0}}", "Invalid value for option 'queue_size'"},
        {"{\"https\":{\"bind_addr\":\"localhost\"}}", "(1237): Invalid ip address: 'localhost'."},
        {"{\"https\":{\"global_prefix\":\"api\"}}", "'api' must start with '/'."},
        {"{\"https\":{\"global_prefix\":\"/a//b\"}}", "contains an empty path segment ('//')."},
        {"{\"https\":{\"global_prefix\":\"/a/./b\"}}", "contains a '.' or '..' path segment."},
        {"{\"https\":{\"global_prefix\":\"/a/..\"}}", "contains a '.' or '..' path segment."},
        {"{\"https\":{\"global_prefix\":\"/a b\"}}", "Invalid character ' ' in the 'remote.https.global_prefix'"},
        {"{\"https\":{\"ciphers\":\"TLS_AES_128_GCM_SHA256:\"}}", "has an empty cipher suite name."},
        {"{\"https\":{\"ciphers\":\"TLS_AES_128_GCM\"}}", "Invalid TLS 1.3 cipher suite 'TLS_AES_128_GCM' in the"},
        {long_ciphers, "Value for 'remote.https.ciphers' exceeds the maximum length of 255 characters."},
        {"{\"https\":{\"verification_mode\":\"strict\"}}",
         "(1235): Invalid value for element 'verification_mode': \"strict\"."},
        {"{\"https\":{\"max_body_size\":\"0\"}}", "(1235): Invalid value for element 'max_body_size'"},
        {"{\"https\":{\"enroll_rate_limit\":100001}}", "(1235): Invalid value for element 'enroll_rate_limit'"},
        {"{\"https\":{\"cacerts_rate_limit\":\"5\"}}", "(1235): Invalid value for element 'cacerts_rate_limit'"},
    };
    for (const auto& c : cases)
    {
        Remote r;
        const std::string log = read(c.remote.c_str(), r, -1, Read_Remote_JSON);
        EXPECT_NE(log.find(c.message), std::string::npos) << c.remote << "\n" << log;
    }
}

TEST(RemoteReader, HttpsValuesAndWarnings)
{
    {
        Remote r;
        const std::string log =
            read("{\"https\":{\"port\":27000,\"bind_addr\":\"::\",\"global_prefix\":\"/api/agents/\","
                 "\"ca\":\"/ca.pem\",\"ciphers\":\"TLS_AES_128_GCM_SHA256\",\"groups\":\"X25519\","
                 "\"max_body_size\":\"1M\",\"dual_stack\":true,\"enroll_rate_limit\":100000},"
                 "\"agents\":{\"allow_higher_versions\":true}}",
                 r, 0, Read_Remote_JSON);
        EXPECT_EQ(r.c.https_port, 27000);
        EXPECT_STREQ(r.c.bind_addr, "::");
        EXPECT_STREQ(r.c.global_prefix, "/api/agents/");
        EXPECT_EQ(r.c.verification_mode, 1);
        EXPECT_EQ(r.c.max_body_size, 1048576);
        EXPECT_EQ(r.c.dual_stack, 1);
        EXPECT_EQ(r.c.enroll_rate_limit, 100000);
        EXPECT_EQ(r.c.cacerts_rate_limit, -1);
        EXPECT_EQ(r.c.allow_higher_versions, 1);
        EXPECT_NE(log.find("defaulting 'verification_mode' to 'certificate'."), std::string::npos) << log;
        EXPECT_NE(log.find("remote upgrades to v5.0.0 or newer will be rejected"), std::string::npos) << log;
        EXPECT_EQ(log.find("dual_stack"), std::string::npos) << log;
    }
    {
        Remote r;
        const std::string log = read("{\"https\":{\"ca\":\"/ca.pem\",\"verification_mode\":\"NONE\","
                                     "\"global_prefix\":\"/\",\"dual_stack\":true,\"bind_addr\":\"10.0.0.1\"}}",
                                     r, 0, Read_Remote_JSON);
        EXPECT_EQ(r.c.verification_mode, 0);
        EXPECT_EQ(log.find("verification_mode"), std::string::npos) << log;
        EXPECT_NE(log.find("The 'remote.https.dual_stack' option only applies to an IPv6 'bind_addr'; ignoring it."),
                  std::string::npos)
            << log;
        EXPECT_EQ(r.c.dual_stack, 1);
    }
    EXPECT_EQ(Read_Remote_JSON(nullptr, nullptr), -1);
}
