// The stop signals blocked in the daemon's threads, so that only the main thread takes them.
#include <tv_enroll/basics/signals.h>

#include <csignal>
#include <pthread.h>

void enrolld_block_signals(void)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}
