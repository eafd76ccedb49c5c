// Tests of the module library's exports before any start and their validation buffer.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <portald/module/portald_module.h>

// Calls the exported C functions in a process that never starts the module, and pins what they
// return then: -1 when there is no leaf to compare, 0 when there is no signer to copy. The filled
// buffers show which bytes a call wrote.
TEST(ModuleExports, BeforeAnyStart)
{
    EXPECT_EQ(portald_module_init_tls_library(), 0);
    EXPECT_EQ(portald_module_tls_ca_matches_leaf(), -1);
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(portald_module_tls_leaf_signer_pem(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(8, 'x'));
    portald_module_stop(); // nothing started: returns quietly
    portald_module_stop();
}

TEST(ModuleExports, ValidationReportsIntoTheBuffer)
{
    // An all-zero record names no certificate.
    char error[1024] = "";
    EXPECT_EQ(portald_module_validate_tls(nullptr, error, sizeof(error)), -1);
    const std::string full = error;
    EXPECT_FALSE(full.empty());
    // Five bytes hold four characters and the terminator. The fill of x would expose a missing
    // terminator, since the string would then run on.
    char small[5];
    std::memset(small, 'x', sizeof(small));
    EXPECT_EQ(portald_module_validate_tls(nullptr, small, sizeof(small)), -1);
    EXPECT_EQ(std::string(small), full.substr(0, 4));
    EXPECT_EQ(portald_module_validate_tls(nullptr, nullptr, 0), -1);
    char untouched[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(portald_module_validate_tls(nullptr, untouched, 0), -1);
    EXPECT_EQ(untouched[0], 'a');
}
