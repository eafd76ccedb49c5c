// The interfaces of an asset's named values ("$name"): lookup by path and replacement in text,
// and the builder that makes them from the asset's definitions object.
#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace json
{
class Json;
}

namespace defs
{
// The named values of one asset, referenced elsewhere in it as "$name".
class IDefinitions
{
public:
    virtual ~IDefinitions() = default;

    // The value as written at a JSON-pointer path of the definitions object.
    virtual json::Json get(std::string_view path) const = 0;
    virtual bool contains(std::string_view path) const = 0;
    // The text with every "$name" replaced by that definition's expanded value.
    virtual std::string replace(std::string_view input) const = 0;
};

class IDefinitionsBuilder
{
public:
    virtual ~IDefinitionsBuilder() = default;
    virtual std::shared_ptr<IDefinitions> build(const json::Json& value) const = 0;
};
} // namespace defs
