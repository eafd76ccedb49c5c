// Tests of the channel table: refused names and settings, edge settings, one channel
// per name and its writer count, and bursts larger than the queue.
#include <cstdio>
#include <thread>
#include <vector>

#include "streamlogFixture.hpp"

namespace
{
// One refusal: change spoils a record that is otherwise accepted, and message is compared whole
// with the text of the exception. An empty change means that the name alone is at fault.
struct RefusedCase
{
    const char* label;
    std::string name;
    std::function<void(streamlog::RotationConfig&)> change;
    std::string message;
};
} // namespace

TEST_F(StreamlogTest, RefusesBadNamesAndRecords)
{
    // The length rows sit one past the limit of 255: "${DD}" plus 251 letters makes 256, and so do
    // 245 letters plus the 11 characters of "-${counter}". The level rows switch compression on
    // first, because level 0 is accepted while it is off, as AcceptsEdgeRecords shows.
    const std::vector<RefusedCase> cases {
        {"empty name", "", {}, "Channel name cannot be empty"},
        {"long name", std::string(256, 'a'), {}, "Channel name cannot exceed 255 characters"},
        {"dot", "a.b", {}, "Channel name can only contain alphanumeric characters, underscores, and dashes"},
        {"non-ascii", "caf\xc3\xa9", {}, "Channel name can only contain alphanumeric characters, underscores, and dashes"},
        {"relative base", "c", [](auto& c) { c.basePath = "logs"; }, "Base path must be an absolute path"},
        {"missing base",
         "c",
         [this](auto& c) { c.basePath = root / "missing"; },
         "Base path must exist and be a directory: " + (root / "missing").string()},
        {"level 0", "c", [](auto& c) { c.shouldCompress = true; c.compressionLevel = 0; },
         "Compression level must be between 1 (fastest) and 9 (best)"},
        {"level 10", "c", [](auto& c) { c.shouldCompress = true; c.compressionLevel = 10; },
         "Compression level must be between 1 (fastest) and 9 (best)"},
        {"empty pattern", "c", [](auto& c) { c.pattern.clear(); }, "Log pattern cannot be empty"},
        {"long pattern", "c", [](auto& c) { c.pattern = "${DD}" + std::string(251, 'p'); },
         "Log pattern cannot exceed 255 characters"},
        {"parent", "c", [](auto& c) { c.pattern = "a/x../${DD}"; },
         "Log pattern cannot contain parent directory references (../): a/x../${DD}"},
        {"absolute", "c", [](auto& c) { c.pattern = "/tmp/${DD}"; }, "Log pattern cannot be an absolute path: /tmp/${DD}"},
        {"month only", "c", [](auto& c) { c.pattern = "${MMM}"; },
         "Log pattern must contain at least one time placeholder (${YYYY}, ${YY}, ${MM}, ${DD}, or ${HH}) or a "
         "counter placeholder if maxSize is set"},
        {"small queue", "c", [](auto& c) { c.bufferSize = 8191; }, "The capacity of the queue must be at least 8192 elements"},
        // Lengthened by "-${counter}" past the limit: the channel's own check refuses it.
        {"lengthened", "c", [](auto& c) { c.maxSize = 1; c.pattern = std::string(245, 'p'); },
         "Log pattern cannot exceed 255 characters"},
    };
    auto manager = makeManager();
    for (const auto& refused : cases)
    {
        // Built anew for each row, so that one row's change cannot reach the next.
        auto record = config("${name}-${DD}");
        // Calling an empty std::function would throw std::bad_function_call, which the catch below
        // takes for no runtime_error.
        if (refused.change)
        {
            refused.change(record);
        }
        try
        {
            manager->ensureAndGetWriter(refused.name, record, "log");
            // Unlike FAIL, this does not return from the test, so the remaining rows still run.
            ADD_FAILURE() << refused.label;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(e.what(), refused.message) << refused.label;
        }
    }
    // A failed creation leaves nothing in the table.
    EXPECT_THROW(manager->getActiveWriterCount("c"), std::runtime_error);

    // A plain file stands where the channel's directory would go. The temporary stream closes it
    // at the end of the statement.
    std::ofstream(root / "taken") << "";
    try
    {
        manager->ensureAndGetWriter("taken", config("${DD}"), "log");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(e.what(),
                  "Cannot create log channel 'taken' - path exists and is not a directory: " + (root / "taken").string());
    }
}

