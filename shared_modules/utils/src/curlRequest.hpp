// cURLRequest and PostData, the base of the request kinds: URL, headers, TLS options,
// credentials, redirects and the output file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <log_hook/logHook.hpp>
#include <utils/requestImplementator.hpp>
#include <utils/requestTables.hpp>
#include <utils/secureCommunication.hpp>

#include "builder.hpp"
#include "fsWrapper.hpp"

namespace requestScheme
{
// Redirects and credentials follow the scheme, whatever its letter case.
inline bool isHttps(std::string_view url)
{
    // Eight characters, so "https:/" with seven is rejected by the length test before any
    // indexing.
    constexpr std::string_view HTTPS = "https://";
    if (url.size() < HTTPS.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < HTTPS.size(); ++i)
    {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != HTTPS[i])
        {
            return false;
        }
    }
    return true;
}
} // namespace requestScheme

// The steps every request kind shares; each returns the request so they chain.
template<typename T, typename FS = FsWrapper>
class cURLRequest
    : public Utils::Builder<T, std::shared_ptr<IRequestImplementator>>
    , public FS
{
public:
    // Sets the address and everything that depends on its scheme: allowed redirects, certificates
    // and credentials. It throws when a certificate authority file is needed and none is found, so
    // the request never reaches its transfer.
    T& url(const std::string& addressText,
           const SecureCommunication& secureCommunication,
           const std::vector<std::string>& caFileCandidates = CA_FILE_CANDIDATES)
    {
        m_url = addressText;
        m_requestImplementator->setOptionString(OPT_URL, m_url);
        const bool https = requestScheme::isHttps(m_url);
        // Never let a redirect downgrade to plain HTTP or leave HTTP(S).
        m_requestImplementator->setOptionString(OPT_REDIR_PROTOCOLS, https ? "https" : "http,https");

        // Once a certificate authority file has been chosen, a further call on the same request
        // skips this whole block and keeps the earlier TLS options.
        if (m_url.starts_with("https") && m_caFile.empty())
        {
            const auto caCertificate = secureCommunication.getParameter(AuthenticationParameter::CA_CERTIFICATE);
            const auto clientKey = secureCommunication.getParameter(AuthenticationParameter::CLIENT_KEY);
            const auto clientCertificate =
                secureCommunication.getParameter(AuthenticationParameter::CLIENT_CERTIFICATE);

            // A configured certificate wins without a check that the file exists; the candidates
            // are tried only when none is configured.
            if (!caCertificate.empty())
            {
                m_caFile = caCertificate;
            }
            else
            {
                for (const auto& candidate : caFileCandidates)
                {
                    // The error code overload keeps an unreadable candidate from throwing, so the
                    // search moves on to the next one. The first existing file is taken.
                    std::error_code ec;
                    if (std::filesystem::exists(candidate, ec))
                    {
                        m_caFile = candidate;
                        break;
                    }
                }
            }
            if (m_caFile.empty())
            {
                throw std::runtime_error("No CA certificate found to verify '" + m_url + "'");
            }
            m_requestImplementator->setOptionString(OPT_CAINFO, m_caFile);
            m_requestImplementator->setOptionLong(OPT_SSL_VERIFYPEER, 1L);

            // The client certificate and its key are only useful as a pair, so one without the
            // other is left out silently.
            if (!clientKey.empty() && !clientCertificate.empty())
            {
                m_requestImplementator->setOptionString(OPT_SSLCERT, clientCertificate);
                m_requestImplementator->setOptionString(OPT_SSLKEY, clientKey);
            }
        }

        const auto credentials = secureCommunication.getParameter(AuthenticationParameter::BASIC_AUTH_CREDENTIALS);
        if (!credentials.empty())
        {
            // Over plain HTTP the request still goes ahead, without the credentials and with a
            // warning in the log.
            if (https)
            {
                m_requestImplementator->setOptionString(OPT_USERPWD, credentials);
            }
            else
            {
                log_hook::write(log_hook::Level::Warning,
                                "Basic authentication credentials not sent: the request does not use HTTPS");
            }
        }
        return self();
    }

    // An empty path keeps the body in memory.
    T& outputFile(const std::string& path)
    {
        if (!path.empty())
        {
            // Opening comes first, so a target that cannot be opened throws before the write
            // options change.
            FILE* file = this->openOutput(path);
            m_requestImplementator->setOptionPtr(OPT_WRITEDATA, file);
            // A null callback makes libcurl fall back to writing to the FILE pointer set above. It
            // replaces the callback that collects the body in memory, so the response text stays
            // empty.
            m_requestImplementator->setOptionPtr(OPT_WRITEFUNCTION, nullptr);
        }
        return self();
    }

    T& appendHeaders(const std::unordered_set<std::string>& headers)
    {
        // The set has already dropped identical lines, and its iteration order is unspecified, so
        // callers cannot rely on the order of headers.
        for (const auto& line : headers)
        {
            m_requestImplementator->appendHeader(line);
        }
        return self();
    }

    T& timeout(int64_t milliseconds)
    {
        // The limit covers the whole transfer, and libcurl takes 0 as no limit.
        m_requestImplementator->setOptionLong(OPT_TIMEOUT_MS, static_cast<long>(milliseconds));
        return self();
    }

    T& userAgent(const std::string& userAgent)
    {
        m_userAgent = userAgent;
        m_requestImplementator->setOptionString(OPT_USERAGENT, m_userAgent);
        return self();
    }

    // Runs the transfer; the output file replaces its target only on success.
    void execute()
    {
        // If this throws, the commit below is not reached and the temporary output is dropped with
        // the request, leaving the target as it was.
        m_requestImplementator->execute();
        this->commitOutput();
    }

protected:
    // The null check comes before the first option is set, because every later step uses the
    // implementator unchecked. The method is sent as text from the table, so it is fixed once the
    // request is built.
    cURLRequest(std::shared_ptr<IRequestImplementator> requestImplementator, METHOD_TYPE method)
        : m_requestImplementator(std::move(requestImplementator))
    {
        if (m_requestImplementator == nullptr)
        {
            throw std::runtime_error("Request url initialization failed");
        }
        m_requestImplementator->setOptionString(OPT_CUSTOMREQUEST, METHOD_TYPE_MAP.at(method));
    }

private:
    // Valid only when T itself derives from this class, as in `class X : public cURLRequest<X>`.
    T& self() { return static_cast<T&>(*this); }

    std::string m_url;
    std::string m_userAgent;
    // Stays empty until an HTTPS address has selected a file; url() also reads it as the sign that
    // TLS is already set up.
    std::string m_caFile;
    std::shared_ptr<IRequestImplementator> m_requestImplementator;
};

