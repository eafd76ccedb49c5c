// The build context interface and the names of what is built, for every stage and helper.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <builder/iallowedFields.hpp>
#include <cmstore/icmstoreNSReader.hpp>
#include <defs/idefinitions.hpp>
#include <schemf/ischema.hpp>

#include "builders/types.hpp"

namespace builder::builders
{
// The field the policy's own space term writes originSpace into, for every event it passes.
inline constexpr std::string_view SPACE_NAME_POINTER = "/kelto/space/name";

// Names of what is being built, and the policy's choices.
struct Context
{
    std::string assetName;
    std::string policyName;
    std::string originSpace;
    // "target: helper(arg, ...)" of the helper call being built.
    std::string opName;
    std::string integrationName;
    std::string integrationCategory;
    // KVDB title -> enabled, of the integration being built; absent outside one.
    std::optional<std::unordered_map<std::string, bool>> availableKvdbs;
    bool indexDiscardedEvents {false};
    bool indexUnclassifiedEvents {false};
    // A build that only checks content: outputs deliver nowhere.
    bool validation {false};
    // Set from the policy's outputs on when nothing its events pass after the space term can
    // change the event: the outputs find SPACE_NAME_POINTER holding originSpace.
    bool spaceNameWritten {false};
};

// What every stage and helper builder receives. Builders read it; a builder
// that needs other names clones it first.
class IBuildCtx
{
public:
    virtual ~IBuildCtx() = default;

    virtual std::shared_ptr<IBuildCtx> clone() const = 0;

    virtual const defs::IDefinitions& definitions() const = 0;
    virtual void setDefinitions(const std::shared_ptr<defs::IDefinitions>& definitions) = 0;

    virtual const RegistryType& registry() const = 0;
    virtual void setRegistry(const std::shared_ptr<const RegistryType>& registry) = 0;

    virtual const schemf::IValidator& validator() const = 0;
    virtual void setValidator(const std::shared_ptr<const schemf::IValidator>& validator) = 0;
    // For operations that use the validator after the build.
    virtual std::shared_ptr<const schemf::IValidator> sharedValidator() const = 0;

    virtual const Context& context() const = 0;
    virtual Context& context() = 0;

    virtual bool isTraceable() const = 0;

    virtual const IAllowedFields& allowedFields() const = 0;
    virtual std::shared_ptr<const IAllowedFields> sharedAllowedFields() const = 0;
    virtual void setAllowedFields(const std::shared_ptr<const IAllowedFields>& allowedFields) = 0;

    // Throws when no reader was set (shallow validation).
    virtual const cm::store::ICMStoreNSReader& getStoreNSReader() const = 0;
    virtual void setStoreNSReader(std::shared_ptr<const cm::store::ICMStoreNSReader> reader) = 0;

    virtual bool allowMissingDependencies() const = 0;
    virtual void setAllowMissingDependencies(bool allow) = 0;

    // Enabled flag of a KVDB the integration declares; empty when it declares
    // no such title or no integration is being built.
    virtual std::optional<bool> isKvdbAvailable(const std::string& title) const = 0;

    virtual bool indexDiscardedEvents() const = 0;
};
} // namespace builder::builders
