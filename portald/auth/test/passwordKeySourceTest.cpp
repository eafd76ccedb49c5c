// Tests of PasswordKeySource on a password file: first-line rules, replacements followed,
// when workers and other nodes warn of a missing password.
#include <string>

#include <gtest/gtest.h>

#include <agent_constants/agent_constants.h>
#include <externalTools.hpp>
#include <portald/auth/passwordKeySource.hpp>

#include "testSupport.hpp"

using namespace portald::auth;

namespace
{
// Passes the raw key bytes to toHex as characters with an explicit length, so zero bytes inside
// the key do not cut it short.
std::string hexOf(const jwt_profile::v1::SecureBytes& key)
{
    return testtools::toHex({reinterpret_cast<const char*>(key.data()), key.size()});
}

class PasswordKeySourceTest : public ::testing::Test
{
protected:
    // The capture is one instance for the whole test program. Lines left by an earlier test would
    // break the checks that expect a text exactly once.
    void SetUp() override { authtest::LogCapture::instance().clear(); }

    // Must stay above m_path, whose initializer calls m_dir.file(); members are initialized in
    // order of declaration.
    authtest::TempDir m_dir;
    // Only a name at this point: a test that writes nothing here starts with a missing password
    // file, which the last two tests rely on.
    std::string m_path {m_dir.file("enrolld.pass")};
};
} // namespace

