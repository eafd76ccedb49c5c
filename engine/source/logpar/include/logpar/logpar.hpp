// The compiler of log parsing patterns into field parsers, with the schema's field types
// and the guard a line must pass; the parse stages and helpers use it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <base/expression.hpp>
#include <base/json.hpp>
#include <hlp/parser.hpp>
#include <logpar/parserType.hpp>
#include <logpar/syntaxTree.hpp>
#include <parsec/parsec.hpp>
#include <schemf/ischema.hpp>

namespace hlp::logpar
{
using ParserBuilder = hlp::ParserBuilder;

// An expression's parser and the guard its inputs pass (Logpar::compile).
struct Compiled
{
    hlp::parser::Parser parser;
    std::optional<base::TermGuard> guard;
};

// The compiler of logpar expressions into field parsers. Filled on the
// start-up thread (construction, registerBuilder), then only read: build and
// compile may run on several threads at once, and what they return owns all
// it needs.
class Logpar
{
public:
    static constexpr uint64_t maxGroupRecursionLimit = 64;

    // config: {"name": text, "fields": {dotted field: parser type name}}.
    Logpar(const json::Json& config, std::shared_ptr<schemf::ISchema> schema, uint64_t maxGroupRecursion = 1);

    // A type may be registered once; without firstBytes its texts may begin
    // with anything.
    void registerBuilder(ParserType type, ParserBuilder builder, hlp::FirstBytes firstBytes = nullptr);

    // The parser type of a schema field: its override, else its schema type's.
    ParserType fieldParserType(const parser::Field& field) const;

    // One parser for the whole input; throws std::runtime_error on a bad expression.
    hlp::parser::Parser build(std::string_view expression) const;

    // The parser, as build gives it, and what every input it matches holds,
    // as the expression's first nodes show, with the pointer left to the
    // caller: the leading literal it begins with; else, after a first
    // capture, a literal it then contains, or the bytes the capture begins
    // with. No guard when nothing is known. Throws as build does.
    Compiled compile(std::string_view expression) const;

private:
    // A field's parser type and the options its parser gets.
    struct FieldKind
    {
        ParserType type;
        std::vector<std::string> options;
    };
    FieldKind fieldKind(const parser::Field& field) const;
    // Empty when not known.
    std::string firstBytes(const parser::Field& field) const;

    parser::Nodes parse(std::string_view expression) const;
    hlp::parser::Parser buildWhole(const parser::Nodes& nodes) const;
    std::optional<base::TermGuard> guardOf(const parser::Nodes& nodes) const;
    hlp::parser::Parser buildParsers(const parser::Nodes& nodes, uint64_t level) const;
    std::vector<hlp::parser::Parser> buildSequence(const parser::Nodes& nodes, uint64_t level) const;
    hlp::parser::Parser buildFieldParser(const parser::Field& field, std::vector<std::string> endTokens) const;
    hlp::parser::Parser buildChoiceParser(const parser::Choice& choice, std::vector<std::string> endTokens) const;
    hlp::parser::Parser buildLiteralParser(const parser::Literal& literal) const;
    hlp::parser::Parser buildGroupParser(const parser::Nodes& children, uint64_t level) const;
    const ParserBuilder& builderOf(ParserType type) const;
    std::shared_ptr<schemf::ISchema> lockSchema() const;

    uint64_t m_maxGroupRecursion;
    // Made once: the rules are many closures, and a parse keeps no state in them.
    parsec::Parser<parser::Nodes> m_grammar;
    std::weak_ptr<schemf::ISchema> m_schema;
    std::unordered_map<schemf::Type, ParserType> m_typeParsers;
    std::unordered_map<ParserType, ParserBuilder> m_parserBuilders;
    std::unordered_map<ParserType, hlp::FirstBytes> m_firstBytes;
    std::unordered_map<std::string, ParserType> m_fieldOverrides;
};

// The texts that may follow the node at position: [""] for the end of the
// input, a literal's text, a group's first texts followed by what follows
// the group; nothing before a field or a choice.
std::vector<std::string> getEndTokens(const parser::Nodes& nodes, parser::Nodes::const_iterator position);

// The literal texts a group can begin with; throws when it begins otherwise.
std::vector<std::string> getGroupFirstTokens(const parser::Nodes& children);
} // namespace hlp::logpar
