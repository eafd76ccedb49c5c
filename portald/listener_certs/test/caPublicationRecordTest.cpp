// Tests of CaPublicationRecord on real files: store and load, the bundle never written
// over, malformed and absent records, failed writes and flushes.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "portald/listener_certs/caPublicationRecord.hpp"
#include "cert_factory/certificateFactory.hpp"
#include "portald/testsupport/temporaryDirectory.hpp"
#include "portald/testsupport/unprivileged.hpp"

using namespace portald::http;
using portald::testsupport::holdsAsUnprivilegedUser;
using portald::testsupport::TemporaryDirectory;
using portald::testsupport::writeFile;
namespace fs = std::filesystem;

namespace
{

// Reads in binary so that comparisons are byte for byte. A file that can't be opened gives an
// empty string, the same as an empty file.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RecordTest : public ::testing::Test
{
protected:
    void SetUp() override { writeFile(m_bundle, "bundle bytes"); }

    // directory_iterator skips "." and "..", so the count covers just what the tests and the
    // record created. With the bundle from SetUp and one record the result is 2; a leftover
    // temporary file would make it 3.
    std::size_t entriesInDirectory() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }

    // Declared first because the members below are initialised from it, in declaration order.
    TemporaryDirectory m_temporary {"ca-record"};
    const fs::path& m_dir = m_temporary.path();
    std::string m_bundle = m_temporary / "root-ca.pem";
    std::string m_recordPath = m_temporary / "record.json";
};

} // namespace

