// Tests of the file store back end on a temporary root: names as paths, refusals, updates,
// interrupted writes, stale temporaries, modes, links and read-only folders.
#include <store/fileDriver/fileDriver.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <testutils/logCapture.hpp>
#include <testutils/tempDir.hpp>

namespace fs = std::filesystem;
using store::drivers::FileDriver;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace
{
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest owns the object and deletes it.
const auto* const g_logging = ::testing::AddGlobalTestEnvironment(new testutils::StderrLogging);

// Reads the bytes as they are. A missing file gives an empty string, so comparing with a
// document's text also proves that the file exists.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& text)
{
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file on return.
    std::ofstream(path, std::ios::binary) << text;
}

// The placeholder lets a test compare messages directly: an unexpected success shows up as a
// mismatch, not as access to an empty optional.
std::string errorOf(const std::optional<base::Error>& error)
{
    return error ? error->message : "<no error>";
}

template<typename T>
std::string errorOf(const std::variant<T, base::Error>& result)
{
    return std::holds_alternative<base::Error>(result) ? std::get<base::Error>(result).message : "<no error>";
}

std::vector<std::string> fullNames(const std::vector<base::Name>& names)
{
    std::vector<std::string> texts;
    for (const auto& name : names)
    {
        texts.push_back(name.fullName());
    }
    return texts;
}

// Lists what is really on disk, including the temporary files that readCol hides. The order is
// unspecified, hence the unordered matchers in the tests.
std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
    {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Gives each test its own empty root and a driver on it. The members' order matters: m_tmp is
// built from m_dir and m_root from m_tmp, and the driver is destroyed before the temporary
// directory.
class FileDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the driver, which throws for a missing root unless told to create it.
        fs::create_directory(m_root);
        m_driver = std::make_unique<FileDriver>(m_root);
    }

    std::string pathText(std::string_view relative) const { return (m_root / relative).string(); }

    const testutils::TempDir m_dir {"kelto-store"};
    const fs::path m_tmp {m_dir.path()};
    const fs::path m_root {m_tmp / "store"};
    std::unique_ptr<FileDriver> m_driver;
    const json::Json m_old {R"({"version":1})"};
    const json::Json m_new {R"({"version":2,"list":[1,2]})"};
};

TEST_F(FileDriverTest, ConstructionChecksTheRoot)
{
    // Two missing levels, so the creation below has to make the parent too.
    const auto missing = m_tmp / "missing" / "deeper";
    try
    {
        FileDriver driver(missing, false);
        ADD_FAILURE() << "missing root accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Path '" + missing.string() + "' does not exist");
    }
    // The refused construction must not have created anything on the way.
    EXPECT_FALSE(fs::exists(missing));

    FileDriver created(missing, true);
    EXPECT_TRUE(fs::is_directory(missing));

    const auto file = m_tmp / "file";
    writeFile(file, "x");
    // The create flag makes no difference here: the path exists, so creation is skipped and the
    // directory check refuses it.
    for (const bool create : {false, true})
    {
        try
        {
            FileDriver driver(file, create);
            ADD_FAILURE() << "regular file accepted as root, create " << create;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), "Path '" + file.string() + "' is not a directory");
        }
    }
}

TEST_F(FileDriverTest, NamePartsArePathComponents)
{
    // One part directly under the root, a numeric last part, and ten levels of folders that
    // createDoc has to make.
    for (const std::string name : {"router", "engine/status/0", "a/b/c/d/e/f/g/h/i/j"})
    {
        ASSERT_EQ(m_driver->createDoc(name, m_old), std::nullopt) << name;
        EXPECT_EQ(readFile(m_root / name), m_old.prettyStr()) << "indented text, no line end added: " << name;
        EXPECT_TRUE(m_driver->exists(name)) << name;
        const auto read = m_driver->readDoc(name);
        ASSERT_TRUE(std::holds_alternative<json::Json>(read)) << errorOf(read);
        EXPECT_EQ(std::get<json::Json>(read).str(), m_old.str());
    }
    EXPECT_FALSE(m_driver->exists("engine/status")) << "a collection is no document";
    EXPECT_FALSE(m_driver->exists("engine/status/1"));
    EXPECT_THAT(entries(m_root / "engine/status"), UnorderedElementsAre("0")) << "no temporary file left";
}

