// Bytes from legacy agents: the first byte picks the road. 0: a TCP stream cut into
// frames by the per-connection buffer; otherwise one frame handled by a message
// worker (id prefix, ping, deciphering, events into the batch queue).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <portald/intake/input_queue.h>
#include <portald/intake/intake.h>
#include <portald/network/netbuffer.h>
#include <portald/network/sender.h>
#include <portald/daemon_config/settings.h>
#include <portald/startup.h>
#include <tv_crypto/secure_msg.h>

namespace
{
// Drives two paths over state that is set up once in a scratch directory. A zero first byte sends
// the rest through a socket pair into the connection buffer and then empties the message queue;
// other values push the rest as one message, pop it and handle it with the event queue. The queues
// and buffers outlive the call, so each path clears up after itself before the next input.
batch_queue* setUp()
{
    char templ[] = "/tmp/fuzz_legacyFrames.XXXXXX";
    if (mkdtemp(templ) == nullptr || chdir(templ) != 0)
    {
        abort();
    }
    std::filesystem::create_directories("queue/rids");
    // The path is relative, so this has to follow the chdir, and the line must be on disk before
    // TV_ReadKeys loads the keys.
    std::ofstream("client.keys") << "001 fuzz any 0123456789abcdef0123456789abcdef\n";
    TEST_TV_SetKeysFile("client.keys");
    portald_connect_road();
    portald_read_options();
    portald_remote_defaults(&portald_remote);
    keys_rwlock_init();
    rem_queue_init(4096);
    rem_initList(1024);
    TV_ReadKeys(&portald_keys, KEYS_ENCRYPTION, 0);
    TV_StartCounter(&portald_keys);
    batch_queue* events = batch_queue_init(0);
    batch_queue_set_dispose(events, event_item_free);
    batch_queue_set_get_item_bytes(events, event_item_bytes);
    return events;
}

void drainEvents(batch_queue* events)
{
    // The id is that of the single agent written to client.keys in setUp.
    batch_queue_drop_agent(events, "001");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static batch_queue* events = setUp();
    if (size < 1 || size > 70000)
    {
        return 0;
    }
    struct sockaddr_storage from {};
    auto* in = reinterpret_cast<struct sockaddr_in*>(&from);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    if (data[0] == 0)
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        {
            return 0;
        }
        nb_open(&netbuffer_recv, pair[0], &from);
        if (length > 0 && write(pair[1], bytes, length) == static_cast<ssize_t>(length))
        {
            // Gives the reader an end of stream after the last byte; with the write side open, a
            // blocking read could wait for more.
            shutdown(pair[1], SHUT_WR);
            while (nb_recv(&netbuffer_recv, pair[0]) > 0)
            {
            }
        }
        // Messages framed from the stream are only queued on this path, so they are popped and
        // freed here rather than left for a later input to pop.
        while (rem_get_input_bytes_used() > 0)
        {
            rem_msg_free(rem_msgpop());
        }
        TEST_nb_reset();
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    if (length == 0)
    {
        return 0;
    }
    rem_msgpush(bytes, length, &from, -1);
    // Earlier inputs left the queue empty, so this is the message just pushed. It is freed below,
    // after handling.
    rem_msg_t* message = rem_msgpop();
    HandleSecureMessage(message, events);
    rem_msg_free(message);
    drainEvents(events);
    return 0;
}