// Body of the requests that carry one; libcurl reads it from the caller's
// memory during the transfer.
template<typename T>
class PostData
{
public:
    // libcurl keeps the pointer, not a copy: the body must outlive execute().
    T& postData(std::string&&) = delete;

    // The size is passed explicitly, so a body with zero bytes inside is sent whole. The caller
    // must not change or destroy the string before the transfer ends, since reallocation would
    // leave libcurl with a stale pointer.
    T& postData(const std::string& body)
    {
        m_requestImplementator->setOptionPtr(OPT_POSTFIELDS, const_cast<char*>(body.c_str()));
        m_requestImplementator->setOptionLong(OPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        return static_cast<T&>(*this);
    }

    // A view needs no terminator here because the length goes along. The memory it refers to must
    // outlive the transfer, which the type cannot enforce.
    T& postData(std::string_view body)
    {
        m_requestImplementator->setOptionStringView(OPT_POSTFIELDS, body);
        m_requestImplementator->setOptionLong(OPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        return static_cast<T&>(*this);
    }

protected:
    explicit PostData(std::shared_ptr<IRequestImplementator> requestImplementator)
        : m_requestImplementator(std::move(requestImplementator))
    {
    }

private:
    // Has to be the same implementator the request executes; otherwise the body would be set on a
    // different transfer.
    std::shared_ptr<IRequestImplementator> m_requestImplementator;
};
