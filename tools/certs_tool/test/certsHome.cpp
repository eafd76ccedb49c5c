// CertsHome: the tool tests' home, CA and leaf, and the real program run as a user.
#include "certsHome.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace manager_certs::test
{
namespace pt = portald::testsupport;

// Gives the tool tests their surroundings: a temporary home with a configuration, a root CA and a
// leaf, and a runner that starts the real program in a child process. CertsHome writes the files
// and args() points the program at them, while runTool collects the exit status and both output
// streams through temporary files.
uid_t nobodyUid()
{
    const passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ToolRun runTool(const std::vector<std::string>& arguments, std::optional<uid_t> user, const std::filesystem::path& cwd)
{
    char outName[] = "/tmp/certs-out-XXXXXX";
    char errName[] = "/tmp/certs-err-XXXXXX";
    int outFd = ::mkstemp(outName);
    int errFd = ::mkstemp(errName);
    std::vector<std::string> all {CERTS_TOOL};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers refer into the strings of `all`, which must not change again before execv.
    std::vector<char*> argv;
    for (auto& argument : all)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
        {
            ::_exit(126);
        }
        // The group goes first, since after setuid has given up root the process may no longer
        // change it. Exit code 126 marks a failed setup and 127 a failed execv.
        if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0))
        {
            ::_exit(126);
        }
        ::unsetenv("KELTO_MANAGER_HOME");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ToolRun run;
    // A child killed by a signal has no exit code and is reported as -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Reading by name opens the file afresh at offset 0, whereas outFd shares its offset with the
    // child, which has moved it to the end.
    run.out = readAll(outName);
    run.err = readAll(errName);
    ::close(outFd);
    ::close(errFd);
    ::unlink(outName);
    ::unlink(errName);
    return run;
}

std::string publishedText(const ca_bundle::CertificateList& certificates, int64_t generation)
{
    // The digest is taken from the same list that is serialised below, so block and certificates
    // agree for any generation passed in.
    ca_bundle::PublicationBlock block {generation, ca_bundle::contentSha256(certificates), "2026-01-01T00:00:00Z",
                                       "test"};
    return ca_bundle::renderBlock(block) + ca_bundle::serializeCertificates(certificates);
}

pt::Certificate makeCa(const std::string& name, int64_t notAfterOffset)
{
    pt::CertificateRecipe recipe;
    recipe.commonName = name;
    recipe.ca = true;
    recipe.notAfterOffset = notAfterOffset;
    return pt::makeCertificate(recipe);
}

// `root` is made in the initialiser list because the leaf is signed with it in the body.
CertsHome::CertsHome(const std::string& clusterXml)
    : root(makeCa("test root"))
    , directory_("certs-home")
{
    pt::CertificateRecipe leafSpec;
    leafSpec.commonName = "listener";
    // The address lets a test server on loopback present this leaf and pass host verification.
    leafSpec.sans = std::vector<pt::SubjectAltName> {pt::SubjectAltName::ip("127.0.0.1")};
    leaf = pt::makeCertificate(leafSpec, &root);
    std::filesystem::create_directories(home() / "etc");
    pt::writeFile(leafPath(), leaf.pem());
    // The certificate paths are relative, so they resolve only against the home that args() passes
    // with -H.
    pt::writeFile(configuration(),
                  "<kelto_config>\n"
                  "  <indexer><hosts><host>https://127.0.0.1:9200</host></hosts></indexer>\n"
                  "  <cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key>" +
                      clusterXml +
                      "</cluster>\n"
                      "  <remote><https><certificate>etc/leaf.pem</certificate>"
                      "<key>etc/leaf-key.pem</key><ca_certificate>etc/ca.pem</ca_certificate></https></remote>\n"
                      "</kelto_config>\n");
}

std::vector<std::string> CertsHome::args(std::vector<std::string> rest) const
{
    std::vector<std::string> all {"-f", configuration().string(), "-H", home().string()};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

void CertsHome::writeBundle(const std::string& text) const
{
    pt::writeFile(bundle(), text);
}

void CertsHome::publish(const ca_bundle::CertificateList& certificates, int64_t generation) const
{
    writeBundle(publishedText(certificates, generation));
}
} // namespace manager_certs::test