TEST_F(FileDriverTest, CreateRefusals)
{
    ASSERT_EQ(m_driver->createDoc("a/b/0", m_old), std::nullopt);
    EXPECT_EQ(errorOf(m_driver->createDoc("a/b/0", m_new)), "File '" + pathText("a/b/0") + "' already exists");
    EXPECT_EQ(errorOf(m_driver->createDoc("a/b", m_new)), "File '" + pathText("a/b") + "' already exists");
    // 'a/b/0' is a file, so nothing can exist below it and the existence check passes. The refusal
    // comes from creating the parent folder, with error 20.
    EXPECT_EQ(errorOf(m_driver->createDoc("a/b/0/c", m_new)),
              "Directory '" + pathText("a/b/0") + "' could not be created: (20) Not a directory");
    EXPECT_EQ(readFile(m_root / "a/b/0"), m_old.prettyStr());
}

// Parsing accepts the repeated key, so the refusal has to come from the driver. The same message
// is expected whether or not the document exists, as the content is checked first.
TEST_F(FileDriverTest, DuplicateKeysAreNeverWritten)
{
    const json::Json duplicated(R"({"k":1,"k":2})");
    const std::string expected = "Content 'a/b/0' has duplicate keys: Duplicate key 'k' found in JSON object.";

    EXPECT_EQ(errorOf(m_driver->createDoc("a/b/0", duplicated)), expected);
    EXPECT_EQ(errorOf(m_driver->updateDoc("a/b/0", duplicated)), expected);
    // Not even the folder 'a' was made.
    EXPECT_THAT(entries(m_root), IsEmpty());

    ASSERT_EQ(m_driver->createDoc("a/b/0", m_old), std::nullopt);
    EXPECT_EQ(errorOf(m_driver->createDoc("a/b/0", duplicated)), expected) << "checked before existence";
    EXPECT_EQ(errorOf(m_driver->updateDoc("a/b/0", duplicated)), expected);
    EXPECT_EQ(readFile(m_root / "a/b/0"), m_old.prettyStr());
}

TEST_F(FileDriverTest, UpdateAndUpsert)
{
    EXPECT_EQ(errorOf(m_driver->updateDoc("a/b/0", m_new)), "File '" + pathText("a/b/0") + "' does not exist");
    EXPECT_THAT(entries(m_root), IsEmpty()) << "update creates nothing";

    ASSERT_EQ(m_driver->upsertDoc("a/b/0", m_old), std::nullopt) << "creates the missing directories";
    EXPECT_EQ(readFile(m_root / "a/b/0"), m_old.prettyStr());

    ASSERT_EQ(m_driver->updateDoc("a/b/0", m_new), std::nullopt);
    EXPECT_EQ(readFile(m_root / "a/b/0"), m_new.prettyStr());
    // The document exists now, so this upsert takes the update path, whereas the first one took
    // the create path.
    ASSERT_EQ(m_driver->upsertDoc("a/b/0", m_old), std::nullopt);
    EXPECT_EQ(readFile(m_root / "a/b/0"), m_old.prettyStr());

    EXPECT_EQ(errorOf(m_driver->updateDoc("a/b", m_new)), "File '" + pathText("a/b") + "' is a directory");
    EXPECT_THAT(entries(m_root / "a/b"), UnorderedElementsAre("0"));
}

TEST_F(FileDriverTest, ReadErrors)
{
    fs::create_directories(m_root / "a/b");
    // Written by hand, since the driver would not produce broken, empty or compact files.
    writeFile(m_root / "a/b/bad", "{\"open\":");
    writeFile(m_root / "a/b/empty", "");
    writeFile(m_root / "a/b/compact", R"({"x":[1]})");

    EXPECT_EQ(errorOf(m_driver->readDoc("a/b/none")), "File '" + pathText("a/b/none") + "' does not exist");
    EXPECT_EQ(errorOf(m_driver->readDoc("a/b")), "File '" + pathText("a/b") + "' is a directory");
    for (const char* name : {"a/b/bad", "a/b/empty"})
    {
        // Only the start of the message is compared; the rest is the parser's own wording.
        EXPECT_THAT(errorOf(m_driver->readDoc(name)),
                    HasSubstr("File '" + pathText(name) + "' could not be parsed: "))
            << name;
    }
    const auto compact = m_driver->readDoc("a/b/compact");
    ASSERT_TRUE(std::holds_alternative<json::Json>(compact)) << errorOf(compact);
    EXPECT_EQ(std::get<json::Json>(compact).str(), R"({"x":[1]})");
}

