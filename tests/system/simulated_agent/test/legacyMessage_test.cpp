// Legacy secure messages as the manager's key table reads and writes them.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tv_crypto/keystore.h>
#include <tv_crypto/secure_msg.h>

#include <simulated_agent/legacyMessage.hpp>

namespace
{
namespace fs = std::filesystem;
using namespace simulated_agent;

const std::string RAW_KEY = "6b8c3f0e2d1a4b5c6d7e8f901a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d";
// AES takes the digest of the raw key alone: another agent means another raw key.
const std::string OTHER_KEY = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// A home whose client.keys holds agent 007, loaded with message keys.
class LegacyMessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/simulated-agent-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_previous = fs::current_path();
        fs::current_path(m_dir);
        fs::create_directories("queue/rids");
        std::ofstream(m_dir / "client.keys") << "007 web01 any " << RAW_KEY << "\n";
        TEST_TV_SetKeysFile((m_dir / "client.keys").c_str());
        TV_ReadKeys(&m_keys, KEYS_ENCRYPTION, 0);
        ASSERT_EQ(m_keys.count, 1U);
    }
    void TearDown() override
    {
        TV_FreeKeys(&m_keys);
        TEST_TV_SetKeysFile(nullptr);
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }

    // ReadSecMSG's verdict and text for one message of the agent.
    std::pair<int, std::string> managerReads(std::string message)
    {
        std::vector<char> clear(message.size() + 64);
        size_t size = 0;
        char* text = nullptr;
        const int result = ReadSecMSG(&m_keys, message.data(), clear.data(), 0, static_cast<unsigned int>(message.size() - 1),
                                      &size, "10.0.0.5", &text);
        return {result, result == 0 || result == 4 ? std::string(text, size) : ""};
    }

    fs::path m_dir;
    fs::path m_previous;
    agent_keystore_t m_keys {};
};

TEST_F(LegacyMessageTest, TheManagerReadsTheAgentsMessagesAndTheAgentReadsTheManagers)
{
    const auto key = legacyCipherKey("007", "web01", RAW_KEY);
    EXPECT_EQ(key, m_keys.entries[0]->cipher_key);

    MessageCounter counter(0, 0);
    const std::string event = "1:/var/log/auth.log:sshd[4242]: Accepted password for root from 10.0.0.5";
    EXPECT_EQ(managerReads(secureMessage(key, counter, event)), std::make_pair(0, event));
    EXPECT_EQ(managerReads(secureMessage(key, counter, "#!-agent startup")), std::make_pair(0, std::string("#!-agent startup")));
    // A message whose counter is not newer is a duplicate (the table checks strictly until its counters start).
    MessageCounter replay(0, 1);
    EXPECT_EQ(managerReads(secureMessage(key, replay, event)).first, 1);
    // Under another agent's key it does not decipher.
    MessageCounter other(0, 10);
    EXPECT_EQ(managerReads(secureMessage(legacyCipherKey("008", "web02", OTHER_KEY), other, event)).first, 3);

    // The manager's own messages: ReadSecMSG set the entry's cipher to AES.
    char out[TV_SECMSG_OUTPUT_SIZE];
    const std::string answer = "#!-agent ack ";
    const auto length = CreateSecMSG(&m_keys, answer.data(), answer.size(), out, 0);
    ASSERT_GT(length, 0);
    EXPECT_EQ(openSecureMessage(key, std::string(out, static_cast<std::size_t>(length))), answer);
    EXPECT_FALSE(openSecureMessage(legacyCipherKey("008", "web02", OTHER_KEY), std::string(out, static_cast<std::size_t>(length))));

    EXPECT_EQ(legacyFrame("abc"), std::string("\x03\x00\x00\x00" "abc", 7));
}

TEST(SimulatedAgentCounter, LocalCountersWrapIntoTheGlobalOne)
{
    MessageCounter counter(3, 9996);
    counter.next();
    EXPECT_EQ(counter.local(), 9997U);
    EXPECT_EQ(counter.global(), 3U);
    counter.next();
    EXPECT_EQ(counter.local(), 1U);
    EXPECT_EQ(counter.global(), 4U);
}
} // namespace
