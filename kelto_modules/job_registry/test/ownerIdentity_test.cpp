#include <job_registry/ownerIdentity.hpp>

#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace job_registry::execution;

namespace
{
// A child that waits until it is killed, named so that its stat line holds ") " inside the command name.
class Child
{
public:
    Child()
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(fds[0]);
            const auto before = processStartTime(static_cast<int>(::getpid()));
            ::prctl(PR_SET_NAME, "odd) name (x");
            ::write(fds[1], &before, sizeof(before));
            ::pause();
            std::_Exit(0);
        }
        ::close(fds[1]);
        EXPECT_EQ(::read(fds[0], &m_startTime, sizeof(m_startTime)), static_cast<ssize_t>(sizeof(m_startTime)));
        ::close(fds[0]);
    }
    ~Child() { stop(); }

    void stop()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    int pid() const { return m_pid; }
    std::uint64_t startTime() const { return m_startTime; }

private:
    pid_t m_pid {-1};
    std::uint64_t m_startTime {0};
};
} // namespace

TEST(OwnerIdentity, TextFormRoundTrips)
{
    const OwnerIdentity identity {4242, 987654, 3};
    EXPECT_EQ(identity.toString(), "4242:987654:w3");
    const auto parsed = parseOwner("4242:987654:w3");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->pid, 4242);
    EXPECT_EQ(parsed->startTime, 987654U);
    EXPECT_EQ(parsed->worker, 3);
    EXPECT_EQ(parsed->toString(), "4242:987654:w3");
    EXPECT_EQ((OwnerIdentity {-1, 0, -2}).toString(), "-1:0:w-2");

    for (const auto* text : {"12:34:w", "12:34:x1", "12:34", ":34:w1", "12::w1", "ab:34:w1", "", "12:", "99999999999:1:w1"})
    {
        EXPECT_FALSE(parseOwner(text).has_value()) << text;
    }
    EXPECT_EQ(parseOwner("12:34:w1:extra")->worker, 1);
}

TEST(OwnerIdentity, StartTimeOfAChildWithAnAwkwardName)
{
    Child child;
    ASSERT_GT(child.startTime(), 0U);
    EXPECT_EQ(processStartTime(child.pid()), child.startTime());
    EXPECT_EQ(processStartTime(-5), 0U);
    EXPECT_EQ(selfIdentity(4).worker, 4);
    EXPECT_EQ(selfIdentity(4).startTime, processStartTime(static_cast<int>(::getpid())));
}

TEST(OwnerIdentity, ClassifyOwners)
{
    const auto self = selfIdentity(0);
    Child alive;
    Child dead;
    const auto deadOwner = OwnerIdentity {dead.pid(), dead.startTime(), 0}.toString();
    const auto deadPidUnknownStart = OwnerIdentity {dead.pid(), 0, 0}.toString();
    dead.stop();

    const std::vector<std::pair<std::string, OwnerClass>> cases {
        {OwnerIdentity {self.pid, self.startTime, 7}.toString(), OwnerClass::Self},
        {OwnerIdentity {self.pid, self.startTime - 1, 0}.toString(), OwnerClass::Dead},
        {OwnerIdentity {alive.pid(), alive.startTime(), 1}.toString(), OwnerClass::Alive},
        {deadOwner, OwnerClass::Dead},
        // An unknown start time counts only while the pid exists.
        {OwnerIdentity {alive.pid(), 0, 1}.toString(), OwnerClass::Alive},
        {deadPidUnknownStart, OwnerClass::Dead},
        {"0:0:w0", OwnerClass::Dead},
        {"garbage", OwnerClass::Malformed},
    };
    for (const auto& [owner, expected] : cases)
    {
        EXPECT_EQ(classifyOwner(owner, self), expected) << owner;
    }
}

TEST(OwnerIdentity, StaleClaimRule)
{
    const auto self = selfIdentity(0);
    const auto own = OwnerIdentity {self.pid, self.startTime, 2}.toString();
    Child alive;
    const auto other = OwnerIdentity {alive.pid(), alive.startTime(), 0}.toString();
    struct Case
    {
        std::string owner;
        std::string running;
        std::int64_t age;
        bool expected;
    };
    const std::vector<Case> cases {
        {own, "another", 31, true}, {own, "another", 30, false}, {own, "", 31, true},
        {own, "task", 100000, false}, {other, "", 100000, false}, {"bad", "", 0, true},
    };
    for (const auto& c : cases)
    {
        const ReclaimQuery query {c.owner, "task", c.running, 1000, 1000 + c.age, 30};
        EXPECT_EQ(isReclaimable(query, self), c.expected) << c.owner << " " << c.running << " " << c.age;
    }
}
