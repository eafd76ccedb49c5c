// The build context every stage and helper builder gets: services, names and flags.
#pragma once
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
// Setters only store what they get, null included. A missing service shows up when a getter that
// returns a reference is called, and that getter throws.
class BuildCtx : public IBuildCtx
{
public:
    // Starts with no services, no traces and missing dependencies not allowed. The setters must
    // run before the matching getters are used.
    BuildCtx() = default;
    // trace: the build is for a test session.
    explicit BuildCtx(bool trace)
        : m_trace(trace)
    {
    }

    // Shares the services, copies the names and flags.
    std::shared_ptr<IBuildCtx> clone() const override;

    const defs::IDefinitions& definitions() const override;
    void setDefinitions(const std::shared_ptr<defs::IDefinitions>& definitions) override;

    const RegistryType& registry() const override;
    void setRegistry(const std::shared_ptr<const RegistryType>& registry) override;

    const schemf::IValidator& validator() const override;
    void setValidator(const std::shared_ptr<const schemf::IValidator>& validator) override;
    // Hands out shared ownership for code that outlives the context. Unlike validator() it does
    // not throw when nothing is set but returns a null pointer, and sharedAllowedFields() does the
    // same.
    std::shared_ptr<const schemf::IValidator> sharedValidator() const override { return m_validator; }

    const Context& context() const override { return m_context; }
    // Gives write access to this context's own copy, so a caller that needs different values for a
    // nested build should change a clone.
    Context& context() override { return m_context; }

    // There is no setter: the value is fixed at construction, and a clone takes it over.
    bool isTraceable() const override { return m_trace; }

    const IAllowedFields& allowedFields() const override;
    std::shared_ptr<const IAllowedFields> sharedAllowedFields() const override { return m_allowedFields; }
    void setAllowedFields(const std::shared_ptr<const IAllowedFields>& allowedFields) override;

    const cm::store::ICMStoreNSReader& getStoreNSReader() const override;
    void setStoreNSReader(std::shared_ptr<const cm::store::ICMStoreNSReader> reader) override;

    bool allowMissingDependencies() const override { return m_allowMissingDependencies; }
    void setAllowMissingDependencies(bool allow) override { m_allowMissingDependencies = allow; }

    std::optional<bool> isKvdbAvailable(const std::string& title) const override;

    bool indexDiscardedEvents() const override { return m_context.indexDiscardedEvents; }

private:
    bool m_trace {false};
    // Held by value, unlike the services below. That is what gives a clone its own names and
    // flags.
    Context m_context;
    std::shared_ptr<const RegistryType> m_registry;
    std::shared_ptr<defs::IDefinitions> m_definitions;
    std::shared_ptr<const schemf::IValidator> m_validator;
    std::shared_ptr<const IAllowedFields> m_allowedFields;
    // May stay null for a whole validation, in which case m_allowMissingDependencies is set to
    // true by the builder.
    std::shared_ptr<const cm::store::ICMStoreNSReader> m_storeNSReader;
    bool m_allowMissingDependencies {false};
};
} // namespace builder::builders
