// The indexer client's settings read from its configuration object and checked.
#include "settings.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <search_bridge/indexerConnectorException.hpp>

namespace search_bridge
{
namespace
{
// Being noreturn, it lets the readers below use a value right after its check, without an else
// branch.
[[noreturn]] void invalid(const std::string& what)
{
    throw IndexerConnectorException("Invalid indexer connector configuration: " + what);
}

// Absent and 0 keep the default; anything but an unsigned integer is refused.
void readUnsigned(const nlohmann::json& config, const char* key, uint64_t& out, bool zeroKeepsDefault = true)
{
    const auto it = config.find(key);
    if (it == config.end())
    {
        return;
    }
    // The JSON library stores a number parsed from text as unsigned, but one built from a C++ int
    // as signed. Both forms of 5 pass; -1, 1.5 and "5" do not.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0))
    {
        invalid(std::string("'") + key + "' must be an unsigned integer");
    }
    const auto value = it->get<uint64_t>();
    if (value != 0 || !zeroKeepsDefault)
    {
        out = value;
    }
}

void readSeconds(const nlohmann::json& config, const char* key, std::chrono::seconds& out, bool zeroKeepsDefault = true)
{
    // Starts from the default, so that when readUnsigned leaves the value alone the same default
    // is written back.
    uint64_t value = static_cast<uint64_t>(out.count());
    readUnsigned(config, key, value, zeroKeepsDefault);
    // Keep far-off values representable.
    constexpr uint64_t kMaxSeconds = 100ULL * 365 * 24 * 3600;
    // A hundred years is about 3.15e18 ns, which still fits the signed 64-bit nanosecond count
    // that clocks commonly use (up to about 9.22e18). A larger value could overflow when added to
    // a time point.
    out = std::chrono::seconds(static_cast<int64_t>(value > kMaxSeconds ? kMaxSeconds : value));
}

// `where` only prefixes the key in the message, as in 'ssl.key'. An absent key and an empty string
// both come back empty, but null is refused because it is not a string.
std::string readText(const nlohmann::json& object, const char* key, const std::string& where)
{
    const auto it = object.find(key);
    if (it == object.end())
    {
        return {};
    }
    if (!it->is_string())
    {
        invalid("'" + where + key + "' must be a string");
    }
    return it->get<std::string>();
}

std::string normaliseHost(std::string host)
{
    if (host.empty())
    {
        invalid("'hosts' holds an empty entry");
    }
    if (host.find("://") == std::string::npos)
    {
        host = "https://" + host;
    }
    else if (host.rfind("http://", 0) != 0 && host.rfind("https://", 0) != 0)
    {
        // The message goes through hostLabel because the URL may carry a user name and password.
        invalid("host '" + hostLabel(host) + "' must use http or https");
    }
    while (host.back() == '/')
    {
        host.pop_back();
    }
    return host;
}

// A CA file is handed to every reader of the bundle: a key there is a secret out of place, and
// no certificate to verify the indexer with.
std::string readCaFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        invalid("cannot read certificate authority file '" + path + "': " + std::strerror(errno));
    }
    std::string pem {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The marker leaves out the words before it, so it matches plain, RSA, EC and encrypted
    // private keys alike.
    if (pem.find("PRIVATE KEY-----") != std::string::npos)
    {
        invalid("certificate authority file '" + path
                + "' holds a private key: it must hold only the certificate of the CA that issued the indexer's "
                  "(move the key out of it, and keep it readable by root alone)");
    }
    return pem;
}

void readSsl(const nlohmann::json& config, Settings& settings)
{
    const auto it = config.find("ssl");
    if (it == config.end() || it->is_null())
    {
        return;
    }
    if (!it->is_object())
    {
        invalid("'ssl' must be an object");
    }
    const auto& ssl = *it;
    if (const auto cas = ssl.find("certificate_authorities"); cas != ssl.end())
    {
        if (!cas->is_array())
        {
            invalid("'ssl.certificate_authorities' must be an array");
        }
        for (const auto& path : *cas)
        {
            if (!path.is_string())
            {
                invalid("'ssl.certificate_authorities' must hold strings");
            }
            auto pem = readCaFile(path.get<std::string>());
            // The files are joined into one bundle. Without this line break the END marker of one
            // certificate and the BEGIN marker of the next would share a line.
            if (!pem.empty() && pem.back() != '\n')
            {
                pem.push_back('\n');
            }
            settings.caBundle += pem;
        }
    }
    settings.certificate = readText(ssl, "certificate", "ssl.");
    settings.key = readText(ssl, "key", "ssl.");
}
} // namespace

std::string hostLabel(const std::string& url)
{
    const auto scheme = url.find("://");
    const auto start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto at = url.find('@', start);
    return at == std::string::npos || at > url.find('/', start) ? url : url.substr(0, start) + url.substr(at + 1);
}

Settings parseTunables(const nlohmann::json& config)
{
    if (!config.is_object())
    {
        invalid("not a JSON object");
    }
    Settings settings;
    // Where `false` is passed, a configured 0 is taken as a value: for the two retry bounds it
    // switches the bound off in RetryBudget. Elsewhere 0 keeps the default; a monitoring interval
    // of 0 would have IndexerSession::monitor probe without a pause.
    readUnsigned(config, "max_queue_bytes", settings.maxQueueBytes);
    readUnsigned(config, "bulk_max_bytes", settings.bulkMaxBytes);
    readSeconds(config, "flush_interval_seconds", settings.flushInterval, false);
    readSeconds(config, "max_retry_delay_seconds", settings.maxRetryDelay);
    readSeconds(config, "request_timeout_seconds", settings.requestTimeout, false);
    readSeconds(config, "monitoring_interval_seconds", settings.monitoringInterval);
    readUnsigned(config, "max_bulk_size", settings.maxBulkSize);
    readUnsigned(config, "max_retry_attempts", settings.maxRetryAttempts, false);
    readSeconds(config, "max_retry_duration_seconds", settings.maxRetryDuration, false);
    return settings;
}

Settings parseSettings(const nlohmann::json& config)
{
    Settings settings = parseTunables(config);
    const auto hosts = config.find("hosts");
    if (hosts == config.end() || !hosts->is_array() || hosts->empty())
    {
        invalid("'hosts' must be a non-empty array");
    }
    for (const auto& host : *hosts)
    {
        if (!host.is_string())
        {
            invalid("'hosts' must hold strings");
        }
        settings.hosts.push_back(normaliseHost(host.get<std::string>()));
    }
    readSsl(config, settings);
    // An absent or empty "keystore_socket" keeps the built-in path from Settings.
    if (const auto socket = readText(config, "keystore_socket", ""); !socket.empty())
    {
        settings.keystoreSocket = socket;
    }
    return settings;
}
} // namespace search_bridge
