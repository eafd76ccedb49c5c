// Wraps a value validator so an array has each of its elements checked.
#include <schemf/validators.hpp>

namespace schemf
{
ValueValidator asArray(ValueValidator validator)
{
    return [validator = std::move(validator)](const json::Json& value) -> std::optional<base::Error>
    {
        if (!value.isArray())
        {
            return validator(value);
        }
        const auto elements = value.getArray();
        for (const auto& element : *elements)
        {
            if (auto error = validator(element))
            {
                return error;
            }
        }
        return std::nullopt;
    };
}
} // namespace schemf