// For each form of the root, 'a' has to survive the first deletion because 'c' is still in it, and
// go with the second. The document 'top' has no folder of its own, so its deletion must remove no
// directory at all.
TEST_F(FileDriverTest, DeleteRemovesEmptiedDirectoriesButNeverTheRoot)
{
    // The root is compared whatever form its path was given in.
    for (const std::string rootForm : {"", "/", "/."})
    {
        FileDriver driver(m_root.string() + rootForm);
        ASSERT_EQ(driver.createDoc("a/b/0", m_old), std::nullopt);
        ASSERT_EQ(driver.createDoc("a/c/0", m_old), std::nullopt);

        ASSERT_EQ(driver.deleteDoc("a/b/0"), std::nullopt) << rootForm;
        EXPECT_THAT(entries(m_root / "a"), UnorderedElementsAre("c")) << rootForm;
        ASSERT_EQ(driver.deleteDoc("a/c/0"), std::nullopt) << rootForm;
        EXPECT_TRUE(fs::is_directory(m_root)) << rootForm;
        EXPECT_THAT(entries(m_root), IsEmpty()) << rootForm;

        ASSERT_EQ(driver.createDoc("top", m_old), std::nullopt);
        ASSERT_EQ(driver.deleteDoc("top"), std::nullopt) << rootForm;
        EXPECT_TRUE(fs::is_directory(m_root)) << rootForm;
    }

    ASSERT_EQ(m_driver->createDoc("a/b/0", m_old), std::nullopt);
    // A collection is not deleted as a document: exists is false for a directory.
    EXPECT_EQ(errorOf(m_driver->deleteDoc("a/b")), "File '" + pathText("a/b") + "' does not exist");
    EXPECT_EQ(errorOf(m_driver->deleteDoc("a/b/1")), "File '" + pathText("a/b/1") + "' does not exist");
    EXPECT_TRUE(m_driver->exists("a/b/0"));
}

TEST_F(FileDriverTest, ReadCollection)
{
    ASSERT_EQ(m_driver->createDoc("a/x", m_old), std::nullopt);
    ASSERT_EQ(m_driver->createDoc("a/b/0", m_old), std::nullopt);
    // Made directly, because the driver creates folders only on the way to a document and removes
    // them once emptied.
    fs::create_directory(m_root / "empty");

    const auto col = m_driver->readCol("a");
    ASSERT_TRUE(std::holds_alternative<std::vector<base::Name>>(col)) << errorOf(col);
    // 'a/b' is listed as a child of 'a', but the document 'a/b/0' below it is not.
    EXPECT_THAT(fullNames(std::get<std::vector<base::Name>>(col)), UnorderedElementsAre("a/x", "a/b"));

    const auto empty = m_driver->readCol("empty");
    ASSERT_TRUE(std::holds_alternative<std::vector<base::Name>>(empty)) << errorOf(empty);
    EXPECT_THAT(std::get<std::vector<base::Name>>(empty), IsEmpty());

    EXPECT_EQ(errorOf(m_driver->readCol("a/x")), "File '" + pathText("a/x") + "' is not a directory");
    EXPECT_EQ(errorOf(m_driver->readCol("none")), "File '" + pathText("none") + "' does not exist");
}

TEST_F(FileDriverTest, StrayEntryIsSkippedWithAWarning)
{
    ASSERT_EQ(m_driver->createDoc("geo/mmdb/0", m_old), std::nullopt);
    // The dot makes this an invalid document name, so the entry is skipped with a warning.
    writeFile(m_root / "geo/mmdb/0.bak", "{}");
    // Shaped like a temporary file with half a document in it; this one has to be skipped
    // silently.
    writeFile(m_root / "geo/mmdb/.tmp.1.0123abcd.1", "{\"ver");

    ::testing::internal::CaptureStderr();
    const auto col = m_driver->readCol("geo/mmdb");
    // The capture ends before the first assertion, so a failing ASSERT cannot leave stderr
    // redirected.
    const auto logged = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(std::holds_alternative<std::vector<base::Name>>(col)) << errorOf(col);
    EXPECT_THAT(fullNames(std::get<std::vector<base::Name>>(col)), UnorderedElementsAre("geo/mmdb/0"));
    EXPECT_THAT(logged, HasSubstr("FileDriver readCol skips '" + pathText("geo/mmdb/0.bak")
                                  + "': Invalid resource name: 'geo/mmdb/0.bak'"));
    EXPECT_THAT(logged, ::testing::Not(HasSubstr(".tmp."))) << "temporary files are not reported";
}

