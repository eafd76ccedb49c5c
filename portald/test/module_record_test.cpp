// Tests of the module record built from internal options: the HTTPS and control parts,
// and a text too long for its field stopping the start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <portald/config.h>
#include <portald/module_record.h>

#include "portaldFixture.hpp"

using ::testing::HasSubstr;

namespace
{
// Fills a module configuration record from the internal options and the global portald_remote,
// then checks the fields or the refusal. The options below set the decoded body limit under the
// body limit on purpose, so that the correction is exercised. Tests place strdup copies in
// portald_remote, and TearDown frees and clears them, so no test inherits a freed pointer; freeing
// one that was never set is harmless.
class ModuleRecord : public PortaldHome
{
protected:
    std::string options() const override
    {
        return "portald.auth_max_body_size=2097152\nportald.auth_max_decoded_body_size=1048576\n"
               "portald.http_io_threads=3\n";
    }
    void TearDown() override
    {
        free(portald_remote.ciphers);
        free(portald_remote.certificate);
        portald_remote.ciphers = nullptr;
        portald_remote.certificate = nullptr;
        PortaldHome::TearDown();
    }
};

TEST_F(ModuleRecord, FillsTheHttpsAndControlParts)
{
    portald_remote.https_port = 27000;
    portald_remote.certificate = strdup("/etc/kelto-manager/certs/portald.pem");
    portald_remote.verification_mode = 1;
    portald_module_config_t record;
    ::testing::internal::CaptureStderr();
    // The record starts uninitialised, so its fields are read only once this call has succeeded.
    ASSERT_EQ(portald_module_https_config(&record), 0);
    portald_module_control_config(&record);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("'portald.auth_max_decoded_body_size' (1048576) is below 'portald.auth_max_body_size' "
                          "(2097152); using 2097152."));
    EXPECT_EQ(record.https_port, 27000);
    EXPECT_STREQ(record.certificate, "/etc/kelto-manager/certs/portald.pem");
    EXPECT_EQ(record.http_io_threads, 3);
    EXPECT_EQ(record.auth_max_decoded_body_size, 2097152);
    EXPECT_EQ(record.verification_mode, 1);
    EXPECT_EQ(record.max_handshakes_per_source_set, 1);
    EXPECT_STREQ(record.manager_version, "v5.0.0");
    EXPECT_EQ(record.control_kdb_roundtrip_deadline, 5000);
    // rfind with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(std::string(record.agent_limits).rfind("{\"fim\":{\"file\":", 0), 0u) << record.agent_limits;
    EXPECT_THAT(record.agent_limits, HasSubstr("\"sca\":{\"checks\":"));
}

// The loop grows the list from 22 characters in steps of 23 until it reaches 256: ten steps give
// 252, the eleventh 275. The message check ties the -1 to the cipher list and not to some other
// setting.
TEST_F(ModuleRecord, ATextLongerThanItsFieldStopsTheStart)
{
    std::string ciphers = "TLS_AES_128_GCM_SHA256";
    while (ciphers.size() < 256)
    {
        ciphers += ":TLS_AES_256_GCM_SHA384";
    }
    portald_remote.ciphers = strdup(ciphers.c_str());
    portald_module_config_t record;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(portald_module_https_config(&record), -1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("The value of 'remote.https.ciphers' is"));
}
} // namespace
