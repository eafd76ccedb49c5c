// The fixture most portald tests build on, giving each a fresh home with keys,
// options, the input queue and a test-set clock.
#pragma once
// A daemon's process state in a temporary home: options at their defaults, the
// input queue, an agent key table (001 from anywhere, 002 from 127.0.0.1 only)
// with its counters, and the shared clock set by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <portald/traffic_metrics/counters.h>
#include <portald/intake/input_queue.h>
#include <portald/intake/intake.h>
#include <portald/network/netbuffer.h>
#include <portald/network/sender.h>
#include <portald/daemon_config/settings.h>
#include <portald/startup.h>
#include <portald/state.h>
#include <shared/validate_op.h>
#include <testkit/tempHome.hpp>
#include <tv_crypto/secure_msg.h>

class PortaldHome : public testkit::TempHomeTest
{
protected:
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        std::filesystem::create_directories("queue/rids");
        std::filesystem::create_directories("queue/sockets");
        std::ofstream("client.keys") << "001 web any " << std::string(64, 'a') << "\n002 db 127.0.0.1 "
                                     << std::string(64, 'b') << "\n";
        std::ofstream("internal_options.conf") << options();
        TEST_w_set_internal_options_path((m_dir / "internal_options.conf").c_str());
        TEST_TV_SetKeysFile((m_dir / "client.keys").c_str());
        portald_read_options();
        portald_remote_defaults(&portald_remote);
        portald_remote.protocol = REMOTE_TCP | REMOTE_UDP;
        static const bool once = []
        {
            keys_rwlock_init();
            return true;
        }();
        (void)once;
        portald_connect_road();
        rem_set_now(100000);
        rem_queue_init(1024);
        rem_initList(1024);
        TEST_rem_state_reset();
        TEST_rem_reset_rejections();
        TV_ReadKeys(&portald_keys, KEYS_ENCRYPTION, 0);
        TV_StartCounter(&portald_keys);
    }
    void TearDown() override
    {
        TEST_nb_reset();
        TV_FreeKeys(&portald_keys);
        TEST_TV_SetKeysFile(nullptr);
        TEST_w_set_internal_options_path(nullptr);
        testkit::TempHomeTest::TearDown();
    }
    virtual std::string options() const { return ""; }

    // What an agent sends: its message enciphered under its key, without framing.
    std::string agentMessage(int agent, const std::string& text)
    {
        std::vector<char> out(TV_SECMSG_OUTPUT_SIZE);
        const ssize_t size = CreateSecMSG(&portald_keys, text.data(), text.size(), out.data(), agent);
        EXPECT_GT(size, 0);
        return std::string(out.data(), static_cast<size_t>(size));
    }
    static std::string framed(const std::string& payload)
    {
        std::string out(4, '\0');
        const auto size = static_cast<uint32_t>(payload.size());
        for (int i = 0; i < 4; ++i)
        {
            out[static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xffU);
        }
        return out + payload;
    }
    static struct sockaddr_storage loopback(uint16_t port = 40000)
    {
        struct sockaddr_storage address {};
        auto* in = reinterpret_cast<struct sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    // The next frames of the input queue, taken off it.
    static std::vector<std::string> popFrames(size_t count)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < count; ++i)
        {
            rem_msg_t* message = rem_msgpop();
            out.emplace_back(message->data, message->size);
            rem_msg_done(message);
        }
        return out;
    }
};
