// The content validator interface, for the content service before it stores content.
#pragma once
#include <memory>
#include <optional>

#include <base/error.hpp>
#include <base/json.hpp>
#include <cmstore/dataType/integration.hpp>
#include <cmstore/dataType/policy.hpp>
#include <cmstore/icmstoreNSReader.hpp>

namespace builder
{
// Checks content before the content service stores it. Every failure is
// the returned error, never an exception.
class IValidator
{
public:
    virtual ~IValidator() = default;

    virtual std::optional<base::Error>
    validateIntegration(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                        const cm::store::dataType::Integration& integration) const = 0;

    // Builds the asset and checks that its parents exist in the namespace.
    virtual std::optional<base::Error> validateAsset(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                                                     const json::Json& asset) const = 0;

    // Builds the asset alone, with no namespace at hand.
    virtual std::optional<base::Error> validateAssetShallow(const json::Json& asset) const = 0;

    virtual std::optional<base::Error> validatePolicy(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                                                      const cm::store::dataType::Policy& policy) const = 0;
};
} // namespace builder
