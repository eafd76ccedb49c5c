// Tests of the TLS file check: present files pass and mark the record, each missing
// file is named in its own message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <portald/tls_files.h>

#include "portaldFixture.hpp"

namespace
{
// Writes three small files into the test's directory, points the global portald_remote at them,
// and runs the check on that configuration. The passing case runs in this process, while the
// failing ones run in a child that must exit with code 1. The configured paths are heap copies
// that the fixture frees after each test.
class TlsFiles : public PortaldHome
{
protected:
    void SetUp() override
    {
        PortaldHome::SetUp();
        for (const char* name : {"portald.pem", "portald-key.pem", "root-ca.pem"})
        {
            // The content is no real certificate or key, so the passing test holds only while the
            // check looks at the files without parsing them.
            std::ofstream(m_dir / name) << "pem\n";
        }
        set(portald_remote.certificate, "portald.pem");
        set(portald_remote.key, "portald-key.pem");
        set(portald_remote.ca_certificate, "root-ca.pem");
    }
    void TearDown() override
    {
        // Goes over the fields' addresses so that each pointer can be nulled after its free;
        // otherwise the next set would free it again. The ca field may still be null here, which
        // free accepts.
        for (char** field : {&portald_remote.certificate, &portald_remote.key, &portald_remote.ca,
                             &portald_remote.ca_certificate})
        {
            free(*field);
            *field = nullptr;
        }
        PortaldHome::TearDown();
    }
    void set(char*& field, const std::string& name) const
    {
        // Frees the former value, so a field must hold null or malloc'd memory, not a literal.
        free(field);
        field = strdup((m_dir / name).c_str());
    }
};

TEST_F(TlsFiles, PresentFilesPassAndTheRecordIsMarkedChecked)
{
    portald_remote.verification_mode = 0; // no client CA needed, none configured
    w_portald_check_tls_files();
    EXPECT_TRUE(portald_module_record_checked);
    EXPECT_STREQ(portald_module_record.key, (m_dir / "portald-key.pem").c_str());
}

TEST_F(TlsFiles, EachMissingFileHasItsOwnMessage)
{
    struct Case
    {
        const char* name;
        const char* certificate;
        const char* key;
        int mode;
        // Null leaves portald_remote.ca as it is.
        const char* ca;
        const char* published;
        const char* message;
    };
    // Names starting with "none" or "no-" are never created by SetUp. The last row also names an
    // absent client CA, yet expects the message on the published one: with mode 0 the client CA
    // must not be asked for.
    const Case cases[] {
        {"both", "none.pem", "none-key.pem", -1, nullptr, "root-ca.pem", "the TLS certificate '.*none.pem' and private key"},
        {"certificate", "none.pem", "portald-key.pem", -1, nullptr, "root-ca.pem",
         "the TLS certificate '.*none.pem' is missing or unreadable"},
        {"key", "portald.pem", "none-key.pem", -1, nullptr, "root-ca.pem",
         "the TLS private key '.*none-key.pem' is missing or unreadable"},
        {"client CA when verifying", "portald.pem", "portald-key.pem", 2, "no-ca.pem", "root-ca.pem",
         "the CA certificate '.*no-ca.pem', which verifies agent client certificates"},
        {"published CA", "portald.pem", "portald-key.pem", 0, "no-ca.pem", "none-ca.pem",
         "the CA certificate '.*none-ca.pem' that portald publishes on /cacerts"},
    };
    for (const Case& test : cases)
    {
        set(portald_remote.certificate, test.certificate);
        set(portald_remote.key, test.key);
        set(portald_remote.ca_certificate, test.published);
        // A value set here stays for the rows after it, so the rows without a client CA come
        // first, while the field is still null.
        if (test.ca != nullptr)
        {
            set(portald_remote.ca, test.ca);
        }
        portald_remote.verification_mode = test.mode;
        // The check ends the process on failure, so it runs in a child and the loop goes on. The
        // message is a regular expression searched for in the child's stderr, where ".*" stands
        // for the directory before the file name.
        EXPECT_EXIT(w_portald_check_tls_files(), ::testing::ExitedWithCode(1),
                    std::string("Cannot start the HTTPS agent listener: ") + test.message)
            << test.name;
    }
}
} // namespace
