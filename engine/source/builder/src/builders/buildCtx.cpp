// The build context's accessors and clone, refusing services a build path forgot to set.
#include "builders/buildCtx.hpp"

#include <stdexcept>
#include <utility>

namespace builder::builders
{
namespace
{
// Every build path sets these before its first builder runs; an unset one is
// a wiring fault, reported rather than dereferenced.
template<typename T>
const T& required(const std::shared_ptr<T>& member, const char* what)
{
    // The text names the service, so a context without a registry gives "Registry not set in build
    // context". The returned reference is valid only while some owner, such as this context, keeps
    // the service alive.
    if (!member)
    {
        throw std::logic_error(std::string(what) + " not set in build context");
    }
    return *member;
}
} // namespace

std::shared_ptr<IBuildCtx> BuildCtx::clone() const
{
    // Changes made through the clone's context() do not reach the original, and a setter on the
    // clone replaces only the clone's pointer.
    return std::make_shared<BuildCtx>(*this);
}

const defs::IDefinitions& BuildCtx::definitions() const
{
    return required(m_definitions, "Definitions");
}

void BuildCtx::setDefinitions(const std::shared_ptr<defs::IDefinitions>& definitions)
{
    m_definitions = definitions;
}

const RegistryType& BuildCtx::registry() const
{
    return required(m_registry, "Registry");
}

void BuildCtx::setRegistry(const std::shared_ptr<const RegistryType>& registry)
{
    m_registry = registry;
}

const schemf::IValidator& BuildCtx::validator() const
{
    return required(m_validator, "Schema validator");
}

void BuildCtx::setValidator(const std::shared_ptr<const schemf::IValidator>& validator)
{
    m_validator = validator;
}

const IAllowedFields& BuildCtx::allowedFields() const
{
    return required(m_allowedFields, "Allowed fields");
}

void BuildCtx::setAllowedFields(const std::shared_ptr<const IAllowedFields>& allowedFields)
{
    m_allowedFields = allowedFields;
}

const cm::store::ICMStoreNSReader& BuildCtx::getStoreNSReader() const
{
    // Not routed through required(), because a missing reader is a legal state: shallow validation
    // sets a null one. The error is therefore a std::runtime_error and not the std::logic_error of
    // a wiring fault.
    if (!m_storeNSReader)
    {
        throw std::runtime_error("Store namespace reader not set in build context");
    }
    return *m_storeNSReader;
}

void BuildCtx::setStoreNSReader(std::shared_ptr<const cm::store::ICMStoreNSReader> reader)
{
    m_storeNSReader = std::move(reader);
}

std::optional<bool> BuildCtx::isKvdbAvailable(const std::string& title) const
{
    // There are three answers: true or false for a listed KVDB, and empty when there is no list or
    // the title is not in it. Callers must not read empty as unavailable.
    if (!m_context.availableKvdbs)
    {
        return std::nullopt;
    }
    const auto found = m_context.availableKvdbs->find(title);
    if (found == m_context.availableKvdbs->end())
    {
        return std::nullopt;
    }
    return found->second;
}
} // namespace builder::builders
