// kvdb_decode_bitmask: the names of a mask's set bits from a key map in a database.
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/jsonDotPath.hpp>

#include "builders/helpers/argReader.hpp"
#include "builders/helpers/common.hpp"
#include "builders/helpers/kvdb.hpp"

namespace builder::builders
{
namespace
{
using EventPtr = std::shared_ptr<json::Json>;
// Both the width of the mask and the number of slots in the name table, so valid positions run
// from 0 to 63. The loop in build stays below it, which also keeps its 64-bit shift defined.
constexpr std::size_t BITS = 64;

// A member name read as an unsigned decimal: leading blanks, an optional
// '+', then digits up to the first other character.
std::optional<uint64_t> bitPosition(const std::string& name)
{
    // One index walks the name through blanks, sign and digits in turn. Each step tests i against
    // the size first, so an empty or all-blank name never reads past the end.
    std::size_t i = 0;
    while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i])))
    {
        ++i;
    }
    if (i < name.size() && name[i] == '+')
    {
        ++i;
    }
    // At least one digit must follow the blanks and the sign: "+" and "x1" give nullopt here,
    // while " +12ab" goes on and yields 12.
    if (i == name.size() || !std::isdigit(static_cast<unsigned char>(name[i])))
    {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i)
    {
        const auto digit = static_cast<uint64_t>(name[i] - '0');
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently.
        // With value 1844674407370955161 a next digit of 5 still fits and gives the largest
        // uint64_t, but for 6 the limit drops to 1844674407370955160 and the name is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
        {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The mask as strtoull reads base 16: blanks, a sign, an optional 0x; a
// minus negates modulo 2^64.
std::optional<uint64_t> parseMask(std::string_view text)
{
    // strtoull needs a terminating null, which a string_view does not promise, so the text is
    // copied first.
    const std::string copy(text);
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success. Without this reset, an
    // ERANGE left by an earlier call would reject a good mask.
    errno = 0;
    const auto value = std::strtoull(copy.c_str(), &end, 16);
    // An end pointer still at the start means no digits were read, and ERANGE means the number
    // needs more than 64 bits. Both become nullopt, which build reports with its notHex text.
    if (end == copy.c_str() || errno == ERANGE)
    {
        return std::nullopt;
    }
    return static_cast<uint64_t>(value);
}
} // namespace

// Checks the whole map up front and turns it into a table indexed by bit position, so a lookup per
// event is a plain array access. Any bad member throws and no partial table gets out. Names that
// denote the same position, such as "1" and "01", share a slot and the later member wins.
BitLookup getFnSearchMap(const json::Json& keyMap)
{
    if (!keyMap.isObject())
    {
        throw std::runtime_error(
            fmt::format("Expected map 'object' as value from DB but got '{}'", keyMap.typeName()));
    }
    const auto members = keyMap.getObject().value_or(std::vector<std::tuple<std::string, json::Json>> {});
    if (members.empty())
    {
        throw std::runtime_error("Empty map value from DB");
    }
    // Held by shared_ptr because the returned function hands out pointers into it. Those pointers
    // stay valid as long as some copy of the function lives, and copying the function does not
    // copy the table.
    auto table = std::make_shared<std::array<std::optional<json::Json>, BITS>>();
    std::optional<json::Json::Type> first;
    for (const auto& [name, value] : members)
    {
        if (name.empty())
        {
            throw std::runtime_error("Found empty key on map value from DB");
        }
        // Only a minus in first place is caught here. A name such as " -1" goes on to bitPosition,
        // which finds no digit after the blank and returns nullopt.
        if (name.front() == '-')
        {
            throw std::runtime_error("Found negative key on map value from DB");
        }
        const auto position = bitPosition(name);
        if (!position)
        {
            throw std::runtime_error(fmt::format("Could not convert key '{}' to number: {}", name, "stoul"));
        }
        if (*position >= BITS)
        {
            throw std::runtime_error(fmt::format("Malformed map Key '{}' out of range {}-{})", name, 0, BITS));
        }
        // The first member fixes the type and the others must match it, so the array built in the
        // target holds one type of element. Only the outer type is compared, not what an object or
        // array contains.
        if (!first)
        {
            first = value.type();
        }
        else if (value.type() != *first)
        {
            throw std::runtime_error("Found heterogeneous values on the map value from DB");
        }
        (*table)[*position] = value;
    }
    return [table](std::size_t position) -> const json::Json*
    {
        // A null result covers both a position beyond the table and a bit without a name, and the
        // caller skips either one.
        if (position >= BITS || !(*table)[position])
        {
            return nullptr;
        }
        return &*(*table)[position];
    };
}

namespace
{
// kvdb_decode_bitmask's refusals, in the order it checks them.
constexpr detail::LiteralRule MAP_NAME {json::Json::Type::String,
                                        "Expected key map 'string' as second argument but got '{value}'"};
constexpr detail::FieldRule STRING_TARGET {
    0, json::Json::Type::String, "Expected target field '{path}' to contain string"};
constexpr detail::FieldRule STRING_MASK {0, json::Json::Type::String, "Expected mask field '{path}' to be a string"};

// What one decode operation needs for each event, prepared once at build time and then shared as
// const. The lookup member keeps the name table alive.
struct DecodeData
{
    bool trace;
    std::string target;
    rapidjson::Pointer mask;
    BitLookup lookup;
    std::string missing;
    std::string notString;
    std::string notHex;
    std::string outOfRange;
    std::string success;
};

// Reads the map of bit names once, at build time.
BitLookup loadMap(const KVDBManagerPtr& kvdbManager,
                  const IBuildCtx& buildCtx,
                  const std::string& dbName,
                  const std::string& keyMapName)
{
    // Opened outside the try block, so a failure to get the handler reaches the caller with its
    // own message instead of being reported as a malformed map.
    const auto handler = detail::kvdbHandler(kvdbManager, buildCtx, dbName);
    try
    {
        return getFnSearchMap(handler->get(keyMapName));
    }
    catch (const std::out_of_range& e)
    {
        // std::out_of_range derives from logic_error, not runtime_error, so the two handlers do
        // not overlap. The next one also receives the errors getFnSearchMap throws and adds the
        // key's name to them.
        throw std::runtime_error(fmt::format("Could not get map from KVDB: {}", e.what()));
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error(fmt::format("Malformed map value for key '{}' in DB: {}", keyMapName, e.what()));
    }
}

std::shared_ptr<const DecodeData> makeData(const Reference& targetField,
                                           const Reference& mask,
                                           BitLookup lookup,
                                           const IBuildCtx& buildCtx)
{
    const bool trace = buildCtx.isTraceable();
    const auto& opName = buildCtx.context().opName;
    // The initializers are positional and must follow the field order of DecodeData. Its last five
    // fields are all strings, so a swapped pair would compile and only show up as wrong trace
    // messages.
    return std::make_shared<const DecodeData>(DecodeData {
        trace,
        targetField.jsonPath(),
        json::makeJsonPointer(mask.jsonPath().c_str()),
        std::move(lookup),
        detail::traceText(trace, "{} -> Reference '{}' not found", opName, mask.dotPath()),
        detail::traceText(trace, "{} -> Reference '{}' is not a string", opName, mask.dotPath()),
        detail::traceText(trace, "{} -> Reference '{}' is not a valid hexadecimal number", opName, mask.dotPath()),
        detail::traceText(
            trace, "{} -> Reference '{}' values is out of range 0-0xFFFFFFFFFFFFFFFF", opName, mask.dotPath()),
        detail::traceText(trace, "{} -> Success", opName),
    });
}

// The returned function reads the mask, then walks its bits from lowest to highest and appends
// each known name to the target. A mask of "0x5" appends the name of bit 0 and then that of bit 2.
TransformOp build(std::shared_ptr<const DecodeData> data)
{
    return [data](EventPtr event) -> base::result::Result<EventPtr>
    {
        const auto [status, text] = event->readStringView(data->mask);
        if (status != json::Json::Found)
        {
            return detail::fail(
                std::move(event), data->trace, status == json::Json::Missing ? data->missing : data->notString);
        }
        // The text is a view into the event. It is reduced to a number before appendJson changes
        // the event, so nothing depends on the view afterwards.
        const auto mask = parseMask(text);
        if (!mask)
        {
            return detail::fail(std::move(event), data->trace, data->notHex);
        }
        // Set bits without a name are skipped silently as long as one other bit has a name. If
        // none has, as for mask 0, or for "0x8" with a map that only names bits 0 and 1, the
        // operation fails with the target untouched.
        bool appended = false;
        for (std::size_t bit = 0; bit < BITS; ++bit)
        {
            if ((*mask >> bit) & 1U)
            {
                if (const auto* value = data->lookup(bit))
                {
                    event->appendJson(*value, data->target);
                    appended = true;
                }
            }
        }
        if (!appended)
        {
            return detail::fail(std::move(event), data->trace, data->outOfRange);
        }
        return detail::succeed(std::move(event), data->trace, data->success);
    };
}
} // namespace

// Arguments 0 and 1 are literals, the database and the key of the map in it, and argument 2 refers
// to the field with the mask. The map is loaded here once, so a later change to it in the database
// has no effect on an operation already built.
TransformOp OpBuilderHelperKVDBDecodeBitmask(const Reference& targetField,
                                             const OpArgs& args,
                                             const BuildCtxPtr& buildCtx,
                                             const KVDBManagerPtr& kvdbManager)
{
    utils::assertSize(args, 3);
    utils::assertValue(args, 0);
    utils::assertValue(args, 1);
    utils::assertRef(args, 2);
    detail::checkTargetAllowed(*buildCtx, targetField, detail::NOT_ALLOWED_IN);
    const auto dbName = detail::kvdbName(args);
    // MAP_NAME demands a string, and the unchecked dereference of getString rests on that.
    const auto keyMapName = *detail::readLiteral(args, 1, MAP_NAME).getString();
    assertKVDBAvailable(*buildCtx, dbName);
    const auto& mask = *detail::asReference(args, 2);
    detail::checkField(buildCtx->validator(), targetField, STRING_TARGET);
    detail::checkField(buildCtx->validator(), mask, STRING_MASK);

    // Comes after the argument and field checks, so a wrongly written call still throws in this
    // mode. Only reading the map is skipped.
    if (buildCtx->allowMissingDependencies())
    {
        return makeTransformNoOp(
            *buildCtx,
            fmt::format("{} -> Skipped KVDB map build (allowMissingDependencies)", buildCtx->context().opName));
    }
    auto lookup = loadMap(kvdbManager, *buildCtx, dbName, keyMapName);
    return build(makeData(targetField, mask, std::move(lookup), *buildCtx));
}
} // namespace builder::builders
