// The module threads started, the shutdown pipe, and the stop walk over the list.
#include <stationd/lifecycle.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <shared/debug_op.h>
#include <shared/pthreads_op.h>
#include <stationd/moduleTable.h>

namespace
{
int g_pipe[2] {-1, -1};
std::atomic<int> g_signal {0};
std::atomic<bool> g_taken {false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void startNode(km_module_node_t* node)
{
    if (CreateThreadJoinable(&node->thread, node->context->main, node->data) != 0)
    {
        merror_exit("CreateThreadJoinable() for '%s': %s", node->tag != nullptr ? node->tag : "", strerror(errno));
    }
    mdebug2("Created new thread for the '%s' module.", node->tag != nullptr ? node->tag : "");
}

bool isControl(const km_module_node_t* node)
{
    return node->tag != nullptr && strcmp(node->tag, "control") == 0;
}

// The walks of the stop sequence end at the first node without a named table.
bool walkEnds(const km_module_node_t* node)
{
    return node == nullptr || node->context == nullptr || node->context->name == nullptr;
}

void drainPipe(void)
{
    char buffer[64];
    for (;;)
    {
        const ssize_t got = read(g_pipe[0], buffer, sizeof buffer);
        if (got > 0 || (got < 0 && errno == EINTR))
        {
            continue;
        }
        if (got < 0 && errno != EAGAIN)
        {
            merror("Couldn't read the shutdown pipe: %s (%d)", strerror(errno), errno);
        }
        return;
    }
}
} // namespace

void km_start_modules(void)
{
    for (km_module_node_t* node = km_module_list(); node != nullptr; node = node->next)
    {
        if (isControl(node) && node->context != nullptr)
        {
            startNode(node);
            break;
        }
    }
    for (km_module_node_t* node = km_module_list(); node != nullptr; node = node->next)
    {
        if (!isControl(node) && node->context != nullptr)
        {
            startNode(node);
        }
    }
}

extern "C" void km_on_signal(int signum)
{
    const int saved = errno;
    km_shutdown_flag.store(1);
    int none = 0;
    g_signal.compare_exchange_strong(none, signum);
    const char byte = 's';
    while (write(g_pipe[1], &byte, 1) < 0 && errno == EINTR)
    {
    }
    errno = saved;
}

void km_signals_configure(int foreground)
{
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        merror_exit("Couldn't create the shutdown pipe: %s (%d)", strerror(errno), errno);
    }
    struct sigaction action {};
    action.sa_handler = km_on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    if (foreground)
    {
        sigaction(SIGHUP, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

int km_wait_shutdown_signal(void)
{
    for (;;)
    {
        pollfd watched {g_pipe[0], POLLIN, 0};
        const int ready = poll(&watched, 1, -1);
        if (ready < 0 && errno == EINTR)
        {
            continue;
        }
        if (ready > 0 && (watched.revents & POLLIN) != 0)
        {
            drainPipe();
            if (g_signal.load() != 0 && !g_taken.exchange(true))
            {
                return g_signal.load();
            }
            continue;
        }
        if (ready < 0)
        {
            merror("Couldn't wait on the shutdown pipe: %s (%d)", strerror(errno), errno);
        }
        else
        {
            merror("Couldn't wait on the shutdown pipe: unexpected poll events (0x%x)",
                   static_cast<unsigned>(watched.revents));
        }
        while (g_signal.load() == 0)
        {
            sleep(1);
        }
        g_taken.store(true);
        return g_signal.load();
    }
}

void km_stop_modules(long budget_ms)
{
    for (km_module_node_t* node = km_module_list(); !walkEnds(node); node = node->next)
    {
        if (node->context->stop != nullptr)
        {
            node->context->stop(node->data);
        }
    }
    timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += budget_ms / 1000;
    deadline.tv_nsec += (budget_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (km_module_node_t* node = km_module_list(); !walkEnds(node); node = node->next)
    {
        if (node->thread == 0 || pthread_equal(node->thread, pthread_self()))
        {
            continue;
        }
        const int rc = pthread_timedjoin_np(node->thread, nullptr, &deadline);
        if (rc != 0)
        {
            mwarn("Module '%s' did not stop within the shutdown timeout. (rc=%d: %s)", node->context->name, rc,
                  strerror(rc));
        }
        else
        {
            node->thread = 0;
        }
    }
}
