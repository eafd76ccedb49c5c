// What a RocksDB database of the project leaves on disk over many opens, and what a full
// disk does to an open, a write and a close.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <rocksdb/db.h>

#include "tempDir.hpp"
#include "rocksdb_utils/rocksDBFiles.hpp"
#include "rocksdb_utils/rocksDBWrapper.hpp"

namespace
{
namespace fs = std::filesystem;

// As the engine opens its IOC databases: write-ahead log on, our file bounds.
std::unique_ptr<rocksdb::DB> openWithLog(const fs::path& path, rocksdb::Status& status)
{
    // Opens databases in temporary directories in two ways, directly with a write-ahead log and
    // through the wrapper, and checks that repeated opens stop adding files. A second test forks a
    // child that fills a small tmpfs and reports by exit code whether RocksDB answered with
    // errors, while a crash shows up in the parent as a signal.
    rocksdb::Options options;
    options.create_if_missing = true;
    Utils::boundDatabaseFiles(options, path);
    rocksdb::DB* db = nullptr;
    status = rocksdb::DB::Open(options, path.string(), &db);
    if (status.ok())
    {
        Utils::retireStaleDatabaseFiles(path);
    }
    // db is still null when the open failed, so callers must test the result before using it.
    return std::unique_ptr<rocksdb::DB>(db);
}

std::size_t files(const fs::path& path)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), fs::directory_iterator()));
}

struct Opener
{
    const char* name;
    // Opens, writes the key on the first run, reads it back; the value read.
    std::function<std::string(const fs::path&, bool write)> run;
};
} // namespace

// The count after the twelfth open must equal the count after the twentieth, which lets files
// build up at first but not grow with each further open.
TEST(RocksDBFilesTest, ManyOpensLeaveAsManyFilesAsAFew)
{
    const Opener openers[] = {
        {"with a write-ahead log",
         [](const fs::path& path, bool write)
         {
             rocksdb::Status status;
             auto db = openWithLog(path, status);
             EXPECT_TRUE(status.ok()) << status.ToString();
             if (write)
             {
                 EXPECT_TRUE(db->Put(rocksdb::WriteOptions(), "k", "v").ok());
             }
             std::string value;
             db->Get(rocksdb::ReadOptions(), "k", &value);
             return value;
         }},
        {"through the access layer",
         [](const fs::path& path, bool write)
         {
             Utils::RocksDBWrapper db(path.string(), false, false, false, 1 << 20, std::chrono::milliseconds(0));
             if (write)
             {
                 db.put("k", "v");
             }
             std::string value;
             db.get("k", value);
             return value;
         }},
    };
    for (const auto& opener : openers)
    {
        SCOPED_TRACE(opener.name);
        TempDir dir;
        const auto path = dir.path() / "db";
        std::size_t afterTwelve = 0;
        for (int start = 1; start <= 20; ++start)
        {
            // Only the first start writes, so the later reads prove that the value survived the
            // reopens.
            EXPECT_EQ(opener.run(path, start == 1), "v") << start;
            if (start == 12)
            {
                afterTwelve = files(path);
            }
        }
        EXPECT_EQ(files(path), afterTwelve);
        EXPECT_LE(afterTwelve, 12u);
    }
}

TEST(RocksDBFilesTest, AFullDiskFailsOpensWritesAndClosesWithAnErrorNotAnAbort)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "a tmpfs in a private mount namespace needs root";
    }
    TempDir dir;
    const auto disk = dir.path();
    // The mount and a possible abort stay in the child, so neither can disturb the test runner.
    const pid_t child = fork();
    if (child == 0)
    {
        // Propagation is made private before the tmpfs is mounted; otherwise the mount could
        // appear in the parent's namespace too.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        {
            _exit(10);
        }
        const auto path = disk / "db";
        rocksdb::Status status;
        // Creates and closes the store while there is still space, so the later opens meet an
        // existing database.
        openWithLog(path, status).reset();
        const int fd = open((disk / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string page(4096, 'f');
        // Runs until write returns 0 or -1, which means the 1 MiB disk takes no more data.
        while (write(fd, page.data(), page.size()) > 0)
        {
        }
        close(fd);
        // Open while full, then writes that fail, a close and another open.
        bool refused = false;
        for (int round = 0; round < 2; ++round)
        {
            auto db = openWithLog(path, status);
            refused = refused || !status.ok();
            for (int i = 0; db && i < 200; ++i)
            {
                // Put stands to the left of the ||, so it still runs after an earlier refusal.
                refused = !db->Put(rocksdb::WriteOptions(), "k" + std::to_string(i), std::string(4096, 'v')).ok()
                          || refused;
            }
            if (db)
            {
                db->Close().PermitUncheckedError();
            }
        }
        // _exit skips the exit handlers that fork copied from the test runner. Code 0 means an
        // error was returned at least once, 11 that none was, and 10 that the mount setup failed.
        _exit(refused ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
