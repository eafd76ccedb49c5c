// A validator that accepts everything and counts its calls, for the content tests.
#pragma once
#include <atomic>
#include <optional>
#include <string>

#include <builder/ivalidator.hpp>

namespace cmtest
{
// A validator that accepts everything and counts its calls.
class FakeValidator : public builder::IValidator
{
public:
    std::optional<base::Error> validateIntegration(const std::shared_ptr<cm::store::ICMStoreNSReader>&,
                                                   const cm::store::dataType::Integration&) const override
    {
        ++calls;
        return std::nullopt;
    }
    std::optional<base::Error> validateAsset(const std::shared_ptr<cm::store::ICMStoreNSReader>&,
                                             const json::Json&) const override
    {
        ++calls;
        return std::nullopt;
    }
    std::optional<base::Error> validateAssetShallow(const json::Json&) const override
    {
        ++calls;
        return std::nullopt;
    }
    std::optional<base::Error> validatePolicy(const std::shared_ptr<cm::store::ICMStoreNSReader>&,
                                              const cm::store::dataType::Policy&) const override
    {
        ++calls;
        return std::nullopt;
    }

    mutable std::atomic<int> calls {0};
};
} // namespace cmtest
