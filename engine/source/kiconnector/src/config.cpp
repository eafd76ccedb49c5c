// Writes the standalone connector settings as the library's JSON configuration.
#include <kiconnector/config.hpp>

#include <nlohmann/json.hpp>

namespace kiconnector
{
std::string Config::toJson() const
{
    nlohmann::json out;
    out["hosts"] = hosts;
    // One of the three is enough: with just a key set, "ssl" holds "key" and nothing else.
    if (!certificateAuthorities.empty() || !certificate.empty() || !key.empty())
    {
        auto& ssl = out["ssl"];
        ssl = nlohmann::json::object();
        if (!certificateAuthorities.empty())
        {
            ssl["certificate_authorities"] = certificateAuthorities;
        }
        if (!certificate.empty())
        {
            ssl["certificate"] = certificate;
        }
        if (!key.empty())
        {
            ssl["key"] = key;
        }
    }
    // Zeros are written too: a default Config gives
    // {"hosts":[],"max_queue_bytes":0,"max_retry_delay_seconds":0}.
    out["max_queue_bytes"] = maxQueueBytes;
    out["max_retry_delay_seconds"] = maxRetryDelaySeconds;
    // Throws nlohmann's type_error when a setting is not valid UTF-8.
    return out.dump();
}
} // namespace kiconnector
