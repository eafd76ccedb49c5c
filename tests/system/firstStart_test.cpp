// scripts/first-start.sh on a configuration directory of its own: a fresh
// machine gets every file the daemons read, once; what exists is never rewritten.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engineProcess.hpp"
#include "socketClient.hpp"
#include "temp_dir.hpp"

namespace
{
namespace fs = std::filesystem;
using verdictd::test::shellQuoted;
using verdictd::test::slurp;

struct ScriptRun
{
    // Exit status of the script. It stays -1 when the pipe could not be opened, and is also -1
    // when the shell was ended by a signal.
    int status {-1};
    std::string output;
};

// What `snapshot` records for one path. Comparing the modification time and inode along with the
// content catches a file that was rewritten with the very same bytes.
struct Entry
{
    unsigned mode {0};
    uid_t owner {0};
    gid_t group {0};
    std::string content;
    long long modifiedNs {0};
    // Differs when a file is replaced by a new one, even if content, mode and time were carried
    // over.
    ino_t inode {0};

    // Memberwise, so a field added above joins the comparison by itself; `PrintTo` has to be
    // extended by hand.
    bool operator==(const Entry&) const = default;
};

// Found by GoogleTest through the argument's namespace when an `Entry` comparison fails. It gives
// the content's size and not its text, so two contents of equal length look alike here. The switch
// back to decimal keeps the ids and sizes from being printed in octal.
void PrintTo(const Entry& entry, std::ostream* out)
{
    *out << "mode " << std::oct << entry.mode << std::dec << ", owner " << entry.owner << ":" << entry.group << ", "
         << entry.content.size() << " bytes, modified " << entry.modifiedNs << " ns, inode " << entry.inode;
}

class FirstStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const group* service = getgrnam("kelto-manager");
        const passwd* user = getpwnam("kelto-manager");
        // Without root, files could not be given to another owner or group, and the ownership
        // expectations need the account's real ids.
        if (geteuid() != 0 || service == nullptr || user == nullptr)
        {
            GTEST_SKIP() << "needs root and the kelto-manager user";
        }
        m_group = service->gr_gid;
        m_user = user->pw_uid;
        // The home holds the files the script copies from. `config()` is deliberately not made
        // here: the tests for a fresh machine and for unusable arguments both depend on its
        // absence.
        fs::create_directories(home() / "etc/outputs/default");
        std::ofstream(home() / "etc/outputs/default/events.yml") << "name: output/events/0\n";
        std::ofstream(home() / "etc/kelto-manager-internal-options.conf") << "engine.threads=1\n";
    }

    fs::path home() const { return m_dir.path() / "home"; }
    fs::path config() const { return m_dir.path() / "etc"; }
    fs::path certs() const { return config() / "certs"; }

    // The script on the home, or with the arguments given (already quoted for the shell).
    ScriptRun firstStart(const std::string& environment = "", const std::string& arguments = "") const
    {
        // `environment` goes in front unquoted so that the shell reads it as assignments, as in
        // `NAME=value KELTO_CONFIG_DIR='...' sh ...`; a value with spaces must come already
        // quoted. Empty `arguments` stand for the home, so a run with no argument at all cannot be
        // expressed. Both output streams end up in `output`.
        const auto command = environment + " KELTO_CONFIG_DIR=" + shellQuoted(config().string()) + " sh "
                             + shellQuoted(std::string(KELTO_SOURCE_DIR) + "/scripts/first-start.sh") + " "
                             + (arguments.empty() ? shellQuoted(home().string()) : arguments) + " 2>&1";
        ScriptRun run;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[512];
        // A line longer than 511 characters arrives in pieces, which the appending joins again.
        while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr)
        {
            run.output += buffer;
        }
        const int status = pipe != nullptr ? pclose(pipe) : -1;
        // Turns the wait status into the exit status: a script ending with 1 gives 256 from
        // `pclose`, and 1 here.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    // Exit status of a command whose output doesn't matter. The redirection is appended to the
    // text, so in a compound command it would cover the last part only.
    static int shell(const std::string& command)
    {
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Every file and directory under the configuration directory, as stat and content show it.
    std::map<std::string, Entry> snapshot() const
    {
        std::map<std::string, Entry> entries;
        // Throws when the directory does not exist, so call it only after a successful run or
        // after making the directory. The directory itself is not among the entries.
        for (const auto& item : fs::recursive_directory_iterator(config()))
        {
            struct stat status {};
            ::lstat(item.path().c_str(), &status);
            // The mask drops the file type and keeps the permission, setuid, setgid and sticky
            // bits: 0100640 becomes 0640. Anything but a regular file gets empty content. Seconds
            // and nanoseconds become one number, so 2 s and 5 ns give 2000000005.
            Entry entry {status.st_mode & 07777u,
                         status.st_uid,
                         status.st_gid,
                         item.is_regular_file() ? slurp(item.path()) : "",
                         static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
                         status.st_ino};
            entries[fs::relative(item.path(), config()).string()] = entry;
        }
        return entries;
    }

    manager_config::test::TempDir m_dir;
    gid_t m_group {0};
    uid_t m_user {0};
};

