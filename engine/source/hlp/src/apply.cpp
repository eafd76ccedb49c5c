#include <hlp/apply.hpp>

#include <vector>

#include <fmt/format.h>

namespace hlp::parser
{
namespace
{
// Depth first, a node before its nested results.
std::optional<base::Error>
collect(const abs::Result<SemToken>& node, bool withDetail, std::vector<Mapper>& mappers)
{
    if (node.hasValue)
    {
        auto converted = node.value.semParser(node.value.text, withDetail);
        if (auto* error = std::get_if<base::Error>(&converted))
        {
            return withDetail ? std::move(*error) : base::Error {};
        }
        mappers.push_back(std::move(std::get<Mapper>(converted)));
    }
    for (const auto& child : node.nested)
    {
        if (auto error = collect(child, withDetail, mappers))
        {
            return error;
        }
    }
    return std::nullopt;
}
} // namespace

std::optional<base::Error> applyResult(const abs::Result<SemToken>& result, json::Json& event, bool withDetail)
{
    if (!result.success)
    {
        if (!withDetail)
        {
            return base::Error {};
        }
        return base::Error {fmt::format("Parser {} failed at: {}", result.trace, result.remaining)};
    }

    std::vector<Mapper> mappers;
    mappers.reserve(result.nested.size() + 1);
    if (auto error = collect(result, withDetail, mappers))
    {
        return error;
    }
    for (const auto& mapper : mappers)
    {
        mapper(event);
    }
    return std::nullopt;
}

std::optional<base::Error> parseInto(const Parser& parser, std::string_view text, json::Json& event, bool withDetail)
{
    return applyResult(parser(text), event, withDetail);
}
} // namespace hlp::parser