TEST_F(StreamlogTest, AcceptsEdgeRecords)
{
    auto manager = makeManager();
    // ${MMM} alone is refused in the test above. With a maximum size it passes, and the counter
    // added to the pattern gives "Mar-0.log".
    auto record = config("${MMM}", 5242880);
    record.shouldCompress = false;
    record.compressionLevel = 0;
    // The link "<name>.log" must fit a file name, so not the longest channel name.
    EXPECT_NO_THROW(manager->ensureAndGetWriter(std::string(251, 'n'), record, "log"));
    EXPECT_TRUE(fs::exists(root / std::string(251, 'n') / "Mar-0.log"));

    fs::create_directories(root / "target");
    // A symbolic link to a directory serves as the channel's directory, whereas a plain file of
    // that name is refused.
    fs::create_directory_symlink(root / "target", root / "linked");
    EXPECT_NO_THROW(manager->ensureAndGetWriter("linked", config("${DD}"), "log"));
    // 244 letters plus the 11 characters of "-${counter}" make exactly 255, the longest pattern
    // accepted.
    EXPECT_NO_THROW(manager->ensureAndGetWriter("with_dash-1", config(std::string(244, 'p'), 1), "log"));
}

TEST_F(StreamlogTest, OneChannelPerNameAndItsWriterCount)
{
    auto manager = makeManager();
    // Sized before the threads start: each thread assigns to its own element, and the vector must
    // not reallocate while they hold references into it.
    std::vector<std::shared_ptr<streamlog::WriterEvent>> writers(8);
    std::vector<std::thread> threads;
    for (auto& writer : writers)
    {
        // All eight threads ask for a channel that may not exist yet. Whichever comes first, they
        // must end up sharing one, which the count of 8 below confirms.
        threads.emplace_back([&] { writer = manager->ensureAndGetWriter("shared", config("${DD}"), "log"); });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(manager->getActiveWriterCount("shared"), 8U);
    for (std::size_t i = 0; i < writers.size(); ++i)
    {
        ASSERT_TRUE((*writers[i])("w" + std::to_string(i)));
    }
    // Each line is "w", one digit and a newline, so eight lines make 24 bytes in whatever order
    // they were queued. The file is polled because writing happens after the call returns.
    ASSERT_TRUE(eventually([&] { return readFile(root / "shared" / "03.log").size() == 8 * 3; }));

    // Another record and extension for an existing channel are ignored.
    auto other = manager->ensureAndGetWriter("shared", config("ignored-${HH}", 0, true), "json");
    // The differing record still yields a writer, which joins the eight on the same channel.
    EXPECT_EQ(manager->getActiveWriterCount("shared"), 9U);
    EXPECT_FALSE(fs::exists(root / "shared" / "shared.json"));

    // Nine writers are alive here, so the channel must refuse to go and stay usable.
    try
    {
        manager->destroyChannel("shared");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Cannot destroy log channel 'shared' - it has active writers");
    }
    // Both steps are needed before destroyChannel can succeed: clear drops eight writers and reset
    // the ninth.
    writers.clear();
    other.reset();
    manager->destroyChannel("shared");
    try
    {
        // The first call removed the table entry, so a repeat is an error and not a silent
        // success.
        manager->destroyChannel("shared");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Log channel 'shared' does not exist");
    }
}

TEST_F(StreamlogTest, ABurstLargerThanTheQueueIsWrittenWhole)
{
    // Four threads send 50000 lines each, 200000 in all, about 24 times what the queue holds.
    auto manager = makeManager();
    // Held by the test itself while the threads' own writers come and go, so the channel keeps at
    // least one writer until the reset below.
    auto writer = manager->ensureAndGetWriter("full", config("${DD}"), "log");
    // Far more than the 8192 slots from several writers at once: they wait for room, nothing is refused.
    constexpr int WRITERS = 4;
    constexpr int EACH = 50000;
    std::vector<std::thread> threads;
    std::atomic<int> refused {0};
    for (int w = 0; w < WRITERS; ++w)
    {
        threads.emplace_back(
            [&, w]
            {
                auto own = manager->ensureAndGetWriter("full", config("${DD}"), "log");
                for (int i = 0; i < EACH; ++i)
                {
                    // Refusals are summed in an atomic, since all threads add to it, and checked
                    // once after the join.
                    refused += (*own)("writer " + std::to_string(w) + " line " + std::to_string(i)) ? 0 : 1;
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 0);
    // The last writer going away writes what is still queued, so the file can be read at once
    // without polling. The threads must be joined first, as each holds a writer of its own.
    writer.reset();
    // Lines of different threads may interleave, so order is expected only within each writer.
    expectEveryWritersLinesInOrder(root / "full" / "03.log", WRITERS, EACH);
    EXPECT_EQ(manager->lostMessages(), 0u);
}
