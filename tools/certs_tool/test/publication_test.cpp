// Tests of publishing a generation on a scripted clock: the clock rule, locks, failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>

#include <sys/file.h>
#include <unistd.h>

#include "certsHome.hpp"
#include "certs_tool/commands.hpp"
#include "certs_tool/publication.hpp"

namespace manager_certs::test
{
namespace
{
namespace pt = portald::testsupport;

// A bundle directory with the root published at a chosen generation, and a
// clock that replays a script.
class PublicationFixture : public ::testing::Test
{
protected:
    // Puts a valid bundle in place before the test body, so tests that build their own request
    // have a file to work on without calling open().
    PublicationFixture()
    {
        home.publish(pt::certificateList({&home.root}), 1000);
    }

    // Generation 0: a bundle without a publication block.
    WriteContext open(int64_t generation = 1000)
    {
        // Both branches overwrite the bundle, so open() can be called repeatedly in one test and
        // each call starts from the root certificate alone.
        if (generation == 0)
        {
            home.writeBundle(ca_bundle::serializeCertificates(pt::certificateList({&home.root})));
        }
        else
        {
            home.publish(pt::certificateList({&home.root}), generation);
        }
        // Read back from disk after the write, so later comparisons are against the exact bytes
        // the publish attempt started from.
        original = readAll(home.bundle());
        WriteRequest request;
        request.command = "stamp";
        request.bundlePath = home.bundle();
        request.servedLeaf = home.leaf.get();
        // Takes the next scripted second, and repeats the last one once the script runs out. Tests
        // fill nows after open(), so reading the clock while opening cannot use up a scripted
        // value.
        request.clock.now = [this]
        {
            int64_t value = nows.empty() ? last : nows.front();
            if (!nows.empty())
            {
                nows.pop_front();
            }
            last = value;
            return portald::common::TEST_systemAt(value);
        };
        request.clock.monotonic = [this] { return portald::common::nsOfSeconds(monotonic); };
        // Returns at once: it counts the call and moves the monotonic clock by one second. The
        // wall clock follows its script regardless, which lets a test show a stalled clock while
        // the time limit still runs out.
        request.clock.sleepPastNextSecond = [this]
        {
            ++sleeps;
            ++monotonic;
        };
        // The hooks are copied into the request here, so a test must set ops and lockOp before it
        // calls open(); later changes to the members do not reach the request.
        request.fileOps = ops;
        request.lockOp = lockOp;
        WriteContextResult opened = openWriteContext(std::move(request));
        EXPECT_TRUE(opened.context) << opened.message;
        return std::move(*opened.context);
    }

    // Publishes the certificates the context loaded, so just the generation should differ. Without
    // an explicit generation the scripted clock decides it.
    PublishResult publish(WriteContext& context, std::optional<int64_t> explicitGeneration = std::nullopt)
    {
        return publishGeneration(context, context.certificates, {}, explicitGeneration);
    }

    // Looks for leftover working files beside the bundle, recognised by .tmp. in the name.
    // Subdirectories are not searched.
    bool noTemporary() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(home.bundle().parent_path()))
        {
            if (entry.path().filename().string().find(".tmp.") != std::string::npos)
            {
                return false;
            }
        }
        return true;
    }

    CertsHome home;
    // Bundle bytes as of the latest open().
    std::string original;
    std::deque<int64_t> nows;
    int64_t last {0};
    // Not reset between the cases of one test, so a time limit has to be measured from where the
    // wait began, not from 100.
    int64_t monotonic {100};
    int sleeps {0};
    FileOps ops;
    LockOp lockOp;
};

struct ClockCase
{
    // 0 stands for a bundle without a publication block, as in open().
    int64_t current;
    std::vector<int64_t> nows;
    int code;
    // 0 in the refused rows, since nothing was published.
    int64_t generation;
    std::string message;
};

