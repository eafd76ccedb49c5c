// Validates binary field values as Base64 text with the binary field parser.
#include <memory>

#include <hlp/parsers/binary.hpp>
#include <schemf/validators.hpp>

namespace schemf::validators
{
ValueValidator getBinaryValidator()
{
    // Built once and shared by every copy of the validator.
    auto parser = std::make_shared<const hlp::parser::Parser>(hlp::parsers::getBinaryParser(hlp::Params {}));
    return [parser](const json::Json& value) -> std::optional<base::Error>
    {
        const auto text = value.getString();
        if (!text)
        {
            return base::Error {"Value is not a string"};
        }
        const auto result = (*parser)(*text);
        if (!result.success || !result.remaining.empty())
        {
            return base::Error {"Invalid binary"};
        }
        return std::nullopt;
    };
}
} // namespace schemf::validators
