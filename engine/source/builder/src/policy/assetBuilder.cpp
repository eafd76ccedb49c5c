// Builds an asset document: bookkeeping members, its condition and stages, and the
// decoders' integration automapping.
#include "policy/assetBuilder.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include <base/jsonBlock.hpp>
#include <base/jsonDotPath.hpp>

#include "builders/directTerm.hpp"
#include "builders/enrichment/policyTerms.hpp"

namespace builder::policy
{
// The texts the automapping writes.
struct AssetBuilder::IntegrationStamp
{
    std::string category;
    std::string name;
};

namespace
{
using builders::StageBuilder;
using builders::TransformTerm;
using Members = std::vector<std::tuple<std::string, json::Json>>;

constexpr std::string_view PARSE_PREFIX = "parse";

// The integration stamp's member names. A stamp made here refers to these
// very bytes, so a later decoder of the event knows that layout by where its
// names point.
constexpr char CATEGORY[] = "category";
constexpr char NAME[] = "name";
constexpr char DECODERS[] = "decoders";

template<size_t N>
rapidjson::Value::StringRefType literal(const char (&name)[N])
{
    return rapidjson::StringRef(name, N - 1);
}

Members::iterator findMember(Members& members, std::string_view key)
{
    return std::find_if(members.begin(), members.end(), [key](const auto& member) { return std::get<0>(member) == key; });
}

void eraseFirst(Members& members, std::string_view key)
{
    if (auto found = findMember(members, key); found != members.end())
    {
        members.erase(found);
    }
}

bool firstKeyIs(const Members& members, std::string_view key)
{
    return !members.empty() && std::get<0>(members.front()) == key;
}

// named: the stage as the failure names it (the whole member key).
StageBuilder stageBuilder(const builders::IBuildCtx& ctx, const std::string& key, std::string_view named = {})
{
    auto found = ctx.registry().get<StageBuilder>(key);
    if (std::holds_alternative<base::Error>(found))
    {
        throw std::runtime_error(fmt::format("Could not find builder for stage '{}'", named.empty() ? key : named));
    }
    return std::get<StageBuilder>(std::move(found));
}

base::Name nameOf(const std::string& text, const char* format)
{
    try
    {
        return base::Name(text);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format(fmt::runtime(format), text, e.what()));
    }
}

void checkFilterType(Members& members)
{
    const auto found = findMember(members, "type");
    if (found == members.end())
    {
        throw std::runtime_error("Filter is missing the 'type' field");
    }
    const auto type = std::get<1>(*found).getString();
    if (!type)
    {
        throw std::runtime_error("Filter 'type' field is not a string");
    }
    if (*type != "pre-filter" && *type != "post-filter")
    {
        throw std::runtime_error(fmt::format("Unknown filter type string: '{}'", *type));
    }
    members.erase(found);
}

std::vector<base::Name> readParents(const json::Json& value)
{
    const auto items = value.getArray();
    if (!items)
    {
        throw std::runtime_error(
            fmt::format("Expected '{}' to be an 'array' but got '{}'", "parents", value.typeName()));
    }
    std::vector<base::Name> parents;
    for (const auto& item : *items)
    {
        const auto text = item.getString();
        if (!text)
        {
            throw std::runtime_error(fmt::format("Found non-string value '{}' in '{}'", item.typeName(), "parents"));
        }
        auto parent = nameOf(*text, "Invalid parent name '{}': {}");
        if (std::find(parents.begin(), parents.end(), parent) != parents.end())
        {
            throw std::runtime_error(fmt::format("Parent '{}' is duplicated", parent));
        }
        parents.push_back(std::move(parent));
    }
    return parents;
}

// "parse|field": [expr, ...] as the parse stage's [{field: expr}, ...].
json::Json parseAlternatives(const std::string& key, const json::Json& value)
{
    if (key.size() <= PARSE_PREFIX.size() || key[PARSE_PREFIX.size()] != '|')
    {
        throw std::runtime_error("Stage parse: needs the character '|' to indicate the field");
    }
    const auto field = key.substr(PARSE_PREFIX.size() + 1);
    try
    {
        DotPath {field};
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("Stage parse: Could not get field: {}", e.what()));
    }

    json::Json alternatives;
    alternatives.setArray();
    const auto fieldPointer = json::Json::dotPathToPointer(field, true);
    for (const auto& item : value.getArray().value_or(std::vector<json::Json> {}))
    {
        const auto expression = item.getString();
        if (!expression)
        {
            throw std::runtime_error(fmt::format(
                "Stage parse: Expected array of strings but found value of type '{}'", item.typeName()));
        }
        json::Json alternative;
        alternative.setString(*expression, fieldPointer);
        alternatives.appendJson(alternative);
    }
    return alternatives;
}

