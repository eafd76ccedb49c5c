// The fixture of the stream log tests: a scratch root, a test clock, a memory store
// and a scheduler, with file and order checks.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <scheduler/scheduler.hpp>
#include <streamlog/logManager.hpp>

#include <testutils/memoryStore.hpp>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives the stream log tests a private directory, a clock they move by hand and polling for work
// that ends on other threads. A test builds a configuration and a manager from the fixture,
// writes, advances the clock to bring on rotation, then checks the files with the helpers. The
// manager reads the fixture's clock, while polling runs on real time and gives up after about two
// seconds.
template<typename Predicate>
bool eventually(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

inline std::string readFile(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, like an empty one.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The file holds every line "writer W line I" of `writers` writers of `each` lines, each writer's in its order.
inline void expectEveryWritersLinesInOrder(const fs::path& file, int writers, int each)
{
    std::ifstream in(file);
    std::vector<int> next(writers, 0);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
    {
        int w = 0;
        int i = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &w, &i), 2) << line;
        // Checked before w is used as an index into next.
        ASSERT_TRUE(w >= 0 && w < writers) << line;
        ASSERT_EQ(i, next[w]++) << line;
    }
    // Catches lines lost at a writer's end, which leave no gap in its order.
    EXPECT_EQ(lines, writers * each);
}

// Gives 0 when the file cannot be examined, so two missing files compare equal.
inline ino_t inodeOf(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A temporary base path, a started scheduler, a store and a clock that moves on demand.
class StreamlogTest : public ::testing::Test
{
protected:
    // 2025-03-03 10:00:00 UTC
    static constexpr int64_t START = 1740996000;

    void SetUp() override
    {
        // Days in file names must not depend on the machine's time zone.
        setenv("TZ", "UTC", 1);
        tzset();
        // The process id separates parallel runs, the sequence the tests within one; leftovers
        // under the same name are cleared next.
        root = fs::temp_directory_path() / ("streamlog-" + std::to_string(getpid()) + "-" + std::to_string(++sequence));
        fs::remove_all(root);
        fs::create_directories(root);
        scheduler->start();
    }

    void TearDown() override
    {
        // Stopped before the directory goes, as its jobs may still use files there.
        scheduler->stop();
        fs::remove_all(root);
    }

    streamlog::RotationConfig config(const std::string& pattern, uint64_t maxSize = 0, bool compress = false) const
    {
        streamlog::RotationConfig result;
        result.basePath = root;
        result.pattern = pattern;
        result.maxSize = maxSize;
        result.bufferSize = 8192;
        result.shouldCompress = compress;
        result.maxFiles = 0;
        result.maxAccumulatedSize = 0;
        return result;
    }

    std::shared_ptr<streamlog::LogManager> makeManager()
    {
        // The clock captures this, so the manager must not call it once the fixture is gone.
        return std::make_shared<streamlog::LogManager>(
            store, scheduler, [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); });
    }

    void advance(std::chrono::seconds by) { now += by.count(); }

    inline static int sequence = 0;
    fs::path root;
    std::atomic<int64_t> now {START};
    std::shared_ptr<testutils::MemoryStore> store = std::make_shared<testutils::MemoryStore>();
    std::shared_ptr<scheduler::Scheduler> scheduler = std::make_shared<scheduler::Scheduler>(2);
};
