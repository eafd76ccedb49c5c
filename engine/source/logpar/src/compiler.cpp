// Compiles a pattern's syntax tree into field parsers with their end tokens, and draws
// the guard of the first bytes a matching line can start with.
#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include <hlp/combinator.hpp>
#include <hlp/parsers/eof.hpp>
#include <logpar/grammar.hpp>
#include <logpar/logpar.hpp>

namespace hlp::logpar
{
namespace combinator = hlp::parser::combinator;
using hlp::parser::Parser;

namespace
{
// The literal that follows the node at `at`; empty when what follows is no literal.
std::string literalAfter(const parser::Nodes& nodes, parser::Nodes::const_iterator at)
{
    // The iterator must point at a node, never at the end, because stepping past the end of a list
    // is undefined.
    const auto next = std::next(at);
    if (next == nodes.end())
    {
        return {};
    }
    const auto* literal = std::get_if<parser::Literal>(&*next);
    return literal != nullptr ? literal->value : std::string();
}
} // namespace

parser::Nodes Logpar::parse(std::string_view expression) const
{
    {
        // Most expressions are valid: their trace is never read, so it is
        // drawn only for a failure, by a second run.
        const parsec::Untraced untraced;
        if (auto result = m_grammar(expression, 0); result.success())
        {
            return result.popValue();
        }
    }
    // The block above has closed and the untraced mode with it, so this run records the trace that
    // formatError reads.
    const auto result = m_grammar(expression, 0);
    throw std::runtime_error(parsec::formatError(expression, result.trace(), true));
}

Parser Logpar::build(std::string_view expression) const
{
    return buildWhole(parse(expression));
}

Compiled Logpar::compile(std::string_view expression) const
{
    // One parse serves both results. The braces below are evaluated left to right, so an
    // expression that cannot be built throws in buildWhole before guardOf looks at it.
    const auto nodes = parse(expression);
    return {buildWhole(nodes), guardOf(nodes)};
}

Parser Logpar::buildWhole(const parser::Nodes& nodes) const
{
    // One sequence with the end of input: a level less to run per event.
    auto parts = buildSequence(nodes, 0);
    // The end parser comes last in the sequence, so a line with text left over after the last node
    // does not match.
    parts.push_back(hlp::parsers::getEofParser(hlp::Params {"EOF", "", {}, {}}));
    return combinator::all(std::move(parts));
}

// Looks at the first three nodes at most and claims only what every match must hold, since a guard
// that is too strict would turn away lines the parser accepts. For the literal "Started Session ",
// a field and the literal " of", it gives STARTS_WITH "Started Session " and also CONTAINS " of",
// whose 3 bytes just reach SELECTIVE.
std::optional<base::TermGuard> Logpar::guardOf(const parser::Nodes& nodes) const
{
    using Kind = base::TermGuard::Kind;
    if (nodes.empty())
    {
        return std::nullopt;
    }
    // A literal of a few bytes rules out more texts than a class of first bytes.
    constexpr std::size_t SELECTIVE = 3;
    const auto& first = nodes.front();
    if (const auto* literal = std::get_if<parser::Literal>(&first))
    {
        base::TermGuard guard {Kind::STARTS_WITH, "", literal->value};
        // Siblings often share their start ("Started Session "): the literal after
        // the first capture, which every match holds too, tells them apart.
        const auto capture = std::next(nodes.begin());
        // After a choice or a group the guard stays with the leading literal alone. An optional
        // field does qualify, because the literal behind it is required whether or not the field
        // takes anything.
        if (capture != nodes.end() && std::holds_alternative<parser::Field>(*capture))
        {
            if (auto next = literalAfter(nodes, capture); next.size() >= SELECTIVE)
            {
                guard.also =
                    std::make_shared<const base::TermGuard>(base::TermGuard {Kind::CONTAINS, "", std::move(next)});
            }
        }
        return guard;
    }
    std::string bytes;
    if (const auto* field = std::get_if<parser::Field>(&first))
    {
        bytes = firstBytes(*field);
    }
    else if (const auto* choice = std::get_if<parser::Choice>(&first))
    {
        const auto left = firstBytes(choice->left);
        const auto right = firstBytes(choice->right);
        // A line may begin with either side, so one side with unknown bytes makes the whole set
        // unknown.
        if (!left.empty() && !right.empty())
        {
            bytes = left + right;
            // std::unique drops only equal neighbours, hence the sort: "ab" and "bc" join to
            // "abbc" and end as "abc".
            std::sort(bytes.begin(), bytes.end());
            bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
        }
    }
    else
    {
        // A leading group may match nothing, so neither its text nor its first byte is certain.
        return std::nullopt;
    }
    // Whatever the capture took, the literal after it follows.
    auto follower = literalAfter(nodes, nodes.begin());
    // A literal of 3 bytes or more wins over known first bytes; a shorter one serves only when
    // those are unknown. A follower of one space thus gives FIRST_OF after a field with known
    // bytes, and CONTAINS after a field without them.
    if (follower.size() >= SELECTIVE || (bytes.empty() && !follower.empty()))
    {
        return base::TermGuard {Kind::CONTAINS, "", std::move(follower)};
    }
    if (!bytes.empty())
    {
        return base::TermGuard {Kind::FIRST_OF, "", std::move(bytes)};
    }
    return std::nullopt;
}

std::string Logpar::firstBytes(const parser::Field& field) const
{
    // An optional capture may take nothing, leaving the first byte to what follows.
    if (field.optional)
    {
        return {};
    }
    const auto kind = fieldKind(field);
    const auto found = m_firstBytes.find(kind.type);
    // These are the same options the builder gets, already without the type name when an argument
    // gave it.
    return found == m_firstBytes.end() ? std::string() : found->second(kind.options);
}

// Adds no end-of-input parser, because more of the pattern may follow a group's children.
Parser Logpar::buildParsers(const parser::Nodes& nodes, uint64_t level) const
{
    return combinator::all(buildSequence(nodes, level));
}

std::vector<Parser> Logpar::buildSequence(const parser::Nodes& nodes, uint64_t level) const
{
    // Top-level nodes are level 0 and each group adds one: with a limit of 1 a top-level group
    // passes, and a group inside it throws.
    if (level > m_maxGroupRecursion)
    {
        throw std::runtime_error("Max group recursion level reached");
    }
    std::vector<Parser> parsers;
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
    {
        switch (it->index())
        {
            case 0: parsers.push_back(buildLiteralParser(std::get<parser::Literal>(*it))); break;
            case 1:
            {
                const auto& field = std::get<parser::Field>(*it);
                const auto next = std::next(it);
                if (next == nodes.end() || !std::holds_alternative<parser::Group>(*next))
                {
                    parsers.push_back(buildFieldParser(field, getEndTokens(nodes, it)));
                    break;
                }
                // The field ends where the group begins when the group matches,
                // else where what follows the group begins.
                const auto& children = std::get<parser::Group>(*next).children;
                // For a field, the group "(? x)" and the literal " y", this copy of the field ends
                // at " x", while the one in withoutGroup ends at " y".
                auto fieldToGroup = buildFieldParser(field, {getGroupFirstTokens(children).front()});
                // The children are required here, not wrapped in opt: when they fail, this whole
                // branch must fail so that the field is read again with the other end tokens.
                auto withGroup = combinator::all({std::move(fieldToGroup), buildParsers(children, level + 1)});
                auto withoutGroup = buildFieldParser(field, getEndTokens(nodes, next));
                parsers.push_back(combinator::choice(std::move(withGroup), std::move(withoutGroup)));
                // The group is already part of the choice; without this step the loop would build
                // it a second time.
                it = next;
                break;
            }
            case 2:
                parsers.push_back(buildChoiceParser(std::get<parser::Choice>(*it), getEndTokens(nodes, it)));
                break;
            case 3:
            {
                uint64_t consecutive = 0;
                // Groups side by side count against the same limit as nested ones: with a limit of
                // 1, a pattern that opens with "(?a)(?b)" throws at the first of them.
                for (auto group = it; group != nodes.end() && std::holds_alternative<parser::Group>(*group); ++group)
                {
                    ++consecutive;
                }
                if (consecutive > m_maxGroupRecursion)
                {
                    throw std::runtime_error("Max group recursion level reached");
                }
                parsers.push_back(buildGroupParser(std::get<parser::Group>(*it).children, level + 1));
                break;
            }
            default: throw std::runtime_error("Unknown parser info type");
        }
    }
    return parsers;
}

// Decides where the type comes from. For "~" and temporary fields the first argument names it and
// is removed, so arguments {t, o} give type t and options {o}. For other fields the type comes
// from fieldParserType and both arguments stay options.
Logpar::FieldKind Logpar::fieldKind(const parser::Field& field) const
{
    std::vector<std::string> options(field.args.begin(), field.args.end());
    const auto& name = field.name.value;
    // The member is a weak pointer; this shared one keeps the schema alive while it is read below.
    const auto schema = lockSchema();

    bool typedByArgument = name == "~";
    ParserType type = ParserType::ERROR_TYPE;
    if (!typedByArgument)
    {
        const auto target = schemf::classifyTarget(*schema, DotPath(name));
        if (const auto* error = std::get_if<base::Error>(&target))
        {
            throw std::runtime_error(error->message);
        }
        typedByArgument = std::get<schemf::TargetKind>(target) == schemf::TargetKind::TEMPORARY_FIELD;
        if (!typedByArgument)
        {
            // May be ERROR_TYPE for a schema type without parser; builderOf then throws, as no
            // builder is registered for it.
            type = fieldParserType(field);
        }
    }
    if (typedByArgument)
    {
        // Without arguments there is no type name to read, and the field is taken as text.
        if (options.empty())
        {
            type = ParserType::P_TEXT;
        }
        else
        {
            type = strToParserType(options.front());
            if (type == ParserType::ERROR_TYPE)
            {
                throw std::runtime_error(fmt::format("Parser type '{}' not found", options.front()));
            }
            options.erase(options.begin());
        }
    }
    return {type, std::move(options)};
}

Parser Logpar::buildFieldParser(const parser::Field& field, std::vector<std::string> endTokens) const
{
    auto [type, options] = fieldKind(field);
    const auto& name = field.name.value;
    // The target path is empty for "~", which names no field of the event.
    hlp::Params params {parser::fieldText(field),
                        name == "~" ? std::string() : json::Json::dotPathToPointer(name),
                        std::move(endTokens),
                        std::move(options)};
    auto fieldParser = builderOf(type)(params);
    // The optional wrapper goes around the finished parser, so the builders need not know about
    // it.
    return field.optional ? combinator::opt(std::move(fieldParser)) : fieldParser;
}

Parser Logpar::buildChoiceParser(const parser::Choice& choice, std::vector<std::string> endTokens) const
{
    auto left = buildFieldParser(choice.left, {});
    // Only the right side receives the texts that follow the choice; the left side gets an empty
    // list.
    auto right = buildFieldParser(choice.right, std::move(endTokens));
    return combinator::choice(std::move(left), std::move(right));
}

Parser Logpar::buildLiteralParser(const parser::Literal& literal) const
{
    // The text is passed twice, as the name and as the only option, and the target path stays
    // empty.
    return builderOf(ParserType::P_LITERAL)(hlp::Params {literal.value, "", {}, {literal.value}});
}

Parser Logpar::buildGroupParser(const parser::Nodes& children, uint64_t level) const
{
    // The caller has already raised the level for these children, so it is passed on unchanged.
    return combinator::opt(buildParsers(children, level));
}

// The reference points into the map, which is only read once start-up is over.
const ParserBuilder& Logpar::builderOf(ParserType type) const
{
    auto it = m_parserBuilders.find(type);
    if (it == m_parserBuilders.end())
    {
        throw std::runtime_error(fmt::format("Parser type '{}' not found", parserTypeToStr(type)));
    }
    return it->second;
}
} // namespace hlp::logpar
