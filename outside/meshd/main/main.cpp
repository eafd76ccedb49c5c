// kelto-manager-meshd stand-in: relays a worker's requests to the master's
// enrollment daemon. Run from the worker's home:
//   kelto-manager-meshd <master auth.sock>
#include <atomic>
#include <csignal>
#include <cstdio>

#include <kelto_paths/kelto_paths.h>
#include <meshd/relay.h>

namespace
{
std::atomic<int> g_running {1};

void stop(int)
{
    g_running = 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s <master auth.sock>\n", argv[0]);
        return 1;
    }
    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    signal(SIGPIPE, SIG_IGN);
    return meshd_relay_run(KELTO_CLUSTER_SOCK, argv[1], &g_running) == 0 ? 0 : 1;
}
