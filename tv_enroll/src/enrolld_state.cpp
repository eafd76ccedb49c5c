// What every thread of the daemon shares: its configuration record, the running flag and the
// shared folder's path, which tests point at a folder of their own.
#include <tv_enroll/enrolld.h>

#include <csignal>
#include <pthread.h>
#include <string>

enrolld_config_t enrolld_cfg {};
std::atomic<int> enrolld_running {1};

namespace
{
std::string g_shared_dir = ENROLLD_SHARED_DIR;
}

const char* enrolld_shared_dir(void)
{
    return g_shared_dir.c_str();
}

void TEST_enrolld_set_shared_dir(const char* path)
{
    g_shared_dir = path ? path : ENROLLD_SHARED_DIR;
}

void enrolld_block_signals(void)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

long enrolld_retry_window(void)
{
    return enrolld_cfg.jwt_max_age + 2L * enrolld_cfg.jwt_clock_skew + 1;
}