TEST_F(RecordTest, StoreWritesOneCompactLineAndLoadReadsItBack)
{
    CaPublicationRecord record(m_recordPath);
    ASSERT_TRUE(record.store({m_bundle, "ab12", 0}));
    EXPECT_EQ(record.lastError(), 0);
    // Compares the whole file, so the member order, the missing spaces and the absence of a final
    // newline are all part of the check. The caller passes three values; the version member is
    // added by store.
    EXPECT_EQ(readAll(m_recordPath),
              "{\"bundle_path\":\"" + m_bundle + "\",\"file_sha256\":\"ab12\",\"publication\":0,\"version\":1}");
    struct stat status {};
    ASSERT_EQ(stat(m_recordPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    // The bundle and the record, with no temporary file left beside them.
    EXPECT_EQ(entriesInDirectory(), 2u);

    // Stores over an existing record. The values read back must be cd34 and 7, not ab12 and 0 from
    // the first store.
    ASSERT_TRUE(record.store({m_bundle, "cd34", 7}));
    const LoadOutcome outcome = record.load(m_bundle);
    EXPECT_EQ(outcome.status, LoadStatus::Loaded);
    EXPECT_EQ(outcome.bundlePath, m_bundle);
    EXPECT_EQ(outcome.fileSha256, "cd34");
    EXPECT_EQ(outcome.publication, 7);

    // The same bundle named through a link or a relative path.
    fs::create_symlink(m_bundle, m_dir / "link.pem");
    EXPECT_EQ(record.load((m_dir / "link.pem").string()).status, LoadStatus::Loaded);
    const fs::path previous = fs::current_path();
    // The working directory belongs to the whole process, so it is put back right after the
    // relative lookup.
    fs::current_path(m_dir);
    EXPECT_EQ(record.load("root-ca.pem").status, LoadStatus::Loaded);
    fs::current_path(previous);

    writeFile(m_dir / "other.pem", "other");
    // The record names root-ca.pem while the load asks for other.pem, so it is well formed but
    // describes another bundle. Error 0 sets this case apart from a record path that is the bundle
    // itself, which is also Foreign but carries an error.
    const LoadOutcome foreign = record.load((m_dir / "other.pem").string());
    EXPECT_EQ(foreign.status, LoadStatus::Foreign);
    EXPECT_EQ(foreign.error, 0);
    EXPECT_TRUE(foreign.fileSha256.empty());
}

TEST_F(RecordTest, NeverWritesOverTheBundle)
{
    fs::create_symlink(m_bundle, m_dir / "alias.json");
    // The record path is first the bundle's own path, then a symlink to it. Comparing the path
    // strings alone would miss the second.
    for (const std::string& path : {m_bundle, (m_dir / "alias.json").string()})
    {
        CaPublicationRecord record(path);
        const LoadOutcome outcome = record.load(m_bundle);
        EXPECT_EQ(outcome.status, LoadStatus::Foreign);
        // 22 is EINVAL on Linux. Load and store report the same number.
        EXPECT_EQ(outcome.error, 22);
        EXPECT_FALSE(record.store({m_bundle, "ab", 1}));
        EXPECT_EQ(record.lastError(), 22);
        EXPECT_EQ(readAll(m_bundle), "bundle bytes");
    }
    // With an empty record path there is nothing to read, which counts as Absent rather than as an
    // error, while a store still returns false.
    CaPublicationRecord none("");
    EXPECT_EQ(none.load(m_bundle).status, LoadStatus::Absent);
    EXPECT_FALSE(none.store({m_bundle, "ab", 1}));
}

TEST_F(RecordTest, MalformedRecords)
{
    // Most cases share this valid bundle_path, so that they are turned down for the member they
    // vary and not for naming another bundle.
    const std::string path = "\"bundle_path\":\"" + m_bundle + "\"";
    const auto record = [&](const std::string& members) { return "{" + path + "," + members + "}"; };
    struct Case
    {
        const char* name;
        std::string text;
    };
    // Several values sit just past a limit. 4294967297 is 2^32 + 1, which would become 1, the
    // accepted version, if narrowed to 32 bits. 9223372036854775808 is 2^63, one more than int64_t
    // can hold. 1.0 equals 1 in value but is not an integer in JSON.
    const std::vector<Case> cases {
        {"4097 bytes", record("\"file_sha256\":\"ab\",\"publication\":1,\"version\":1,\"pad\":\"")
                           + std::string(4097, 'x') + "\"}"},
        {"version 2", record("\"file_sha256\":\"ab\",\"publication\":1,\"version\":2")},
        {"version 1.0", record("\"file_sha256\":\"ab\",\"publication\":1,\"version\":1.0")},
        {"version wrapping to 1", record("\"file_sha256\":\"ab\",\"publication\":1,\"version\":4294967297")},
        {"publication -1", record("\"file_sha256\":\"ab\",\"publication\":-1,\"version\":1")},
        {"publication above 2^63", record("\"file_sha256\":\"ab\",\"publication\":9223372036854775808,\"version\":1")},
        {"publication as text", record("\"file_sha256\":\"ab\",\"publication\":\"3\",\"version\":1")},
        {"empty file_sha256", record("\"file_sha256\":\"\",\"publication\":1,\"version\":1")},
        {"missing version", record("\"file_sha256\":\"ab\",\"publication\":1")},
        {"empty bundle_path", "{\"bundle_path\":\"\",\"file_sha256\":\"ab\",\"publication\":1,\"version\":1}"},
        {"not JSON", "{\"bundle_path\":"},
        {"an array", "[1,2]"},
        {"empty file", ""},
    };
    CaPublicationRecord store(m_recordPath);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The pad string alone has 4097 characters, so the first text is longer than its name says
        // and is cut to exactly 4097 bytes here. The other texts are written whole.
        writeFile(m_recordPath, c.text.substr(0, std::string_view(c.name) == "4097 bytes" ? 4097 : c.text.size()));
        EXPECT_EQ(store.load(m_bundle).status, LoadStatus::Malformed);
    }
    // The accepted counterpart: publication may be as large as 2^63 - 1, and the unknown member x
    // does not spoil the record.
    writeFile(m_recordPath, record("\"file_sha256\":\"ab\",\"publication\":9223372036854775807,\"version\":1,\"x\":0"));
    EXPECT_EQ(store.load(m_bundle).status, LoadStatus::Loaded);
    EXPECT_EQ(store.load(m_bundle).publication, INT64_MAX);
}

TEST_F(RecordTest, AbsentAndUnreadableRecords)
{
    EXPECT_EQ(CaPublicationRecord(m_recordPath).load(m_bundle).status, LoadStatus::Absent);
    EXPECT_EQ(CaPublicationRecord((m_dir / "missing" / "record.json").string()).load(m_bundle).status,
              LoadStatus::Absent);
    // A regular file where a directory is expected makes the lookup fail with ENOTDIR instead of
    // ENOENT. Both mean that no record exists.
    writeFile(m_dir / "plain", "x");
    EXPECT_EQ(CaPublicationRecord((m_dir / "plain" / "record.json").string()).load(m_bundle).status,
              LoadStatus::Absent);
    fs::create_directory(m_recordPath);
    // Something does exist at the path this time, so the result is Unreadable and not Absent. 21
    // is EISDIR on Linux.
    const LoadOutcome directory = CaPublicationRecord(m_recordPath).load(m_bundle);
    EXPECT_EQ(directory.status, LoadStatus::Unreadable);
    EXPECT_EQ(directory.error, 21);
}

TEST_F(RecordTest, FailedWritesLeaveThePreviousRecordAndNoTemporary)
{
    ASSERT_TRUE(CaPublicationRecord(m_recordPath).store({m_bundle, "old", 1}));
    const std::string before = readAll(m_recordPath);
    struct Case
    {
        const char* name;
        // Each case replaces one hook and leaves the other at its default, so a single step fails
        // at a time.
        RecordIo io;
        int error;
    };
    // A write that returns 0, or -1 with errno 0, gives no usable error number. EIO is expected
    // for both, so that lastError does not read as success after a failed store.
    const std::vector<Case> cases {
        {"write fails", {.write = [](int, const void*, std::size_t) -> ssize_t { errno = ENOSPC; return -1; }},
         ENOSPC},
        {"write makes no progress", {.write = [](int, const void*, std::size_t) -> ssize_t { return 0; }}, EIO},
        {"write fails without errno", {.write = [](int, const void*, std::size_t) -> ssize_t { errno = 0; return -1; }},
         EIO},
        {"file sync fails", {.sync = [](int, bool) { errno = EROFS; return -1; }}, EROFS},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CaPublicationRecord record(m_recordPath, c.io);
        EXPECT_FALSE(record.store({m_bundle, "new", 2}));
        EXPECT_EQ(record.lastError(), c.error);
        // The old record must survive byte for byte, which rules out truncating or writing it in
        // place before the new content is complete.
        EXPECT_EQ(readAll(m_recordPath), before);
        EXPECT_EQ(entriesInDirectory(), 2u);
    }

    // Short writes and interruptions go on until everything is written.
    int calls = 0;
    // Odd calls write a single byte whatever size was asked for, and even calls fail with EINTR. A
    // store that skipped ahead by the requested size, or gave up on EINTR, would not produce a
    // loadable record.
    CaPublicationRecord trickle(m_recordPath,
                                {.write = [&](int fd, const void* bytes, std::size_t) -> ssize_t
                                 {
                                     if (++calls % 2 == 0)
                                     {
                                         errno = EINTR;
                                         return -1;
                                     }
                                     return ::write(fd, bytes, 1);
                                 }});
    EXPECT_TRUE(trickle.store({m_bundle, "new", 2}));
    EXPECT_EQ(CaPublicationRecord(m_recordPath).load(m_bundle).fileSha256, "new");
}

TEST_F(RecordTest, DirectoryFlushFailureStillStores)
{
    // The flag tells the two flushes apart: the file is really synced, and the one for its
    // directory fails.
    CaPublicationRecord record(m_recordPath, {.sync = [](int fd, bool directory)
                                              {
                                                  if (directory)
                                                  {
                                                      errno = EIO;
                                                      return -1;
                                                  }
                                                  return ::fsync(fd);
                                              }});
    // Unlike a failed file sync, this returns true and still sets lastError. Callers must
    // therefore judge success by the return value, not by lastError being 0.
    EXPECT_TRUE(record.store({m_bundle, "ab", 3}));
    EXPECT_EQ(record.lastError(), EIO);
    EXPECT_EQ(CaPublicationRecord(m_recordPath).load(m_bundle).publication, 3);
}

TEST_F(RecordTest, ReadOnlyDirectoryRefusesTheStore)
{
    const fs::path locked = m_dir / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms(0555));
    const std::string path = (locked / "record.json").string();
    // Root is not stopped by permission bits, so the refusal can be observed only as an ordinary
    // user.
    EXPECT_TRUE(holdsAsUnprivilegedUser(
        [&]
        {
            CaPublicationRecord record(path);
            return !record.store({m_bundle, "ab", 1}) && record.lastError() == EACCES;
        }));
    EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(RecordTest, NonUtf8BundlePathIsNotWritten)
{
    CaPublicationRecord record(m_recordPath);
    // The byte 0xff never occurs in valid UTF-8, so this path cannot be put into a JSON string.
    // The store fails with EILSEQ and creates no file.
    EXPECT_FALSE(record.store({m_dir.string() + "/\xff.pem", "ab", 1}));
    EXPECT_EQ(record.lastError(), EILSEQ);
    EXPECT_FALSE(fs::exists(m_recordPath));
}

TEST_F(RecordTest, EnsureRecordDirectory)
{
    // Under this umask a plain mkdir with 0750 would yield 0700. Finding 0750 below shows that the
    // mode does not depend on the caller's umask.
    const mode_t previous = umask(077);
    EXPECT_TRUE(ensureRecordDirectory((m_dir / "run" / "record.json").string()));
    umask(previous);
    struct stat status {};
    ASSERT_EQ(stat((m_dir / "run").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0750u);
    // A directory that already exists counts as success, so the call can be repeated.
    EXPECT_TRUE(ensureRecordDirectory((m_dir / "run" / "record.json").string()));
    // Only the last level is created: "a" is missing, so "a/b" cannot be made.
    EXPECT_FALSE(ensureRecordDirectory((m_dir / "a" / "b" / "record.json").string()));
    // The parents here are "." and "/", which exist already. An empty path names no record and is
    // refused.
    EXPECT_TRUE(ensureRecordDirectory("record.json"));
    EXPECT_TRUE(ensureRecordDirectory("/record.json"));
    EXPECT_FALSE(ensureRecordDirectory(""));
}

TEST_F(RecordTest, PathHelpers)
{
    EXPECT_EQ(parentDirectory("a/b/c.json"), "a/b");
    EXPECT_EQ(parentDirectory("c.json"), ".");
    EXPECT_EQ(parentDirectory("/c.json"), "/");
    EXPECT_EQ(canonicalPath(""), "");
    EXPECT_EQ(canonicalPath(m_dir.string() + "/./root-ca.pem"), m_bundle);
    // new.json does not exist, yet ".." is still resolved: the directory part is made canonical
    // and the file name is kept. When the directory is missing too, as in the last check, the path
    // comes back unchanged.
    EXPECT_EQ(canonicalPath(m_dir.string() + "/../" + m_dir.filename().string() + "/new.json"),
              m_dir.string() + "/new.json");
    EXPECT_EQ(canonicalPath("/no/such/dir/x.json"), "/no/such/dir/x.json");
}