TEST_F(PasswordKeySourceTest, FirstLineRules)
{
    const std::string sixteen = "0123456789abcdef";
    struct Row
    {
        std::string name;
        std::string content;
        std::string password; // empty: refused
    };
    // The length is judged on the first line once CR and LF at its end are gone: 16 to 4095 bytes
    // are accepted. Blanks count and stay, so 15 characters and a space make 16. The white space
    // row has 21 bytes, long enough, and is refused for being blank alone.
    const Row rows[] = {
        {"16 bytes", sixteen + "\n", sixteen},
        {"15 bytes", sixteen.substr(1) + "\n", ""},
        {"15 and a blank", sixteen.substr(1) + " \n", sixteen.substr(1) + " "},
        {"CRLF", sixteen + "\r\n", sixteen},
        {"several CR and LF", sixteen + "\r\r\n", sixteen},
        {"no line feed", sixteen, sixteen},
        {"inner blanks kept", "\t " + sixteen + " x\n", "\t " + sixteen + " x"},
        {"only the first line", "\n" + sixteen + "\n", ""},
        {"second line ignored", sixteen + "\nsecond line here!!\n", sixteen},
        {"4095 characters", std::string(4095, 'p') + "\n", std::string(4095, 'p')},
        {"4096 characters", std::string(4096, 'p') + "\n", ""},
        {"4096 without line feed", std::string(4096, 'p'), ""},
        {"white space only", std::string(20, ' ') + "\t\n", ""},
        {"empty", "", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        authtest::writeFile(m_path, row.content);
        // A new source for each row. currentKey() is asked straight afterwards without a wait, so
        // the constructor itself must have loaded the file.
        PasswordKeySource source(m_path, 10, false);
        const auto key = source.currentKey();
        if (row.password.empty())
        {
            EXPECT_FALSE(key);
            continue;
        }
        ASSERT_TRUE(key);
        // The expected key is derived separately from the exact password bytes. A CR wrongly kept
        // or a blank wrongly trimmed would therefore give a different key and fail the row.
        EXPECT_EQ(hexOf(*key), testtools::opensslHkdfHex(row.password, KELTO_HKDF_LABEL_ENROLL_PASSWORD));
    }
}

TEST_F(PasswordKeySourceTest, FollowsReplacementsOfTheFile)
{
    const std::string good = "a good enrollment password\n";
    authtest::writeFile(m_path, good);
    PasswordKeySource source(m_path, 10, false);
    const auto first = source.currentKey();
    ASSERT_TRUE(first);
    EXPECT_EQ(authtest::LogCapture::instance().count("Enrollment password loaded from '" + m_path + "'."), 1U);

    authtest::replaceFile(m_path, "short\n");
    // "short" has 5 bytes, under the minimum of 16. The old key must go away; unlike the token
    // store, this source does not keep its last good content.
    ASSERT_TRUE(authtest::waitFor([&] { return !source.currentKey(); }));
    // The errno is 0 because the file could be read and only its content was refused; a missing
    // file gives 2. The line is waited for on its own, as it may follow the loss of the key.
    EXPECT_TRUE(authtest::waitFor(
        [&] { return authtest::LogCapture::instance().count("is not readable or its content is invalid (errno=0)") == 1; }));

    authtest::replaceFile(m_path, good);
    ASSERT_TRUE(authtest::waitFor([&] { return source.currentKey().has_value(); }));
    // The same password must lead to the same key again, so a round trip through a bad file
    // changes nothing for those who hold the first key.
    EXPECT_TRUE(source.currentKey()->equals(*first));
}

TEST_F(PasswordKeySourceTest, WorkerStaysQuietForSixtySeconds)
{
    authtest::ManualClock clock;
    // The clock function shares ownership of an atomic time, so the test can move it while the
    // source reads it from its own thread.
    PasswordKeySource worker(m_path, 1, true, SourceOptions {.clock = clock.function()});
    auto& log = authtest::LogCapture::instance();
    EXPECT_EQ(log.count("Waiting for the enrollment password to be synchronized from the master node to '" + m_path),
              1U);
    EXPECT_EQ(log.count("Cannot watch '" + m_path + "' for changes yet (not synchronized from the master node)"), 1U);
    // The first wake-up finds the file still missing: reported at debug only.
    ASSERT_TRUE(authtest::waitFor(
        [&] { return log.count("Still waiting for '" + m_path + "' to be synchronized from the master node (1 check(s) so far)") == 1; },
        std::chrono::milliseconds(2500)));
    // lines() returns a copy made under the lock, so the watcher may add lines while this loop
    // runs. On failure the text of the offending line is printed.
    for (const auto& line : log.lines())
    {
        EXPECT_NE(line.level, 2) << line.text;
    }
    // Moves only the source's idea of time past the 60 second limit. The wake-ups still run in
    // real time, which is why the next wait allows 2.5 seconds.
    clock.advanceSeconds(90);
    ASSERT_TRUE(authtest::waitFor(
        [&] { return log.count("'" + m_path + "' is not readable or its content is invalid (errno=2)") == 1; },
        std::chrono::milliseconds(2500)));
    // The text can be checked for exactly 90 s because the elapsed time comes from the manual
    // clock. The check reads the last line, so it has to run before a further wake-up logs
    // something else.
    EXPECT_NE(log.lines().back().text.find("failed attempt(s) in the last 90 s."), std::string::npos)
        << log.lines().back().text;

    // The file did not exist when the watch was first tried, so this also shows that the source
    // picks up a file that appears later.
    authtest::writeFile(m_path, "synchronized password\n");
    EXPECT_TRUE(authtest::waitFor([&] { return worker.currentKey().has_value(); }, std::chrono::milliseconds(2500)));
}

TEST_F(PasswordKeySourceTest, OtherNodesWarnAtOnce)
{
    PasswordKeySource source(m_path, 10, false);
    auto& log = authtest::LogCapture::instance();
    // No wait is needed: with the worker flag false the warning is already logged when the
    // constructor returns.
    EXPECT_EQ(log.count("Could not load a usable enrollment password from '" + m_path
                        + "' at startup (missing, unreadable, blank or shorter than 16 bytes)"),
              1U);
    EXPECT_EQ(log.count("Could not watch '" + m_path + "' for changes (errno=2)"), 1U);

    using std::chrono::nanoseconds;
    // With the flag false the elapsed time does not matter, so even 0 warns. With it true the
    // limit is inclusive: one nanosecond under 60 s stays quiet, 60 s exactly warns.
    EXPECT_TRUE(PasswordKeySource::shouldWarnAboutMissingPassword(false, nanoseconds(0)));
    EXPECT_FALSE(PasswordKeySource::shouldWarnAboutMissingPassword(true, nanoseconds(59'999'999'999)));
    EXPECT_TRUE(PasswordKeySource::shouldWarnAboutMissingPassword(true, nanoseconds(60'000'000'000)));
}