TEST_F(FirstStartTest, AFreshMachineGetsEveryFileOnceAndASecondRunChangesNothing)
{
    const auto first = firstStart("KELTO_MANAGER_CERT_NAMES=DNS:manager.example.net,IP:203.0.113.7");
    // Stops the test here on failure, since the snapshot needs the directory the script makes.
    ASSERT_EQ(first.status, 0) << first.output;
    const auto files = snapshot();
    struct Expected
    {
        const char* path;
        unsigned mode;
        bool serviceGroup;
        bool serviceOwner;
    };
    // The daemons open these after dropping to the service user, and the enrollment daemon rewrites the key file
    // beside them; the CA's key is root's alone.
    const Expected expected[] {
        {"kelto-manager.conf", 0640, true, false},
        {"kelto-manager-internal-options.conf", 0640, true, false},
        {"outputs/default/events.yml", 0640, true, false},
        {"client.keys", 0660, true, true},
        {"enrolld.pass", 0660, true, false},
        {"shared", 0770, true, false},
        {"shared/default", 0770, true, false},
        {"certs", 0750, true, false},
        {"certs/root-ca.pem", 0644, true, false},
        {"certs/root-ca-key.pem", 0600, false, false},
        {"certs/portald.pem", 0640, true, false},
        {"certs/portald-key.pem", 0640, true, false},
    };
    {
        // Checked apart from the table because `snapshot` leaves out the top directory.
        struct stat status {};
        ASSERT_EQ(::stat(config().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777u, 0770u);
        EXPECT_EQ(status.st_gid, m_group);
    }
    for (const auto& file : expected)
    {
        ASSERT_TRUE(files.count(file.path)) << file.path << "\n" << first.output;
        const auto& entry = files.at(file.path);
        EXPECT_EQ(entry.mode, file.mode) << file.path;
        EXPECT_EQ(entry.owner, file.serviceOwner ? m_user : 0u) << file.path;
        EXPECT_EQ(entry.group, file.serviceGroup ? m_group : 0u) << file.path;
    }
    // Twelve listed paths and two directories make 14, so a stray file fails the test too.
    EXPECT_EQ(files.size(), std::size(expected) + 2) << "outputs/ and outputs/default/ besides the files";

    EXPECT_EQ(files.at("client.keys").content, "");
    EXPECT_TRUE(std::regex_match(files.at("enrolld.pass").content, std::regex("[0-9a-f]{64}\n")));
    EXPECT_TRUE(std::regex_search(files.at("kelto-manager.conf").content, std::regex("<key>[0-9a-f]{32}</key>")));
    EXPECT_EQ(files.at("outputs/default/events.yml").content, "name: output/events/0\n");

    // The portal's pair: signed by the local CA, for this host, its addresses, the names given and loopback, the key
    // matching the certificate.
    const auto ca = shellQuoted((certs() / "root-ca.pem").string());
    const auto server = shellQuoted((certs() / "portald.pem").string());
    // Zeroed and filled to one byte less than its size, so the name stays terminated even if it is
    // cut short.
    char host[256] {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    std::vector<std::string> checks {"-verify_ip 127.0.0.1", "-verify_hostname localhost",
                                     "-verify_hostname " + shellQuoted(host), "-verify_hostname manager.example.net",
                                     "-verify_ip 203.0.113.7"};
    char addresses[1024] {};
    if (FILE* pipe = popen("hostname -I 2>/dev/null", "r"))
    {
        (void)!fgets(addresses, sizeof addresses - 1, pipe);
        pclose(pipe);
    }
    // Each round adds an empty slot and reads an address into it. The read that finds nothing more
    // has already added its slot, which the `pop_back` below removes: with two addresses the five
    // checks grow to eight, then shrink to seven.
    for (std::istringstream list(addresses); list >> checks.emplace_back();)
    {
        checks.back() = "-verify_ip " + checks.back();
    }
    checks.pop_back();
    for (const auto& check : checks)
    {
        EXPECT_EQ(shell("openssl verify -purpose sslserver -CAfile " + ca + " " + check + " " + server), 0) << check;
    }
    // A name that was never asked for must be refused; otherwise the successes above would prove
    // nothing about the names.
    EXPECT_NE(shell("openssl verify -purpose sslserver -CAfile " + ca + " -verify_hostname elsewhere.example " + server), 0);
    // Writes beside the configuration directory, not in it, so the later snapshot is unaffected. A
    // failing command leaves an empty file, and so an empty string.
    const auto publicKey = [&](const std::string& command)
    {
        const auto path = (m_dir.path() / "public.pem").string();
        std::system((command + " > " + shellQuoted(path) + " 2>/dev/null").c_str());
        return slurp(path);
    };
    const auto ofCertificate = publicKey("openssl x509 -noout -pubkey -in " + server);
    // Without this, two failed commands would compare equal as empty strings.
    EXPECT_FALSE(ofCertificate.empty());
    EXPECT_EQ(publicKey("openssl pkey -pubout -in " + shellQuoted((certs() / "portald-key.pem").string())), ofCertificate);
    EXPECT_EQ(shell("openssl verify -CAfile " + ca + " " + ca), 0);

    const auto second = firstStart();
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.output, "");
    // Directories are compared as well, so even a scratch file made and removed inside `certs`
    // would show through that directory's modification time.
    EXPECT_EQ(snapshot(), files);
}

TEST_F(FirstStartTest, FilesAlreadyThereAreKept)
{
    fs::create_directories(certs());
    std::ofstream(config() / "kelto-manager.conf") << "<kelto_config><cluster><key>mine</key></cluster></kelto_config>\n";
    std::ofstream(config() / "enrolld.pass") << "an operator's own password\n";
    // A lone certificate: the pair is the operator's to complete, not ours to replace.
    std::ofstream(certs() / "portald.pem") << "operator's certificate\n";
    const auto before = snapshot();

    const auto run = firstStart();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("only one of " + (certs() / "portald.pem").string()), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("wrote a default configuration"), std::string::npos) << run.output;
    const auto after = snapshot();
    // Walks the earlier entries only, since the script may add files that were missing.
    for (const auto& [path, entry] : before)
    {
        // New files change the directory's own entry. The certificate inside has its own key,
        // `certs/portald.pem`, and is still compared.
        if (path == "certs")
        {
            continue; // gained the CA
        }
        ASSERT_TRUE(after.count(path)) << path;
        EXPECT_EQ(after.at(path), entry) << path;
    }
    EXPECT_FALSE(fs::exists(certs() / "portald-key.pem"));
    EXPECT_TRUE(fs::exists(certs() / "root-ca.pem"));
    // No scratch file is left beside the kept ones.
    for (const auto& item : fs::recursive_directory_iterator(config()))
    {
        // `rfind` with position 0 matches only at the start of the name.
        EXPECT_EQ(item.path().filename().string().rfind(".first-start", 0), std::string::npos) << item.path();
    }
}