TEST_F(PublicationFixture, ClockRule)
{
    // A clock ahead of the current generation is used at once: 1000 with a reading of 2000 gives
    // 2000. With no publication, or one equal to the clock, the code waits for a later second, so
    // 0 with readings 2000 and 2001 gives 2001. A clock behind the publication, or one that steps
    // back during the wait, is refused. In the last row it stays at 2000 until the 3 seconds are
    // over.
    const std::vector<ClockCase> cases {
        {1000, {2000}, 0, 2000, ""},
        {3000, {2000}, 1, 0, "stamp: clock is behind the current publication 3000"},
        {0, {2000, 2001}, 0, 2001, ""},
        {2000, {2000, 2000, 2001}, 0, 2001, ""},
        {0, {2000, 1999}, 1, 0, "stamp: the clock moved backwards while waiting for the next second"},
        {2000, {2000, 2000, 2000, 2000, 2000}, 1, 0,
         "stamp: the clock did not advance past 2000 within 3 seconds"},
    };
    for (const auto& c : cases)
    {
        WriteContext context = open(c.current);
        nows.assign(c.nows.begin(), c.nows.end());
        PublishResult result = publish(context);
        EXPECT_EQ(result.code, c.code) << c.message;
        EXPECT_EQ(result.generation, c.generation);
        EXPECT_EQ(result.message, c.message);
        if (c.code != 0)
        {
            // A refusal must leave the file byte for byte as it was.
            EXPECT_EQ(readAll(home.bundle()), original);
        }
        else
        {
            // Parses the file again, so the test covers the generation stored on disk as well as
            // the returned one.
            auto parsed = ca_bundle::parseBundle(readAll(home.bundle()));
            ASSERT_TRUE(parsed.publication);
            EXPECT_EQ(parsed.publication->generation, c.generation);
        }
    }
}

TEST_F(PublicationFixture, ExplicitGenerationNeedsNoWait)
{
    WriteContext context = open(5000);
    nows = {5000};
    // Current generation, clock and requested value are all 5000. The clock rule would wait for
    // 5001 here, but an explicit generation equal to the current one is accepted without a sleep.
    PublishResult result = publish(context, 5000);
    EXPECT_EQ(result.code, 0) << result.message;
    EXPECT_EQ(result.generation, 5000);
    EXPECT_EQ(sleeps, 0);
}

TEST_F(PublicationFixture, WriterWithoutTheLockIsDetected)
{
    WriteContext context = open();
    // Changes the file behind the open context, as a program that ignores the lock would. One
    // added newline is enough to count as a change.
    home.writeBundle(original + "\n");
    const std::string edited = readAll(home.bundle());
    nows = {2000};
    PublishResult result = publish(context);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.message, "stamp: destination changed since it was read; aborting without publishing");
    // The other writer's edit must survive; neither the old nor the new bundle may replace it.
    EXPECT_EQ(readAll(home.bundle()), edited);
    EXPECT_TRUE(noTemporary());
}

struct FailingStep
{
    std::string name;
    // Receives the hooks to alter and a call counter, which serves steps that fail on a later
    // call.
    std::function<void(FileOps&, int&)> install;
    std::string message;
};