// Updates a/b/0 in a child whose file size limit is below the new text, so the
// write stops part way. With SIGXFSZ at its default the child dies there, as
// in a crash; ignored, the write fails with EFBIG.
int updateUnderSizeLimit(FileDriver& driver, const json::Json& content, bool ignoreSignal)
{
    // The limits and the signal setting apply to the child only, so the parent can go on writing
    // files of any size.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
        // Keeps the killed child from leaving a core file.
        const rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // 64 bytes, for both the soft and the hard limit.
        const rlimit limit {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child reports through its exit code, 3 for the expected error and 4 for anything
        // else. It leaves by _exit, so the fixture's destructors do not run in it and the parent's
        // temporary directory stays.
        const auto error = driver.updateDoc("a/b/0", content);
        ::_exit(error && error->message.find("could not be written: (27) File too large") != std::string::npos ? 3
                                                                                                              : 4);
    }
    // The raw wait status is returned, for the caller to take apart with the WIF macros.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Interrupts an update twice, first by a fatal signal and then by a write error, and expects the
// old document to be intact each time. At the end a normal update must still work beside the
// leftover file.
TEST_F(FileDriverTest, InterruptedWriteLeavesTheOldDocument)
{
    ASSERT_EQ(m_driver->createDoc("a/b/0", m_old), std::nullopt);
    json::Json big;
    // Over 4096 bytes of text, far beyond the child's limit of 64.
    big.setString(std::string(4096, 'x'), "/payload");

    const int crashed = updateUnderSizeLimit(*m_driver, big, false);
    ASSERT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == SIGXFSZ) << "status " << crashed;
    const auto afterCrash = m_driver->readDoc("a/b/0");
    ASSERT_TRUE(std::holds_alternative<json::Json>(afterCrash)) << errorOf(afterCrash);
    EXPECT_EQ(std::get<json::Json>(afterCrash).str(), m_old.str());
    // The two are '0' and the child's temporary file, which the killed process could not remove.
    EXPECT_EQ(entries(m_root / "a/b").size(), 2u) << "the partial temporary file stays beside it";
    // The leftover is on disk but must not be listed as a document.
    const auto col = m_driver->readCol("a/b");
    ASSERT_TRUE(std::holds_alternative<std::vector<base::Name>>(col)) << errorOf(col);
    EXPECT_THAT(fullNames(std::get<std::vector<base::Name>>(col)), UnorderedElementsAre("a/b/0"));

    const int failed = updateUnderSizeLimit(*m_driver, big, true);
    ASSERT_TRUE(WIFEXITED(failed) && WEXITSTATUS(failed) == 3) << "status " << failed;
    EXPECT_EQ(readFile(m_root / "a/b/0"), m_old.prettyStr());
    // Still two: '0' and the leftover of the first child. A third entry would mean that the failed
    // write had left its file too.
    EXPECT_EQ(entries(m_root / "a/b").size(), 2u) << "a failed write removes its temporary file";

    ASSERT_EQ(m_driver->updateDoc("a/b/0", big), std::nullopt);
    EXPECT_EQ(readFile(m_root / "a/b/0"), big.prettyStr());
}

// Covers both places that clear leftovers, the constructor and deleteDoc. The leftovers come from
// child processes, so the parent does not take them for its own writes in flight.
TEST_F(FileDriverTest, StaleTemporaryFilesGoAtConstructionAndDoNotKeepFolders)
{
    ASSERT_EQ(m_driver->createDoc("a/b/0", m_old), std::nullopt);
    json::Json big;
    big.setString(std::string(4096, 'x'), "/payload");

    const int crashed = updateUnderSizeLimit(*m_driver, big, false);
    ASSERT_TRUE(WIFSIGNALED(crashed)) << "status " << crashed;
    ASSERT_EQ(entries(m_root / "a/b").size(), 2u);
    // It has the prefix but not the full form of a temporary name, so the sweep must leave it
    // alone.
    writeFile(m_root / "a/b/.tmp.x", "not one of ours");
    FileDriver restarted(m_root);
    EXPECT_THAT(entries(m_root / "a/b"), UnorderedElementsAre("0", ".tmp.x"));
    // Removed by hand, as it would otherwise keep 'a/b' from becoming empty in the second half.
    fs::remove(m_root / "a/b/.tmp.x");

    ASSERT_TRUE(WIFSIGNALED(updateUnderSizeLimit(restarted, big, false)));
    ASSERT_EQ(entries(m_root / "a/b").size(), 2u);
    // The second child's leftover is still in 'a/b'. Deleting the document has to clear it as
    // well, or neither 'a/b' nor 'a' could go.
    ASSERT_EQ(restarted.deleteDoc("a/b/0"), std::nullopt);
    EXPECT_THAT(entries(m_root), IsEmpty());
}