// Its -h, and arguments it cannot use: its usage, and nothing made.
TEST_F(FirstStartTest, HelpAndArgumentsItCannotUseMakeNothing)
{
    const auto quotedHome = shellQuoted(home().string());
    struct Case
    {
        std::string arguments;
        int status;
        const char* says;
    };
    const std::vector<Case> cases {
        {"-h", 0, "Usage: "},
        {"--help", 0, "Usage: "},
        {"-x", 1, "unknown option '-x'"},
        {quotedHome + " " + quotedHome, 1, "one home at a time"},
        {shellQuoted((m_dir.path() / "nowhere").string()), 1, "is not a directory"},
    };
    for (const auto& [arguments, status, says] : cases)
    {
        const auto run = firstStart("", arguments);
        EXPECT_EQ(run.status, status) << arguments << run.output;
        EXPECT_NE(run.output.find(says), std::string::npos) << arguments << run.output;
        // All cases share one directory, so this also ensures that the next one starts with
        // nothing there.
        EXPECT_FALSE(fs::exists(config())) << arguments;
    }
}

// The recipe for more names, run without removing the pair first: nothing changes, and it says why.
TEST_F(FirstStartTest, NamesForACertificateThatExistsChangeNothingAndSaySo)
{
    // Makes the pair that the second run must find in place.
    ASSERT_EQ(firstStart().status, 0);
    const auto before = snapshot();
    const auto run = firstStart("KELTO_MANAGER_CERT_NAMES=DNS:manager.example.net");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("the portal's certificate was not changed: " + (certs() / "portald.pem").string()
                              + " exists, and names are added only to one made anew; remove "),
              std::string::npos)
        << run.output;
    EXPECT_EQ(snapshot(), before);
}
} // namespace
