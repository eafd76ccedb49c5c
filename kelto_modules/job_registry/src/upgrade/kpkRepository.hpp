// IKpkRepository, what the upgrade caches need of the package repository.
#pragma once

#include <cstdint>
#include <string>

#include <job_registry/taskModel.hpp>

namespace job_registry::upgrade
{

struct TransferResult
{
    bool ok {false};
    std::int32_t httpStatus {0};
    bool stopped {false};
    bool tooLarge {false};
};

// What the caches need of the package repository.
class IKpkRepository
{
public:
    virtual ~IKpkRepository() = default;
    virtual void requestStop() = 0;
    virtual TransferResult fetchVersions(const std::string& url, std::string& body) = 0;
    virtual TransferResult download(const std::string& url, const std::string& path, const StopToken& stop) = 0;
};

// The repository over the HTTP request library; every transfer shares one process-wide run flag.
class HttpKpkRepository final : public IKpkRepository
{
public:
    struct Options
    {
        std::int64_t versionsTimeoutMs {20000};
        std::int64_t downloadTimeoutMs {45000};
        std::uint64_t maxKpkBytes {536870912};
        // Empty: the first of the host's usual bundles that exists.
        std::string caBundle;
        std::string userAgent {"kelto-manager"};
    };

    HttpKpkRepository();
    explicit HttpKpkRepository(Options options);

    static std::string userAgentFor(const std::string& managerVersion);
    bool hasCaBundle() const { return !m_caBundle.empty(); }

    void requestStop() override;
    TransferResult fetchVersions(const std::string& url, std::string& body) override;
    TransferResult download(const std::string& url, const std::string& path, const StopToken& stop) override;

private:
    Options m_options;
    std::string m_caBundle;
};

} // namespace job_registry::upgrade