TEST_F(PublicationFixture, FailedStepsLeaveTheOldBundle)
{
    // Builds a hook that accepts any arguments, sets errno and returns -1. The error is captured
    // by value, so the hook stays valid after failWith returns.
    auto failWith = [](int error) { return [error](auto&&...) { errno = error; return -1; }; };
    // The expected text ends with the errno description, so errno must still hold the hook's value
    // when the message is built. The second fsync row lets the first flush really happen and fails
    // the next, giving the metadata message. The close row closes the descriptor before reporting
    // failure, so the test leaks none.
    const std::vector<FailingStep> steps {
        {"write", [&](FileOps& o, int&) { o.write = [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; }; },
         "stamp: cannot write the new bundle (No space left on device)"},
        {"fsync", [&](FileOps& o, int&) { o.fsync = [](int, bool) { errno = EIO; return -1; }; },
         "stamp: cannot flush the new bundle (Input/output error)"},
        {"second fsync",
         [&](FileOps& o, int& calls)
         { o.fsync = [&calls](int fd, bool) { return ++calls == 2 ? (errno = EIO, -1) : ::fsync(fd); }; },
         "stamp: cannot flush the new bundle's metadata (Input/output error)"},
        {"fchown", [&](FileOps& o, int&) { o.fchown = failWith(EPERM); },
         "stamp: cannot set the new bundle's owner (Operation not permitted)"},
        {"fchmod", [&](FileOps& o, int&) { o.fchmod = failWith(EPERM); },
         "stamp: cannot set the new bundle's mode (Operation not permitted)"},
        {"close", [&](FileOps& o, int&) { o.close = [](int fd) { ::close(fd); errno = EIO; return -1; }; },
         "stamp: cannot close the new bundle (Input/output error)"},
        {"rename", [&](FileOps& o, int&) { o.renameat = failWith(EXDEV); },
         "stamp: cannot publish the new bundle (Invalid cross-device link)"},
    };
    for (const auto& step : steps)
    {
        int calls = 0;
        // Clears the previous step's hook; otherwise two steps would fail in one pass and the
        // message could come from the wrong one.
        ops = FileOps();
        step.install(ops, calls);
        WriteContext context = open();
        nows = {2000};
        PublishResult result = publish(context);
        // Failed file operations give code 2, while refusals by the clock rule give 1.
        EXPECT_EQ(result.code, 2) << step.name;
        EXPECT_EQ(result.message, step.message);
        EXPECT_EQ(readAll(home.bundle()), original) << step.name;
        EXPECT_TRUE(noTemporary()) << step.name;
    }
}

TEST_F(PublicationFixture, FailedDirectoryFlushStillPublishes)
{
    // Fails just the flush of the directory and passes file flushes to the real call. By then the
    // new bundle is already in place, so the command reports success with a warning instead of an
    // error.
    ops.fsync = [](int fd, bool directory) { return directory ? (errno = EIO, -1) : ::fsync(fd); };
    WriteContext context = open();
    std::ostringstream out;
    std::ostringstream err;
    nows = {2000};
    EXPECT_EQ(runStamp(context, out, err), 0);
    EXPECT_EQ(err.str(), "kelto-manager-certs: stamp: published, but the directory could not be flushed "
                         "(Input/output error)\n");
    EXPECT_EQ(out.str(), "stamped 1 certificate(s); published generation 2000\n");
    EXPECT_NE(readAll(home.bundle()), original);
}

TEST_F(PublicationFixture, LockReplacedWhileWaiting)
{
    const std::filesystem::path lock = home.bundle().string() + ".lock";
    // Swaps the lock file at the moment the exclusive lock is requested. The descriptor then locks
    // the old file while the path names a new one, so another writer could lock the new file at
    // the same time. Opening must notice this and give up.
    lockOp = [&](int fd, int operation)
    {
        if (operation == LOCK_EX)
        {
            pt::writeFile(home.home() / "fresh.lock", "");
            std::filesystem::rename(home.home() / "fresh.lock", lock);
        }
        return ::flock(fd, operation);
    };
    // Builds its own request because open() expects a context, and here opening has to fail.
    WriteRequest request;
    request.command = "stamp";
    request.bundlePath = home.bundle();
    request.servedLeaf = home.leaf.get();
    request.lockOp = lockOp;
    WriteContextResult opened = openWriteContext(std::move(request));
    EXPECT_FALSE(opened.context);
    EXPECT_EQ(opened.code, 2);
    EXPECT_EQ(opened.message, "stamp: lock file identity changed while waiting: " + lock.string());
}