// The guard of a parse stage of one pattern; none when there are more.
std::shared_ptr<const base::TermGuard> soleGuard(const base::Formula& parse)
{
    const auto* alternatives = dynamic_cast<const base::Operation*>(&parse);
    if (alternatives == nullptr || alternatives->getOperands().size() != 1)
    {
        return nullptr;
    }
    return alternatives->getOperands().front()->getGuard();
}

// The stamp the first decoder of an event writes, laid out once: copied whole
// into the event, it costs a fraction of its members written one by one. Its
// names still refer to the constants above, as a later decoder checks.
std::shared_ptr<const json::ValueBlock> firstStamp(const AssetBuilder::IntegrationStamp& integration,
                                                   const std::string& decoder)
{
    rapidjson::Document built;
    auto& allocator = built.GetAllocator();
    const auto text = [&allocator](std::string_view value)
    { return rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator); };
    rapidjson::Value stamp(rapidjson::kObjectType);
    stamp.AddMember(literal(CATEGORY), text(integration.category), allocator);
    stamp.AddMember(literal(NAME), text(integration.name), allocator);
    // A null after the decoder, dropped from each copy, leaves the copy's
    // array room for a second decoder's name: most events have two.
    rapidjson::Value decoders(rapidjson::kArrayType);
    decoders.PushBack(text(decoder), allocator);
    decoders.PushBack(rapidjson::Value(), allocator);
    stamp.AddMember(literal(DECODERS), decoders, allocator);
    return std::make_shared<const json::ValueBlock>(stamp);
}

// Sets the integration's category and name and appends the decoder's name to
// kelto.integration.decoders: what set() and appendString() would write from
// the root, with one walk to kelto.integration. Traced, its text is empty.
base::FormulaPtr automapping(std::shared_ptr<const AssetBuilder::IntegrationStamp> integration,
                             std::string decoder,
                             bool trace)
{
    auto first = firstStamp(*integration, decoder);
    return builders::directTerm(
        "Automapping",
        trace,
        [integration = std::move(integration), decoder = std::move(decoder), first = std::move(first)](
            json::Json& event, const std::shared_ptr<const json::Json>&)
        {
            // Parsed once for every decoder of the process.
            static const auto integrationField = json::makeJsonPointer("/kelto/integration");
            // Its parts in line: called for every decoder of every event, each
            // call saved and restored more registers than most of them use.
            event.editCreated(
                integrationField,
                [&](rapidjson::Value& stamp, rapidjson::Document::AllocatorType& allocator) __attribute__((always_inline))
                {
                    const auto text = [&allocator](std::string_view value)
                    { return rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator); };
                    if (!stamp.IsObject())
                    {
                        // The first decoder of an event: none of the three members can be there yet.
                        stamp = first->copyInto(allocator);
                        stamp.MemberBegin()[2].value.PopBack();
                        return;
                    }
                    // A later decoder of the same integration finds its texts already written.
                    const auto stampText = [&text](rapidjson::Value& member,
                                                   std::string_view value) __attribute__((always_inline))
                    {
                        if (!member.IsString() || member.GetStringLength() != value.size()
                            || !json::sameBytes(member.GetString(), value.data(), value.size()))
                        {
                            member = text(value);
                        }
                    };
                    const auto appendDecoder = [&](rapidjson::Value& decoders)
                    {
                        if (!decoders.IsArray())
                        {
                            decoders.SetArray();
                        }
                        decoders.PushBack(text(decoder), allocator);
                    };
                    // The members as the first decoder laid them out: each is the first of its name.
                    auto* members = stamp.MemberCount() >= 3 ? &*stamp.MemberBegin() : nullptr;
                    if (members != nullptr && members[0].name.GetString() == CATEGORY
                        && members[1].name.GetString() == NAME && members[2].name.GetString() == DECODERS)
                    {
                        stampText(members[0].value, integration->category);
                        stampText(members[1].value, integration->name);
                        appendDecoder(members[2].value);
                        return;
                    }
                    // Each lookup may add a member and move the others: one at a time.
                    stampText(json::memberFor(stamp, CATEGORY, allocator), integration->category);
                    stampText(json::memberFor(stamp, NAME, allocator), integration->name);
                    appendDecoder(json::memberFor(stamp, DECODERS, allocator));
                });
            return true;
        },
        [](bool) { return ""; });
}
} // namespace

