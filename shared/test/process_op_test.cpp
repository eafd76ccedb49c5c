// What a daemon process takes from the library: epoll, privileges and the open-file
// limit, threads, random numbers, primes and the agent limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <shared/agent_limits.h>
#include <shared/nofile_limit.h>
#include <shared/notify_op.h>
#include <shared/prime_op.h>
#include <shared/privsep_op.h>
#include <shared/pthreads_op.h>
#include <shared/randombytes.h>

namespace
{
// Checks process-level services against the live system: epoll readiness on open descriptors,
// privileges and file limits, threads, random data, primes and limit records. Changes that a
// process may be unable to undo, such as giving up root or lowering a hard limit, run through
// in_child, whose body answers with 0 for success and another number for the step that failed.
// ready_descriptors turns one wait into a set, so the epoll test does not depend on the order of
// events, and a wait that returns 0 or less gives the empty set.
std::set<int> ready_descriptors(wnotify_t* notify, int timeout)
{
    std::set<int> ready;
    const int n = wnotify_wait(notify, timeout);
    for (int i = 0; i < n; ++i)
    {
        ready.insert(notify->events[i].data.fd);
    }
    return ready;
}

// Runs body in a child and returns its exit status.
template<typename Body>
int in_child(Body body)
{
    const pid_t pid = fork();
    // The child leaves through _exit, so it neither runs the exit handlers and stdio buffers
    // inherited from the parent nor goes on into the remaining tests.
    if (pid == 0)
    {
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no body here returns, so a crash cannot pass for a
    // result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(Epoll, ReadAndWriteReadinessOnASocketPairAndAnEventfd)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int event = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(event, 0);
    wnotify_t* notify = wnotify_init(4);
    ASSERT_NE(notify, nullptr);

    ASSERT_EQ(wnotify_add(notify, pair[0], WO_READ), 0);
    ASSERT_EQ(wnotify_add(notify, event, WO_READ), 0);
    // Timeout 0 polls without waiting. The socket has no data yet and the eventfd's counter is 0,
    // so neither is readable.
    EXPECT_TRUE(ready_descriptors(notify, 0).empty());

    ASSERT_EQ(write(pair[1], "x", 1), 1);
    const uint64_t one = 1;
    // An eventfd takes writes of eight bytes and adds them to its counter; a counter above 0 makes
    // it readable.
    ASSERT_EQ(write(event, &one, sizeof(one)), static_cast<ssize_t>(sizeof(one)));
    EXPECT_EQ(ready_descriptors(notify, 1000), (std::set<int> {pair[0], event}));

    // The byte "x" stays unread in pair[0], but the socket is now watched for writing only.
    // Reading the eventfd brings its counter back to 0, which leaves pair[0] as the one ready
    // descriptor.
    ASSERT_EQ(wnotify_modify(notify, pair[0], WO_WRITE), 0);
    uint64_t value = 0;
    ASSERT_EQ(read(event, &value, sizeof(value)), static_cast<ssize_t>(sizeof(value)));
    EXPECT_EQ(ready_descriptors(notify, 1000), std::set<int> {pair[0]});

    // The socket is still writable, so the empty set shows that it is no longer watched.
    ASSERT_EQ(wnotify_delete(notify, pair[0], 0), 0);
    EXPECT_TRUE(ready_descriptors(notify, 0).empty());
    // The eventfd is still registered from the first add. epoll refuses a second add of the same
    // descriptor even with other events; changing them is the job of wnotify_modify.
    EXPECT_EQ(wnotify_add(notify, event, WO_READ | WO_WRITE), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(wnotify_add(notify, 9999, WO_READ), -1);

    wnotify_close(notify);
    wnotify_close(nullptr);
    close(pair[0]);
    close(pair[1]);
    close(event);
}

TEST(Privileges, DropToAnUnprivilegedUserInAChild)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root";
    }
    const int status = in_child(
        []
        {
            // The group goes first: once the user is no longer root, the process may not change
            // its group.
            if (Privsep_SetGroup(65534) != 0 || Privsep_SetUser(65534) != 0)
            {
                return 1;
            }
            if (getuid() != 65534 || geteuid() != 65534 || getgid() != 65534 || getegid() != 65534)
            {
                return 2;
            }
            // Back to root is refused now.
            return Privsep_SetUser(0) == -1 ? 0 : 3;
        });
    EXPECT_EQ(status, 0);

    char buffer[4096];
    struct passwd pwd {};
    EXPECT_NE(w_getpwnam("root", &pwd, buffer, sizeof(buffer)), nullptr);
    EXPECT_EQ(pwd.pw_uid, 0U);
    EXPECT_EQ(w_getpwnam("no-such-user-kelto", &pwd, buffer, sizeof(buffer)), nullptr);
    // An unknown name gives null with errno at 0, which tells it apart from a failed lookup such
    // as the ERANGE below.
    EXPECT_EQ(errno, 0);
    struct group grp {};
    EXPECT_NE(w_getgrgid(0, &grp, buffer, sizeof(buffer)), nullptr);
    EXPECT_STREQ(grp.gr_name, "root");
    EXPECT_EQ(w_getpwuid(0, &pwd, buffer, 8), nullptr);
    EXPECT_EQ(errno, ERANGE);
}

TEST(Privileges, OpenFileLimitIsRaisedUpToTheHardLimit)
{
    // With soft 1024 and hard 4096, a wish for 65536 is cut to 4096 and one for 2048 is met
    // exactly. A wish for 6000 under a soft limit of 10000 changes nothing, since the limit is
    // raised and not lowered.
    const struct
    {
        rlim_t soft, hard;
        long wanted, result;
        rlim_t soft_after;
    } cases[] = {
        {1024, 4096, 65536, 4096, 4096},
        {1024, 4096, 2048, 2048, 2048},
        {10000, 15000, 6000, 10000, 10000},
    };
    for (const auto& c : cases)
    {
        const int status = in_child(
            [&]
            {
                const struct rlimit start {c.soft, c.hard};
                // Exit status 10 means the starting limits could not be set, for instance when the
                // inherited hard limit is lower and the process may not raise it. The function
                // under test has not run by then.
                if (setrlimit(RLIMIT_NOFILE, &start) != 0)
                {
                    return 10;
                }
                if (w_raise_nofile_limit(c.wanted, "portald.rlimit_nofile") != c.result)
                {
                    return 1;
                }
                struct rlimit now {};
                getrlimit(RLIMIT_NOFILE, &now);
                return now.rlim_cur == c.soft_after && now.rlim_max == c.hard ? 0 : 2;
            });
        EXPECT_EQ(status, 0) << c.soft << " " << c.hard << " " << c.wanted;
    }
}

TEST(Threads, StartedWithTheConfiguredStackSize)
{
    EXPECT_EQ(thread_stack_size_get(), 8192U * 1024U);
    pthread_t thread;
    // Static, because a lambda that captures nothing is needed to convert to a plain function
    // pointer. The join below makes the thread's write visible before the value is read.
    static size_t seen = 0;
    ASSERT_EQ(CreateThreadJoinable(
                  &thread,
                  [](void*) -> void*
                  {
                      pthread_attr_t attr;
                      // Asks the running thread for its attributes, so the size checked is the one
                      // it got and not just the one configured.
                      pthread_getattr_np(pthread_self(), &attr);
                      pthread_attr_getstacksize(&attr, &seen);
                      pthread_attr_destroy(&attr);
                      return nullptr;
                  },
                  nullptr),
              0);
    pthread_join(thread, nullptr);
    EXPECT_EQ(seen, 8192U * 1024U);
    // The two calls report success differently: 1 is expected here, 0 from CreateThreadJoinable.
    EXPECT_EQ(CreateThread([](void*) -> void* { return nullptr; }, nullptr), 1);
}

TEST(Random, BytesAndBoundedIntegers)
{
    unsigned char a[64] = {};
    unsigned char b[64] = {};
    randombytes(a, sizeof(a));
    randombytes(b, sizeof(b));
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    srandom_init();
    for (int i = 0; i < 10000; ++i)
    {
        EXPECT_LT(w_random_uint(), 2147483647U);
    }
    char* random = w_random_string();
    EXPECT_NE(random, nullptr);
    free(random);
}

TEST(NextPrime, Table)
{
    // The result is the first prime at or above n, except that 0 and 1 give 1. For 25, both 25 and
    // 27 are composite, so the answer is 29. 4294967291 is the largest prime that fits in 32 bits,
    // so one above it has no answer and gives 0.
    const struct
    {
        uint32_t n, prime;
    } cases[] = {{0, 1}, {1, 1}, {2, 3}, {4, 5}, {5, 5}, {6, 7}, {9, 11}, {13, 13}, {25, 29}, {32, 37},
                 {4294967291U, 4294967291U}, {4294967292U, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(w_next_prime(c.n), c.prime) << c.n;
    }
}

TEST(AgentLimits, DifferOnLimitsOnly)
{
    agent_limits_t a;
    // Filled with a nonzero pattern so that the zeros checked below must come from the init.
    memset(&a, 0xAB, sizeof(a));
    agent_limits_init(&a);
    EXPECT_EQ(a.fim.file_limit, 0);
    EXPECT_EQ(a.sca.checks_limit, 0);
    EXPECT_FALSE(a.set);
    agent_limits_t b = a;
    EXPECT_EQ(agent_limits_differ(&a, &a), 0);
    EXPECT_EQ(agent_limits_differ(&a, nullptr), 0);
    // The set flag is not a limit, so a difference in it alone does not count.
    b.set = true;
    EXPECT_EQ(agent_limits_differ(&a, &b), 0);
    b.sca.checks_limit = 5;
    EXPECT_EQ(agent_limits_differ(&a, &b), 1);
    // Each section is cleared before the next one is changed, so every 1 below comes from a single
    // field. The final 0 shows that the clears restored all three.
    agent_limits_clear_sca(&b.sca);
    b.syscollector.browser_extensions_limit = 1;
    EXPECT_EQ(agent_limits_differ(&a, &b), 1);
    agent_limits_clear_syscollector(&b.syscollector);
    b.fim.registry_value_limit = 1;
    EXPECT_EQ(agent_limits_differ(&a, &b), 1);
    agent_limits_clear_fim(&b.fim);
    EXPECT_EQ(agent_limits_differ(&a, &b), 0);
    agent_limits_reset(nullptr);
}
