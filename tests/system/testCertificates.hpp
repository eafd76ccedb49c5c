// makeCertificates, the process tests' CA, portal and client certificates made by openssl.
#pragma once
// Certificates made with the openssl program at test time: a CA and the
// portal's server certificate, as the manager's certs/ folder holds them.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace systemtest
{
// In dir: root-ca.pem with ca.key, portald.pem with portald-key.pem (CN
// manager, for manager.example, localhost and 127.0.0.1), and for each client
// NAME.pem with NAME.key (CN agent) carrying the given subjectAltName. False when a command failed.
inline bool makeCertificates(const std::filesystem::path& dir,
                             const std::vector<std::pair<std::string, std::string>>& clients = {})
{
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string d = "'" + dir.string() + "'";
    const auto run = [](const std::string& command)
    { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
    const auto signedBy =
        [&](const std::string& name, const std::string& key, const std::string& subject, const std::string& san)
    {
        return run("openssl req -newkey ed25519 -nodes -keyout " + d + "/" + key + " -out " + d + "/" + name
                   + ".csr -subj /CN=" + subject)
               && std::system(("printf 'subjectAltName=" + san + "\\n' > " + d + "/" + name + ".ext").c_str()) == 0
               && run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/root-ca.pem -CAkey " + d
                      + "/ca.key -CAcreateserial -days 2 -extfile " + d + "/" + name + ".ext -out " + d + "/" + name
                      + ".pem");
    };
    if (!run("openssl req -x509 -newkey ed25519 -nodes -keyout " + d + "/ca.key -out " + d
             + "/root-ca.pem -days 2 -subj /CN=TestCA")
        || !signedBy("portald", "portald-key.pem", "manager", "DNS:manager.example,DNS:localhost,IP:127.0.0.1"))
    {
        return false;
    }
    for (const auto& [name, san] : clients)
    {
        if (!signedBy(name, name + ".key", "agent", san))
        {
            return false;
        }
    }
    return true;
}
} // namespace systemtest
