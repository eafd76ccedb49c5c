// CertsHome and runTool, kelto-manager-certs' test home and its runs.
#pragma once

// A manager home for the tool's tests: a configuration naming etc/ca.pem and
// etc/leaf.pem relative to the home, a root CA and a leaf it signs, and a way
// to run the real program as root or as another user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "ca_bundle/ca_bundle.hpp"
#include "cert_factory/certificateFactory.hpp"
#include "testkit/temporaryDirectory.hpp"

namespace manager_certs::test
{

struct ToolRun
{
    int status {-1};
    std::string out;
    std::string err;
};

// Runs the program with the arguments; as `user` when given (real and
// effective ids), from the working directory `cwd` when given.
ToolRun runTool(const std::vector<std::string>& arguments,
                std::optional<uid_t> user = std::nullopt,
                const std::filesystem::path& cwd = {});

uid_t nobodyUid();

std::string readAll(const std::filesystem::path& path);

// Block for `generation` over the certificates, then their PEM.
std::string publishedText(const ca_bundle::CertificateList& certificates, int64_t generation);

class CertsHome
{
public:
    // `clusterXml` goes inside <cluster> beside the key.
    explicit CertsHome(const std::string& clusterXml = "");

    const std::filesystem::path& home() const { return directory_.path(); }
    std::filesystem::path bundle() const { return home() / "etc" / "ca.pem"; }
    std::filesystem::path leafPath() const { return home() / "etc" / "leaf.pem"; }
    std::filesystem::path configuration() const { return home() / "etc" / "kelto-manager.conf"; }

    // -f and -H for this home, then the arguments.
    std::vector<std::string> args(std::vector<std::string> rest) const;

    void writeBundle(const std::string& text) const;
    void publish(const ca_bundle::CertificateList& certificates, int64_t generation) const;

    portald::testsupport::Certificate root;
    portald::testsupport::Certificate leaf;

private:
    testkit::TemporaryDirectory directory_;
};

portald::testsupport::Certificate makeCa(const std::string& name, int64_t notAfterOffset = 86400 * 30 + 3600);

} // namespace manager_certs::test
