// Declares the IOC databases of the configuration test, which opens none.
#pragma once
#include <iockvdb/ikvdbManager.hpp>

namespace verdictd
{
// Holds no database: the test builds content while the running engine keeps
// its own open, so every lookup or change is refused.
class AbsentIocDatabases final : public ioc::kvdb::IKVDBManager
{
public:
    void add(std::string_view name) override;
    bool exists(std::string_view name) const noexcept override;
    bool isCreatedEmpty(std::string_view name) const noexcept override;
    void put(std::string_view name, std::string_view key, std::string_view value) override;
    void hotSwap(std::string_view source, std::string_view target) override;
    std::optional<json::Json> get(std::string_view name, std::string_view key) const override;
    std::vector<std::optional<json::Json>> multiGet(std::string_view name,
                                                    const std::vector<std::string_view>& keys) const override;
    void remove(std::string_view name) override;
};
} // namespace verdictd