AssetBuilder::AssetBuilder(std::shared_ptr<builders::IBuildCtx> buildCtx,
                           std::shared_ptr<const defs::IDefinitionsBuilder> definitionsBuilder)
    : m_buildCtx(std::move(buildCtx))
    , m_definitionsBuilder(std::move(definitionsBuilder))
{
}

std::shared_ptr<const AssetBuilder::IntegrationStamp> AssetBuilder::integrationStamp(const builders::Context& context) const
{
    if (!m_integration || m_integration->category != context.integrationCategory
        || m_integration->name != context.integrationName)
    {
        m_integration = std::make_shared<const IntegrationStamp>(
            IntegrationStamp {context.integrationCategory, context.integrationName});
    }
    return m_integration;
}

void AssetBuilder::setIntegrationKvdbs(std::unordered_map<std::string, bool>&& kvdbs)
{
    m_buildCtx->context().availableKvdbs = std::move(kvdbs);
}

void AssetBuilder::clearIntegrationContext()
{
    auto& context = m_buildCtx->context();
    context.integrationName.clear();
    context.integrationCategory.clear();
    context.availableKvdbs.reset();
}

Asset AssetBuilder::operator()(const json::Json& document) const
{
    auto read = document.getObject();
    if (!read)
    {
        throw std::runtime_error("Document is not an object");
    }
    auto& members = *read;
    if (members.empty())
    {
        throw std::runtime_error("Document is empty");
    }

    const auto& [firstKey, nameValue] = members.front();
    if (firstKey != "name")
    {
        throw std::runtime_error(fmt::format("Expected '{}' key in asset document but got '{}'", "name", firstKey));
    }
    const auto nameText = nameValue.getString();
    if (!nameText)
    {
        throw std::runtime_error(
            fmt::format("Expected '{}' to be a 'string' but got '{}'", "name", nameValue.typeName()));
    }
    auto name = nameOf(*nameText, "Invalid name '{}': {}");
    members.erase(members.begin());

    for (const auto* ignored : {"metadata", "id", "enabled"})
    {
        eraseFirst(members, ignored);
    }

    if (name.parts().size() == 3 && name.parts().front() == "filter")
    {
        checkFilterType(members);
    }

    std::vector<base::Name> parents;
    if (firstKeyIs(members, "parents"))
    {
        parents = readParents(std::get<1>(members.front()));
        members.erase(members.begin());
    }

    auto expression = buildExpression(name, members);
    return Asset {std::move(name), std::move(expression), std::move(parents)};
}

base::FormulaPtr AssetBuilder::buildExpression(const base::Name& name, Members& members) const
{
    const auto ctx = m_buildCtx->clone();
    ctx->context().assetName = name.fullName();
    const bool isDecoder = name.parts().size() == 3 && name.parts().front() == "decoder";

    const auto definitions = findMember(members, "definitions");
    if (definitions == members.end())
    {
        ctx->setDefinitions(m_definitionsBuilder->build(json::Json("{}")));
    }
    else
    {
        ctx->setDefinitions(m_definitionsBuilder->build(std::get<1>(*definitions)));
        members.erase(definitions);
    }

    std::vector<base::FormulaPtr> condition;
    if (firstKeyIs(members, "check"))
    {
        condition.push_back(stageBuilder(*ctx, "check")(std::get<1>(members.front()), ctx));
        members.erase(members.begin());
    }
    std::shared_ptr<const base::TermGuard> parseGuard;
    if (!members.empty() && std::get<0>(members.front()).starts_with(PARSE_PREFIX))
    {
        if (!isDecoder)
        {
            throw std::runtime_error("Stage parse is only supported for decoder assets");
        }
        const auto& [key, value] = members.front();
        const auto alternatives = parseAlternatives(key, value);
        condition.push_back(stageBuilder(*ctx, "parse", key)(alternatives, ctx));
        members.erase(members.begin());
        parseGuard = soleGuard(*condition.back());
    }
    condition.push_back(builders::enrichment::acceptAll(ctx->isTraceable()));

    std::vector<base::FormulaPtr> stages;
    for (const auto& [key, value] : members)
    {
        stages.push_back(stageBuilder(*ctx, key)(value, ctx));
    }
    members.clear();
    if (isDecoder)
    {
        stages.push_back(automapping(integrationStamp(ctx->context()), name.fullName(), ctx->isTraceable()));
    }

    auto conditions = base::And::create("condition", std::move(condition));
    // The check only reads the event: what the parse needs holds where the
    // condition begins, beside what the check needs.
    conditions->setGuard(std::move(parseGuard));
    return base::Implication::create(
        name.fullName(), std::move(conditions), base::And::create("stages", std::move(stages)));
}
} // namespace builder::policy