TEST_F(FileDriverTest, UpdateKeepsModeAndOwner)
{
    ASSERT_EQ(m_driver->createDoc("a/0", m_old), std::nullopt);
    const auto path = m_root / "a/0";
    // Narrower than the mode a new file usually gets, so a replacement that did not copy the mode
    // would be noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // Giving a file to another user takes root, so ownership is checked only then.
    const bool root = ::geteuid() == 0;
    if (root)
    {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }

    ASSERT_EQ(m_driver->updateDoc("a/0", m_new), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root)
    {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(readFile(path), m_new.prettyStr());
}

TEST_F(FileDriverTest, LinksAreWrittenThroughInsideTheRootOnly)
{
    ASSERT_EQ(m_driver->createDoc("a/real", m_old), std::nullopt);
    // A relative target, resolved from the link's own folder 'a'.
    fs::create_symlink("real", m_root / "a/link");
    ASSERT_EQ(m_driver->updateDoc("a/link", m_new), std::nullopt);
    // A plain rename over the path would have put a regular file in the link's place.
    EXPECT_TRUE(fs::is_symlink(m_root / "a/link"));
    EXPECT_EQ(readFile(m_root / "a/real"), m_new.prettyStr());

    writeFile(m_tmp / "outside", "{}");
    // The link lies inside the root but its target does not, so the update must be refused, with
    // both link and target left unchanged.
    fs::create_symlink(m_tmp / "outside", m_root / "a/out");
    EXPECT_THAT(errorOf(m_driver->updateDoc("a/out", m_new)),
                HasSubstr("File '" + pathText("a/out") + "' could not be written: '" + pathText("a/out")
                          + "' is a symbolic link to '" + (m_tmp / "outside").string() + "', outside"));
    EXPECT_EQ(readFile(m_tmp / "outside"), "{}");
    EXPECT_TRUE(fs::is_symlink(m_root / "a/out"));
}

TEST_F(FileDriverTest, LongLastNamePart)
{
    // 250 characters fit the usual Linux limit of 255 bytes for a file name. The prefix '.tmp.'
    // and the whole name would already use all 255, leaving no room for anything that makes the
    // temporary name unique.
    const std::string name = "a/" + std::string(250, 'n');
    ASSERT_EQ(m_driver->createDoc(name, m_old), std::nullopt);
    ASSERT_EQ(m_driver->updateDoc(name, m_new), std::nullopt);
    EXPECT_EQ(readFile(m_root / name), m_new.prettyStr());
    // One entry means that no temporary file was left behind.
    EXPECT_EQ(entries(m_root / "a").size(), 1u);
}

// A folder the process cannot write gets the document rewritten in place;
// where the document is not writable either, the system's error is reported.
TEST_F(FileDriverTest, ReadOnlyFolderFallsBackToAnInPlaceWrite)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    ASSERT_EQ(m_driver->createDoc("ro/mine", m_old), std::nullopt);
    ASSERT_EQ(m_driver->createDoc("ro/theirs", m_old), std::nullopt);
    // 'mine' goes to the user the child will become, while 'theirs' stays with root. Both lie in a
    // folder which that user may enter but not write.
    ASSERT_EQ(::chown((m_root / "ro/mine").c_str(), 65534, 65534), 0);
    // Every level from the temporary directory down has to be open to the other user, or the child
    // could not reach the documents.
    for (const auto& dir : {m_tmp, m_root, m_root / "ro"})
    {
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    }

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The group has to change first: once the user id is dropped, the process no longer has
        // the right to change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        {
            ::_exit(2);
        }
        // In-place writing has to succeed here, since the child owns the file. Exit codes tell the
        // parent what went wrong: 2 for the change of user, 3 for this update, 4 for an unexpected
        // message below.
        if (m_driver->updateDoc("ro/mine", m_new))
        {
            ::_exit(3);
        }
        const auto refused = errorOf(m_driver->updateDoc("ro/theirs", m_new));
        ::_exit(refused == "File '" + pathText("ro/theirs") + "' could not be opened on writing mode: (13) Permission denied"
                    ? 0
                    : 4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Checked in the parent, which still runs as root and can read both files whatever their
    // modes.
    EXPECT_EQ(readFile(m_root / "ro/mine"), m_new.prettyStr());
    EXPECT_EQ(readFile(m_root / "ro/theirs"), m_old.prettyStr());
    // Neither the fallback nor the refusal may leave a temporary file.
    EXPECT_THAT(entries(m_root / "ro"), UnorderedElementsAre("mine", "theirs"));
}
} // namespace
