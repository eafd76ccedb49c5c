// The normalize stage: blocks of check, parse and map checked for order and built.
#include "builders/stage/normalize.hpp"

#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <base/jsonDotPath.hpp>

#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
// Turns an array of block objects into a chain with one item per block. Each block goes through
// buildBlock, which first has checkOrder inspect the member keys, then rewrites a "parse|field"
// member into the parse stage's own format, and last calls the registered builder of each member.
// The parts of one block are joined by And, the blocks themselves by a chain. Problems in the
// definition surface as exceptions while building.
constexpr const char* STAGE = "normalize";
constexpr std::string_view PARSE = "parse";

// The numbers are ranks that checkOrder compares, and the keys double as the list of supported
// blocks in buildBlock. The transparent comparator lets find take a string_view without making a
// string.
const std::map<std::string, int, std::less<>> BLOCK_ORDER {{"check", 0}, {"parse", 1}, {"map", 2}};

// True only when '|' directly follows the word: "parse|message" passes, "parse" and "parser" do
// not. The size test comes first, so the index stays in range.
bool isParseMember(std::string_view key)
{
    return key.size() > PARSE.size() && key.starts_with(PARSE) && key[PARSE.size()] == '|';
}

// Walks the members in the order given and requires that their ranks never fall. With "map" before
// "check", highest is 2 when rank 0 arrives, and it throws.
void checkOrder(const std::vector<std::tuple<std::string, json::Json>>& members)
{
    int highest = -1;
    int parses = 0;
    for (const auto& [key, value] : members)
    {
        const std::string_view orderKey = isParseMember(key) ? PARSE : std::string_view(key);
        const auto order = BLOCK_ORDER.find(orderKey);
        if (order == BLOCK_ORDER.end())
        {
            // An unknown key has no rank; it is left for buildBlock, which rejects it with an
            // error naming the key.
            continue;
        }
        // Equal ranks pass this test, so two parse members for different fields get through here
        // and are caught by the count after the loop.
        if (order->second < highest)
        {
            throw std::runtime_error(fmt::format("Stage '{}': subblocks must be in order: check, parse, map", STAGE));
        }
        highest = order->second;
        parses += orderKey == PARSE ? 1 : 0;
    }
    if (parses > 1)
    {
        throw std::runtime_error(
            fmt::format("Stage '{}': only one 'parse|' (or 'parse') is allowed inside the same object.", STAGE));
    }
}

// "parse|field": [expr, ...] as the parse stage's [{field: expr}, ...].
json::Json parseAlternatives(std::string_view key, const json::Json& value)
{
    if (!isParseMember(key))
    {
        throw std::runtime_error("Stage parse: needs the character '|' to indicate the field");
    }
    const auto field = std::string(key.substr(PARSE.size() + 1));
    try
    {
        // The temporary exists only for its constructor's check: a field that is no valid path
        // throws here and gets this stage's message.
        DotPath {field};
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("Stage parse: Could not get field: '{}'", e.what()));
    }
    const auto expressions = value.getArray();
    if (!expressions)
    {
        throw std::runtime_error("Stage parse: expects an array of strings as value");
    }

    // For key "parse|message" and value ["a", "b"] the result is [{"message": "a"}, {"message":
    // "b"}], one single-member object per expression, in the same order.
    json::Json alternatives;
    alternatives.setArray();
    const auto fieldPointer = json::Json::dotPathToPointer(field, true);
    for (const auto& expression : *expressions)
    {
        const auto text = expression.getString();
        if (!text)
        {
            throw std::runtime_error(fmt::format(
                "Stage parse: expects an array of strings but got an item of type '{}'", expression.typeName()));
        }
        json::Json alternative;
        alternative.setString(*text, fieldPointer);
        alternatives.appendJson(alternative);
    }
    return alternatives;
}

base::FormulaPtr buildBlock(const json::Json& block, const BuildCtxPtr& buildCtx)
{
    const auto members = block.getObject();
    if (!members)
    {
        throw std::runtime_error(fmt::format(
            "Stage '{}' expects an array of objects but got an item of type '{}'", STAGE, block.typeName()));
    }
    // Runs before any builder is called, so a misordered block fails without building a part.
    checkOrder(*members);

    std::vector<base::FormulaPtr> parts;
    for (const auto& [memberKey, memberValue] : *members)
    {
        std::string key = memberKey;
        // Points at the member's own value unless a parse member replaces it. The replacement is
        // declared outside the branch because the builder reads it through this pointer later.
        const json::Json* value = &memberValue;
        json::Json alternatives;
        if (key.starts_with(PARSE))
        {
            alternatives = parseAlternatives(key, memberValue);
            // The field now lives inside the alternatives, so the key is cut back to the plain
            // name under which the block table and the registry are searched.
            key = PARSE;
            value = &alternatives;
        }
        if (!BLOCK_ORDER.contains(key))
        {
            throw std::runtime_error(fmt::format("In stage '{}' block '{}' is not supported", STAGE, key));
        }
        auto builder = buildCtx->registry().get<StageBuilder>(key);
        if (std::holds_alternative<base::Error>(builder))
        {
            throw std::runtime_error(fmt::format("In stage '{}' builder for block '{}' not found", STAGE, key));
        }
        try
        {
            parts.push_back(std::get<StageBuilder>(builder)(*value, buildCtx));
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error(
                fmt::format("In stage '{}' builder for block '{}' failed with error: {}", STAGE, key, e.what()));
        }
    }
    return base::And::create("normalize-item", std::move(parts));
}
} // namespace

base::FormulaPtr normalizeStageBuilder(const json::Json& definition, const BuildCtxPtr& buildCtx)
{
    const auto blocks = definition.getArray();
    if (!blocks)
    {
        throw std::runtime_error(fmt::format("Stage '{}' expects an array but got '{}'", STAGE, definition.typeName()));
    }
    if (blocks->empty())
    {
        throw std::runtime_error(fmt::format("Stage '{}' expects at least one block", STAGE));
    }
    std::vector<base::FormulaPtr> items;
    items.reserve(blocks->size());
    for (const auto& block : *blocks)
    {
        items.push_back(buildBlock(block, buildCtx));
    }
    return base::Chain::create(STAGE, std::move(items));
}
} // namespace builder::builders
