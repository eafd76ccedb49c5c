// Sets up the pattern compiler from its overrides and the schema, registers builders
// and picks each field's parser kind by override, argument or schema type.
#include <logpar/logpar.hpp>

#include <stdexcept>

#include <fmt/format.h>

#include <logpar/grammar.hpp>

namespace hlp::logpar
{
namespace
{
using schemf::Type;

// The parser of each schema type; types absent here have none.
std::unordered_map<Type, ParserType> schemaTypeParsers()
{
    std::unordered_map<Type, ParserType> parsers {
        {Type::BOOLEAN, ParserType::P_BOOL},
        {Type::BYTE, ParserType::P_BYTE},
        {Type::SHORT, ParserType::P_SHORT},
        {Type::INTEGER, ParserType::P_INTEGER},
        {Type::LONG, ParserType::P_LONG},
        {Type::FLOAT, ParserType::P_FLOAT},
        {Type::HALF_FLOAT, ParserType::P_HALF_FLOAT},
        {Type::SCALED_FLOAT, ParserType::P_SCALED_FLOAT},
        {Type::DOUBLE, ParserType::P_DOUBLE},
        {Type::UNSIGNED_LONG, ParserType::P_UNSIGNED_LONG},
        {Type::TOKEN_COUNT, ParserType::P_UNSIGNED_LONG},
        {Type::DATE, ParserType::P_DATE},
        {Type::DATE_NANOS, ParserType::P_DATE},
        {Type::IP, ParserType::P_IP},
        {Type::BINARY, ParserType::P_BINARY},
    };
    for (int32_t value = 0; value < schemf::typeCount; ++value)
    {
        const auto type = static_cast<Type>(value);
        parsers.emplace(type, schemf::isTextType(type) ? ParserType::P_TEXT : ParserType::ERROR_TYPE);
    }
    return parsers;
}
} // namespace

Logpar::Logpar(const json::Json& config, std::shared_ptr<schemf::ISchema> schema, uint64_t maxGroupRecursion)
    : m_maxGroupRecursion(maxGroupRecursion)
    , m_grammar(parser::pLogpar(maxGroupRecursion))
{
    if (maxGroupRecursion > maxGroupRecursionLimit)
    {
        throw std::runtime_error(fmt::format(
            "Max group recursion {} exceeds the limit of {}", maxGroupRecursion, maxGroupRecursionLimit));
    }
    if (!schema)
    {
        throw std::runtime_error("Schema must not be null");
    }
    m_schema = schema;

    if (!config.isObject())
    {
        throw std::runtime_error("Field parser overrides must be an object");
    }
    if (!config.isString("/name"))
    {
        throw std::runtime_error("Field parser overrides file must have a name");
    }
    const auto fields = config.getObject("/fields");
    if (!fields)
    {
        throw std::runtime_error("Field parser overrides file must have a fields object");
    }
    for (const auto& [key, value] : *fields)
    {
        if (!schema->hasField(DotPath(key)))
        {
            throw std::runtime_error(fmt::format("Field parser override '{}' not found in schema", key));
        }
        const auto name = value.getString();
        if (!name)
        {
            throw std::runtime_error(fmt::format("Field parser override '{}' must be a string", key));
        }
        const auto type = strToParserType(*name);
        if (type == ParserType::ERROR_TYPE)
        {
            throw std::runtime_error(fmt::format("Field parser override '{}' invalid parser type '{}'", key, *name));
        }
        m_fieldOverrides[key] = type;
    }
    m_typeParsers = schemaTypeParsers();
}

void Logpar::registerBuilder(ParserType type, ParserBuilder builder, hlp::FirstBytes firstBytes)
{
    if (!m_parserBuilders.emplace(type, std::move(builder)).second)
    {
        throw std::runtime_error(fmt::format("Parser type '{}' already registered", parserTypeToStr(type)));
    }
    if (firstBytes != nullptr)
    {
        m_firstBytes.emplace(type, firstBytes);
    }
}

std::shared_ptr<schemf::ISchema> Logpar::lockSchema() const
{
    auto schema = m_schema.lock();
    if (!schema)
    {
        throw std::runtime_error("Logpar tried to get schema but it was not available");
    }
    return schema;
}

ParserType Logpar::fieldParserType(const parser::Field& field) const
{
    const auto& name = field.name.value;
    if (auto it = m_fieldOverrides.find(name); it != m_fieldOverrides.end())
    {
        return it->second;
    }
    const auto type = lockSchema()->getType(DotPath(name));
    auto it = m_typeParsers.find(type);
    if (it == m_typeParsers.end())
    {
        throw std::runtime_error(
            fmt::format("Parser for ECS type '{}' not found, needed for field '{}'", schemf::typeToStr(type), name));
    }
    if (it->second == ParserType::ERROR_TYPE)
    {
        throw std::runtime_error(fmt::format(
            "Parser for ECS type '{}' not supported, needed for field '{}'", schemf::typeToStr(type), name));
    }
    return it->second;
}
} // namespace hlp::logpar
