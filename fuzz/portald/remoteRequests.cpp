// Bytes a local client sends on remote.sock: one connection per input, served to
// its end (frame header, JSON command or agent text with the relay off).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <daemon_clients/keltodb_op.h>
#include <portald/relay/relay.h>
#include <portald/remote_socket.h>
#include <portald/daemon_config/settings.h>

namespace
{
// Serves each input as one connection over a socket pair, all in one thread: the bytes are sent,
// the write side is shut, the other end is served, and the answer is read and discarded. Setup
// runs once and installs a clock whose sleep does nothing, so waits through that clock take no
// time.
void noSleep(int64_t)
{
}

bool setUp()
{
    char templ[] = "/tmp/fuzz_remoteRequests.XXXXXX";
    if (mkdtemp(templ) == nullptr || chdir(templ) != 0)
    {
        abort();
    }
    std::filesystem::create_directories("queue/sockets");
    portald_read_options();
    portald_remote_defaults(&portald_remote);
    portald_remote.legacy_enabled = 0;
    // Static, so the address handed over below stays valid after setUp returns.
    static const kelto_clock_t clock {nullptr, nullptr, noSleep};
    kdbc_set_clock(&clock);
    TEST_remcom_set_request_timeout_ms(20);
    req_init();
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    if (size > 70000)
    {
        return 0;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
    {
        abort();
    }
    if (size > 0 && send(pair[1], data, size, 0) != static_cast<ssize_t>(size))
    {
        abort();
    }
    shutdown(pair[1], SHUT_WR);
    TEST_remcom_serve(pair[0]);
    std::vector<char> answer(4096);
    // MSG_DONTWAIT ends the loop when the buffered answer is used up, instead of blocking for
    // more.
    while (recv(pair[1], answer.data(), answer.size(), MSG_DONTWAIT) > 0)
    {
    }
    close(pair[1]);
    return 0;
}