TEST_F(PublicationFixture, LoadRefusals)
{
    struct LoadCase
    {
        std::filesystem::path bundle;
        std::filesystem::path lock;
        std::string message;
    };
    const std::filesystem::path dir = home.bundle().parent_path();
    // The link points to a valid bundle, so the refusal can come just from the link itself.
    std::filesystem::create_symlink(home.bundle(), dir / "link.pem");
    std::filesystem::create_directory(dir / "dir.pem");
    pt::writeFile(dir / "broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    // One byte over the cap: 1 MiB is 1048576 bytes.
    pt::writeFile(dir / "big.pem", std::string(1048577, 'x'));
    const std::vector<LoadCase> cases {
        {"", "", "add: no CA bundle path to write"},
        {dir / "..", "", "add: the configured CA bundle path is not a file: " + (dir / "..").string()},
        {home.bundle(), "/elsewhere/ca.lock", "add: the lock file must live in the bundle's own directory: /elsewhere/ca.lock"},
        {dir / "none.pem", "",
         "add: bundle not found at " + (dir / "none.pem").string() + "; provision it and run 'kelto-manager-certs stamp'"},
        {dir / "link.pem", "", "add: refusing to follow a symlink at " + (dir / "link.pem").string()},
        {dir / "dir.pem", "", "add: CA bundle is not a regular file: " + (dir / "dir.pem").string()},
        {dir / "big.pem", "", "add: CA bundle is larger than the 1 MiB cap: " + (dir / "big.pem").string()},
        {dir / "broken.pem", "", "add: existing bundle at " + (dir / "broken.pem").string() + " is malformed; refusing to write"},
    };
    for (const auto& c : cases)
    {
        WriteRequest request;
        request.command = "add";
        request.bundlePath = c.bundle;
        request.lockPath = c.lock;
        WriteContextResult opened = openWriteContext(std::move(request));
        EXPECT_FALSE(opened.context) << c.message;
        EXPECT_EQ(opened.code, 2);
        EXPECT_EQ(opened.message, c.message);
    }
    // An empty file is not malformed: it opens with no certificates and generation 0, the same
    // value that stands for a missing publication block.
    pt::writeFile(dir / "empty.pem", "");
    WriteRequest request;
    request.bundlePath = dir / "empty.pem";
    WriteContextResult empty = openWriteContext(std::move(request));
    ASSERT_TRUE(empty.context) << empty.message;
    EXPECT_TRUE(empty.context->certificates.empty());
    EXPECT_EQ(empty.context->currentGeneration, 0);
}
} // namespace
} // namespace manager_certs::test

namespace manager_certs::test
{
namespace
{
TEST_F(PublicationFixture, CountLimitOfAPublication)
{
    std::vector<pt::Certificate> extra;
    for (int i = 0; i < 6; ++i)
    {
        extra.push_back(makeCa("extra " + std::to_string(i)));
    }
    WriteContext context = open();
    ca_bundle::CertificateList list = pt::certificateList({&home.root});
    // The root plus five extras makes six, the largest list accepted. The sixth extra, added
    // later, makes seven.
    for (int i = 0; i < 5; ++i)
    {
        list.push_back(extra[i].share());
    }
    nows = {2000};
    EXPECT_EQ(publishGeneration(context, list, {}, std::nullopt).code, 0);
    list.push_back(extra[5].share());
    // Drops the first writer's context before open() rewrites the bundle and starts a second one.
    context = WriteContext();
    WriteContext again = open(2000);
    // Later than generation 2000, so the clock rule is met and the count is what causes the
    // refusal.
    nows = {3000};
    PublishResult seven = publishGeneration(again, list, {}, std::nullopt);
    EXPECT_EQ(seven.code, 1);
    EXPECT_EQ(seven.message, "stamp: 7 certificates (max 6)");
    PublishResult none = publishGeneration(again, {}, {}, std::nullopt);
    EXPECT_EQ(none.message, "stamp: 0 certificates");
}
} // namespace
} // namespace manager_certs::test
