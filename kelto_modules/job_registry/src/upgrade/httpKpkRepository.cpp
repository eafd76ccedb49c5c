// The package repository over HTTPS: versions files and packages fetched with a stop.
#include "kpkRepository.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

#include <utils/httpRequest.hpp>
#include <utils/url.hpp>

#include <job_registry/jobRegistry.h>

#include "moduleLogFns.hpp"

namespace job_registry::upgrade
{
namespace
{
constexpr std::uint64_t MAX_VERSIONS_BYTES = 1048576;

std::atomic<bool>& transfersEnabled()
{
    static std::atomic<bool> enabled {true};
    return enabled;
}

const CurlHandlerTypeEnum& multiHandler()
{
    static const CurlHandlerTypeEnum type = CurlHandlerTypeEnum::MULTI;
    return type;
}
} // namespace

HttpKpkRepository::HttpKpkRepository()
    : HttpKpkRepository(Options {})
{
}

HttpKpkRepository::HttpKpkRepository(Options options)
    : m_options(std::move(options))
{
    if (!m_options.caBundle.empty())
    {
        m_caBundle = m_options.caBundle;
    }
    else if (const char* found = tv_find_ca_bundle(nullptr))
    {
        m_caBundle = found;
    }
    transfersEnabled().store(true);
}

std::string HttpKpkRepository::userAgentFor(const std::string& managerVersion)
{
    std::string_view version = managerVersion;
    if (!version.empty() && version.front() == 'v')
    {
        version.remove_prefix(1);
    }
    return version.empty() ? "kelto-manager" : "kelto-manager/" + std::string(version);
}

void HttpKpkRepository::requestStop()
{
    transfersEnabled().exchange(false);
}

TransferResult HttpKpkRepository::fetchVersions(const std::string& url, std::string& body)
{
    TransferResult result;
    if (m_caBundle.empty())
    {
        return result;
    }
    const HttpURL target(url);
    SecureCommunication secure;
    secure.setParameter(AuthenticationParameter::CA_CERTIFICATE, m_caBundle);
    std::string kept;
    bool failed = false;
    std::int64_t status = 0;
    HTTPRequest::instance().get(
        TRequestParameters<std::string> {target, requestDefaults::emptyBody<std::string>(), secure},
        TPostRequestParameters<const std::string&> {[&](const std::string& answer) { kept = answer; },
                                                    [&](const std::string&, std::int64_t code, const std::string&)
                                                    {
                                                        failed = true;
                                                        status = code;
                                                    }},
        ConfigurationParameters {
            m_options.versionsTimeoutMs, multiHandler(), transfersEnabled(), m_options.userAgent, MAX_VERSIONS_BYTES});
    // A transfer the run flag ended may come back as a success holding a cut body: it is a stop.
    if (!transfersEnabled().load())
    {
        result.stopped = true;
        result.httpStatus = failed ? static_cast<std::int32_t>(status) : 0;
        return result;
    }
    if (failed)
    {
        result.httpStatus = static_cast<std::int32_t>(status);
        return result;
    }
    result.ok = true;
    result.httpStatus = 200;
    body = std::move(kept);
    return result;
}

TransferResult HttpKpkRepository::download(const std::string& url, const std::string& path, const StopToken& stop)
{
    TransferResult result;
    if (stop.stopRequested() || !transfersEnabled().load())
    {
        result.stopped = true;
        return result;
    }
    if (m_caBundle.empty())
    {
        return result;
    }
    const HttpURL target(url);
    SecureCommunication secure;
    secure.setParameter(AuthenticationParameter::CA_CERTIFICATE, m_caBundle);
    bool failed = false;
    std::int64_t status = 0;
    TPostRequestParameters<const std::string&> post;
    post.onError = [&](const std::string&, std::int64_t code, const std::string&)
    {
        failed = true;
        status = code;
    };
    post.outputFile = path;
    HTTPRequest::instance().download(
        TRequestParameters<std::string> {target, requestDefaults::emptyBody<std::string>(), secure},
        post,
        ConfigurationParameters {
            m_options.downloadTimeoutMs, multiHandler(), transfersEnabled(), m_options.userAgent, m_options.maxKpkBytes});
    if (!transfersEnabled().load() || stop.stopRequested())
    {
        result.stopped = true;
        result.httpStatus = failed ? static_cast<std::int32_t>(status) : 0;
        return result;
    }
    if (failed)
    {
        result.httpStatus = static_cast<std::int32_t>(status);
        return result;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
    {
        std::filesystem::remove(path, error);
        return result;
    }
    if (size > m_options.maxKpkBytes)
    {
        result.tooLarge = true;
        Log::warning(upgradeLogFn(),
                     "Discarding the KPK downloaded from '%s': its size (%ju bytes) exceeds the limit (%ju bytes).",
                     KELTO_LOG_SITE,
                     url.c_str(),
                     static_cast<std::uintmax_t>(size),
                     static_cast<std::uintmax_t>(m_options.maxKpkBytes));
        std::filesystem::remove(path, error);
        return result;
    }
    result.ok = true;
    result.httpStatus = 200;
    return result;
}

} // namespace job_registry::upgrade
