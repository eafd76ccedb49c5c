// Checks and copies the known members of decoder and filter documents in a fixed order.
#include <cmcrud/assetDocuments.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include <base/name.hpp>
#include <base/utils/stringUtils.hpp>
#include <text/closestName.hpp>

namespace cm::crud
{
namespace
{
// The bar is part of the prefix, so a plain "parse" or a key such as "parser|x" is not taken for a
// parse stage.
constexpr std::string_view kParsePrefix = "parse|";

// An absent member stays absent in the output. The value is copied as it is, with no check of its
// type.
void copyIfPresent(const json::Json& input, json::Json& output, std::string_view path)
{
    if (const auto value = input.getJson(path))
    {
        output.set(path, *value);
    }
}

// Copies the first member whose key begins with "parse|" and counts them all.
std::size_t copyParseMember(const std::vector<std::tuple<std::string, json::Json>>& members, json::Json& output)
{
    std::size_t count = 0;
    for (const auto& [key, value] : members)
    {
        if (key.compare(0, kParsePrefix.size(), kParsePrefix) != 0)
        {
            continue;
        }
        // Later parse members are counted but not copied. The caller refuses a count above 1, so
        // which one came first never shows in a finished document.
        if (count++ == 0)
        {
            // Escaped, so a key holding "/" or "~" keeps its exact name.
            output.set(json::Json::dotPathToPointer(key, true), value);
        }
    }
    return count;
}

// A member a decoder or a block does not take is dropped, as its documentation is; one
// near a member it takes, or written as a stage on a field, is named in a warning, so a
// typo does not drop a stage without a word. In a block, a stage on a field that is no
// stage of the block is refused: a block holds nothing but its stages.
void nameDropped(const std::vector<std::tuple<std::string, json::Json>>& members,
                 const std::vector<std::string>& taken,
                 std::string_view where,
                 bool block,
                 std::vector<std::string>& warnings)
{
    for (const auto& [key, value] : members)
    {
        // The head keeps its bar: "parse|message" gives "parse|", which is in the list, while
        // "check|x" gives "check|", which is not, and so goes on to the checks below.
        const auto bar = key.find('|');
        const auto head = bar == std::string::npos ? key : key.substr(0, bar + 1);
        if (std::find(taken.begin(), taken.end(), head) != taken.end())
        {
            continue;
        }
        std::string meant;
        if (bar == std::string::npos)
        {
            // Without a bar, only a near miss is reported: "chekc" is one swap from "check" and
            // gets a warning, while a key close to nothing in the list is dropped silently.
            meant = base::utils::closestName(key, taken, 1);
            if (meant.empty())
            {
                continue;
            }
        }
        else
        {
            const auto stage = key.substr(0, bar);
            const bool known = std::find(taken.begin(), taken.end(), stage) != taken.end();
            // Parse is the one stage written with a field.
            const auto parse = std::string(kParsePrefix) + key.substr(bar + 1);
            // Must come before any warning is made. In a block "prase|message" throws and suggests
            // "parse|message", whereas "map|x" is let through to a warning because "map" is a
            // stage of the block.
            if (block && !known)
            {
                throw std::runtime_error(
                    fmt::format("{} member '{}' is none it takes; did you mean '{}'?", where, key, parse));
            }
            if (known)
            {
                // A listed member written with a field, such as "check|x", most likely meant the
                // plain "check".
                meant = stage;
            }
            else if (!base::utils::closestName(head, {std::string(kParsePrefix)}, 1).empty())
            {
                // Reached only outside a block. "pase|msg" has the head "pase|", one edit from
                // "parse|", so "parse|msg" is suggested.
                meant = parse;
            }
        }
        // A key with a bar is always reported, even when there is nothing to suggest.
        warnings.push_back(meant.empty()
                               ? fmt::format("{} member '{}' is none it takes and is dropped", where, key)
                               : fmt::format("{} member '{}' is none it takes and is dropped; did you mean '{}'?",
                                             where, key, meant));
    }
}

// A missing name is accepted here and leaves the output without one; only a name that is present
// has to be a string and pass the asset name check.
void copyName(const json::Json& input, json::Json& output, std::string_view type, const char* notString)
{
    if (!input.exists("/name"))
    {
        return;
    }
    const auto name = input.getString("/name");
    if (!name)
    {
        throw std::runtime_error(notString);
    }
    output.setString(*name, "/name");
    checkAssetName(*name, type);
}

// "enabled" is required and "id" is optional. The id is only checked to be a string, not for its
// format.
void copyEnabledAndId(const json::Json& input, json::Json& output, const char* enabledError, const char* idError)
{
    const auto enabled = input.getBool("/enabled");
    if (!enabled)
    {
        throw std::runtime_error(enabledError);
    }
    output.setBool(*enabled, "/enabled");
    if (input.exists("/id"))
    {
        const auto id = input.getString("/id");
        if (!id)
        {
            throw std::runtime_error(idError);
        }
        output.setString(*id, "/id");
    }
}
} // namespace

void checkAssetName(std::string_view name, std::string_view type)
{
    const auto parts = base::utils::split(name, '/');
    try
    {
        // Built only for its checks and dropped at once: the constructor throws on an invalid
        // part, and the error is reworded to quote the whole name.
        base::Name {parts};
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error(fmt::format("Invalid {} name '{}': {}", type, name, e.what()));
    }
    // A valid resource name may have another number of parts, so the count is checked separately:
    // "decoder/web" is refused, "decoder/web/0" passes. This also makes parts[0] exist for the
    // next check.
    if (parts.size() != 3)
    {
        throw std::runtime_error(fmt::format("Asset name '{}' must have exactly 3 parts '{}/<name>/<version>'", name, type));
    }
    if (parts[0] != type)
    {
        throw std::runtime_error(fmt::format("Asset name '{}' must start with prefix '{}'", name, type));
    }
}

// The order of the copies is the order in which members enter the output, so moving a call changes
// the written document.
json::Json normalizeDecoderDocument(const json::Json& input, std::vector<std::string>& warnings)
{
    json::Json output;
    output.setObject();
    copyName(input, output, "decoder", "Decoder document /name is not a string");
    copyIfPresent(input, output, "/parents");
    copyIfPresent(input, output, "/definitions");
    copyIfPresent(input, output, "/check");

    const auto members = input.getObject();
    if (!members)
    {
        throw std::runtime_error("Decoder document is not a valid JSON object");
    }
    if (const auto count = copyParseMember(*members, output); count > 1)
    {
        throw std::runtime_error(
            fmt::format("Decoder document contains multiple parse| keys ({}). Only one is allowed", count));
    }
    // A warning names its decoder: an import holds many.
    const auto name = output.getString("/name");
    const auto where = name ? fmt::format("Decoder '{}'", *name) : std::string("Decoder document");
    const auto blockWhere = name ? where + " normalize block" : std::string("Decoder normalize block");
    // "metadata" is listed although nothing copies it, so it is dropped without a warning. Outside
    // a block an unknown stage on a field only warns, hence the false.
    nameDropped(*members,
                {"name", "metadata", "parents", "definitions", "check", "parse|", "normalize", "enabled", "id"},
                where,
                false,
                warnings);

    if (input.exists("/normalize"))
    {
        // A value that is no array would vanish silently and take its mappings with it.
        const auto blocks = input.getArray("/normalize");
        if (!blocks)
        {
            throw std::runtime_error("Decoder document /normalize is not an array");
        }
        // Created before the loop, so an empty "normalize" stays in the output as an empty array.
        output.setArray("/normalize");
        for (const auto& element : *blocks)
        {
            const auto blockMembers = element.getObject();
            if (!blockMembers)
            {
                throw std::runtime_error("Decoder normalize array contains invalid element type, expected string or object");
            }
            json::Json block;
            block.setObject();
            copyIfPresent(element, block, "/check");
            if (const auto count = copyParseMember(*blockMembers, block); count > 1)
            {
                throw std::runtime_error(
                    fmt::format("Decoder normalize block contains multiple parse| keys ({}). Only one is allowed", count));
            }
            // This may throw and end the whole normalisation. Warnings already added for the
            // decoder or earlier blocks then remain in the caller's vector.
            nameDropped(*blockMembers, {"check", "parse|", "map"}, blockWhere, true, warnings);
            copyIfPresent(element, block, "/map");
            output.appendJson(block, "/normalize");
        }
    }

    copyEnabledAndId(input, output, "Decoder document /enabled is not a boolean or does not exist",
                     "Decoder document /id is not a string");
    return output;
}

// Unlike decoders, filters give no warnings: an unknown or misspelled member is simply dropped. A
// misspelled "type" or "enabled" still fails, since both are required.
json::Json normalizeFilterDocument(const json::Json& input)
{
    json::Json output;
    output.setObject();
    copyName(input, output, "filter", "Filter document /name is not a string");
    copyIfPresent(input, output, "/parents");
    copyIfPresent(input, output, "/definitions");
    // Only the presence and string type are checked here; any text is accepted and copied.
    const auto type = input.getString("/type");
    if (!type)
    {
        throw std::runtime_error("Filter document /type is not a string or does not exist");
    }
    output.setString(*type, "/type");
    copyIfPresent(input, output, "/check");
    copyEnabledAndId(input, output, "Filter document /enabled is not a boolean or does not exist",
                     "Filter document /id is not a string");
    return output;
}
} // namespace cm::crud
