// Tests of kelto-manager-keystore run as a program: values, refusals, home, root.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <rocksdb_utils/rocksDBWrapper.hpp>

#include "keystore_tool/keystoreTool.hpp"
#include "tempDir.hpp"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{
// Starts the built tool as a child process against a temporary home and compares exit status,
// standard output and standard error. The fixture's run feeds standard input from a file and
// collects both outputs in files, which are returned as a ToolRun. The store lives in the home, so
// successive runs within one test see each other's values, while the input and output files stay
// in a separate scratch directory.
struct ToolRun
{
    // The exit code, or -1 when the child did not exit normally; 127 means that the program could
    // not be executed.
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string usage()
{
    std::ostringstream out;
    keystore_tool::printKeystoreUsage(out);
    return out.str();
}
} // namespace

class KeystoreToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_io);
        // As root the tool becomes the manager user, who must be able to use the home.
        if (::geteuid() == 0)
        {
            // Without this account m_managerUid stays empty, and the test that needs it skips
            // itself.
            if (const passwd* user = ::getpwnam("kelto-manager"))
            {
                m_managerUid = user->pw_uid;
                ASSERT_EQ(::chown(m_home.path().c_str(), user->pw_uid, user->pw_gid), 0);
            }
        }
    }

    // Runs the program to its end with the given arguments and standard input. With withHome false
    // the variable is removed, so the tool has to find its home from its own location.
    ToolRun run(const std::vector<std::string>& arguments,
            const std::string& input = "",
            const std::string& program = KEYSTORE_TOOL,
            bool withHome = true)
    {
        // The temporary stream is destroyed at the end of this statement, so the input is flushed
        // before the child opens the file.
        std::ofstream(m_io / "in", std::ios::binary) << input;
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::dup2(::open((m_io / "in").c_str(), O_RDONLY), 0);
            ::dup2(::open((m_io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            ::dup2(::open((m_io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            // execv takes pointers to non-const char. The strings they point to stay alive in the
            // child until the exec replaces it.
            std::vector<char*> argv {const_cast<char*>(program.c_str())};
            for (const auto& argument : arguments)
            {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            if (withHome)
            {
                ::setenv("KELTO_MANAGER_HOME", m_homeOverride.empty() ? m_home.path().c_str() : m_homeOverride.c_str(), 1);
            }
            else
            {
                ::unsetenv("KELTO_MANAGER_HOME");
            }
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Read after waitpid, when the child can write no more.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(m_io / "out"), readAll(m_io / "err")};
    }

    TempDir m_home;
    TempDir m_scratch;
    // Initialized from m_scratch, so it must stay declared after it.
    std::filesystem::path m_io = m_scratch.path() / "io";
    // When not empty, this replaces the temporary home in the child's environment.
    std::string m_homeOverride;
    std::optional<uid_t> m_managerUid;
};

TEST_F(KeystoreToolTest, WritesAndReadsValues)
{
    // Reading a value that was never stored fails with status 1 but prints nothing on either
    // stream.
    const auto never = run({"-f", "indexer", "-k", "username", "-g"});
    EXPECT_EQ(never.status, 1);
    EXPECT_EQ(never.out, "");
    EXPECT_EQ(never.err, "");

    EXPECT_EQ(run({"-f", "indexer", "-k", "username", "-v", "x"}).status, 0);
    const auto read = run({"-k", "username", "-g", "-f", "indexer"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, "x\n");

    // The word after -v is the value even when it looks like an option: -h is stored here and no
    // help is shown.
    EXPECT_EQ(run({"-v", "-h", "-f", "a", "-k", "b"}).status, 0);
    EXPECT_EQ(run({"-f", "a", "-k", "b", "-g"}).out, "-h\n");

    // Without -v or -vp the value comes from standard input, and just its first line is kept.
    EXPECT_EQ(run({"-f", "indexer", "-k", "password"}, "s3cret\nsecond line\n").status, 0);
    EXPECT_EQ(run({"-f", "indexer", "-k", "password", "-g"}).out, "s3cret\n");

    const auto file = m_scratch.path() / "value.txt";
    std::ofstream(file) << "from file\nignored\n";
    EXPECT_EQ(run({"-f", "indexer", "-k", "password", "-vp", file.string()}).status, 0);
    EXPECT_EQ(run({"-f", "indexer", "-k", "password", "-g"}).out, "from file\n");

    // An empty first line in a file is accepted with status 0, yet reading it back gives status 1
    // and no output, as for a value never stored.
    std::ofstream(file, std::ios::trunc) << "\nsecond\n";
    EXPECT_EQ(run({"-f", "indexer", "-k", "password", "-vp", file.string()}).status, 0);
    const auto empty = run({"-f", "indexer", "-k", "password", "-g"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
}

TEST_F(KeystoreToolTest, RefusedCommandLinesPrintTheUsage)
{
    // Each case pairs the arguments with the message expected on standard error. An -f with
    // nothing after it is "not found", while an -f followed by an empty word is "empty". In the
    // last case the unknown option comes first and wins over -h.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases {
        {{"-f", "indexer", "-k", "username", "-v", "x", "-g"}, "-g does not take a value."},
        {{"-f", "indexer", "-k", "username", "-v", "x", "-vp", "file"}, "Invalid arguments."},
        {{"-f", "indexer", "-v", "x"}, "Switch value: -k not found."},
        {{"-k", "b", "-f", ""}, "Switch value: -f is empty."},
        {{"-k", "b", "-f"}, "Switch value: -f not found."},
        {{"-x"}, "Unknown option: -x"},
        {{"-x", "-h"}, "Unknown option: -x"},
    };
    for (const auto& [arguments, message] : cases)
    {
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 1) << message;
        EXPECT_EQ(result.err, message + "\n");
        EXPECT_EQ(result.out, usage()) << message;
    }
    // Help succeeds although -k is absent, so the required switches are not demanded once -h is
    // met.
    const auto help = run({"-f", "x", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage());
    // Pins the literal beginning, since comparing with usage() alone would accept whatever text
    // that function printed.
    EXPECT_THAT(help.out, StartsWith("\nUsage: kelto-manager-keystore <option(s)>\nOptions:\n\t-h \t\t\tShow"));
    // Neither the refusals nor the help may have created a store.
    EXPECT_FALSE(std::filesystem::exists(m_home.path() / "queue"));
}

TEST_F(KeystoreToolTest, ValueSourcesThatFail)
{
    const auto file = m_scratch.path() / "empty.txt";
    // Opening the stream is enough to create the file, which stays at zero bytes.
    std::ofstream(file).flush();
    // Arguments, standard input and the exact error text. An empty first line on standard input is
    // refused, unlike the same content in a file.
    const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases {
        {{"-f", "f", "-k", "k"}, "", "Error reading from stdin.\n"},
        {{"-f", "f", "-k", "k"}, "\nvalue\n", "Error reading from stdin.\n"},
        {{"-f", "f", "-k", "k", "-vp", file.string()}, "", "Error reading file.\n"},
        {{"-f", "f", "-k", "k", "-vp", (m_scratch.path() / "missing").string()}, "", "Error opening file.\n"},
    };
    for (const auto& [arguments, input, message] : cases)
    {
        const auto result = run(arguments, input);
        EXPECT_EQ(result.status, 1) << message;
        EXPECT_EQ(result.err, message);
        EXPECT_EQ(result.out, "");
    }
    // The value has to be obtained before the store is created, so a failing source leaves the
    // home without a queue directory.
    EXPECT_FALSE(std::filesystem::exists(m_home.path() / "queue"));
}

TEST_F(KeystoreToolTest, HomeComesFromTheEnvironmentOrTheProgramsBinDirectory)
{
    m_homeOverride = (m_scratch.path() / "missing").string();
    // Even -h fails here, so the home must be resolved before the help is printed.
    const auto missing = run({"-h"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "No such file or directory\n");
    EXPECT_EQ(missing.out, "");
    m_homeOverride.clear();

    const auto bin = m_home.path() / "bin";
    std::filesystem::create_directories(bin);
    // The copy runs from <home>/bin, so dropping the file name and then "bin" leads back to the
    // temporary home.
    std::filesystem::copy_file(KEYSTORE_TOOL, bin / "kelto-manager-keystore");
    EXPECT_EQ(run({"-f", "f", "-k", "k", "-v", "v"}, "", (bin / "kelto-manager-keystore").string(), false).status, 0);
    EXPECT_TRUE(std::filesystem::is_directory(m_home.path() / "queue" / "keystore"));
}

TEST_F(KeystoreToolTest, RootWritesTheStoreAsTheManagerUser)
{
    if (!m_managerUid)
    {
        GTEST_SKIP() << "needs root and the kelto-manager user";
    }
    // Readable by root alone, so the run succeeds only if the tool reads the file before it gives
    // up root.
    const auto file = m_scratch.path() / "root-only.txt";
    std::ofstream(file) << "secret\n";
    ::chmod(file.c_str(), 0600);
    ASSERT_EQ(run({"-f", "f", "-k", "k", "-vp", file.string()}).status, 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home.path() / "queue"))
    {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, *m_managerUid) << entry.path();
        // The mask 07 covers the permissions of others: 0660 passes, 0664 does not.
        EXPECT_EQ(info.st_mode & 07, 0U) << entry.path();
    }
    EXPECT_EQ(run({"-f", "f", "-k", "k", "-g"}).out, "secret\n");

    // The master key belongs to the manager user alone; the value is nowhere in the clear.
    struct stat key {};
    ASSERT_EQ(::lstat((m_home.path() / "var" / "keystore.key").c_str(), &key), 0);
    EXPECT_TRUE(S_ISREG(key.st_mode));
    EXPECT_EQ(key.st_mode & 07777, 0600U);
    EXPECT_EQ(key.st_uid, *m_managerUid);
    // Walks the whole home, not just the queue directory, so a copy left in another file would be
    // found as well.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home.path()))
    {
        if (entry.is_regular_file())
        {
            EXPECT_EQ(readAll(entry.path()).find("secret"), std::string::npos) << entry.path();
        }
    }
}

TEST_F(KeystoreToolTest, MissingMasterKeyFileIsNamed)
{
    // The first run creates both key and store; removing the key afterwards leaves sealed values
    // behind. The read must then fail and name the file.
    ASSERT_EQ(run({"-f", "f", "-k", "k", "-v", "value"}).status, 0);
    std::filesystem::remove(m_home.path() / "var" / "keystore.key");
    const auto result = run({"-f", "f", "-k", "k", "-g"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "The master key file 'var/keystore.key' is missing, but the key store 'queue/keystore' holds values "
              "sealed under it\n");
}

// Escaped for the socket's answer, 3 MiB of control bytes would need 18 MiB: refused, nothing stored.
TEST_F(KeystoreToolTest, ValueWhoseReadAnswerWouldNotFitAFrameIsRefused)
{
    const auto file = m_scratch.path() / "control.txt";
    // With no newline in it, the whole content is one value. 3145728 bytes at six characters each
    // make 18874368; the other 73 bytes of the expected size are the rest of the answer.
    std::ofstream(file, std::ios::binary) << std::string(3 * 1024 * 1024, '\x01');
    const auto result = run({"-f", "f", "-k", "k", "-vp", file.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err,
                HasSubstr("Value too large: reading it back would take an answer of 18874441 bytes"));
    // Status 1 on reading shows that the refused value was not stored.
    EXPECT_EQ(run({"-f", "f", "-k", "k", "-g"}).status, 1);
}
