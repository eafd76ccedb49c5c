// Random patterns and texts against the guards filter helpers and parses get:
// wherever a filter succeeds on a field, or a parse matches it, the operand
// index built from every guard must keep that term a candidate. The input's
// segments, split at 0xff bytes, are an argument (also a parse expression)
// and the texts; a byte from 0x80 on stands for one of TOKENS.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.hpp>
#include <builder/allowedFields.hpp>
#include <defs/definitions.hpp>
#include <hlp/apply.hpp>
#include <schemf/schema.hpp>

#include "builders/buildCtx.hpp"
#include "builders/helpers/registration.hpp"
#include "builders/operationTerm.hpp"
#include "logpar/logparFixture.hpp"
#include "rx/operandIndex.hpp"

namespace
{
using builder::builders::HelperType;

// Pieces of RE2 and logpar syntax whose readings differ most, and texts that
// fold, border on numbers' limits or share their first bytes.
const std::vector<std::string_view> TOKENS {
    "(?i)", "(?i-s)", "(?-i)", "(?:", "(?s)", "(?m)", "(?U)", "(?P<n>", "\\Q", "\\E", "{2}", "{1,}", "{0,}", "{1,3}",
    "{,2}", "??", "*?", "+?", "\\A", "\\z", "\\b", "\\B", "[^", "[]a]", "[[:alpha:]]", "[a-c]", "\\d", "\\w", "\\s",
    "\\pL", "\\x41", "\\x{e9}", "\\101", "\\.", "\\[", "\\\\", "\\n", ".*", "\\C", "\xc3\xa9", "\xc3\x89",
    "\xc4\xb0", "\xe2\x84\xaa", "\xc5\xbf", "\n", "-0.0", "0", "9007199254740993", "9007199254740992",
    "18446744073709551615", "9223372036854775807", "1e308", "2.5", " of prog", "Started Session ", "<_a>", "<~>",
    "<?_o>", "<_n/long>", "<_q/quoted>", "<_i/ip>", "(?<_c>)", "<_a>?<_b>", "<_d/double>", "<_k/kv/=/ /'/\\\\>",
    "abcdefgh", "ABCDEFGH",
};

const char* const TEXT_HELPERS[] = {"regex_match", "filter", "string_eq", "contains", "ends_with", "starts_with"};
const char* const NUMBER_HELPERS[] = {"number_gt", "number_gte", "number_lt", "number_lte", "number_eq"};

std::vector<std::string> segments(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> found(1);
    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0xff)
        {
            found.emplace_back();
        }
        else if (data[i] >= 0x80)
        {
            found.back() += TOKENS[(data[i] - 0x80) % TOKENS.size()];
        }
        else
        {
            found.back() += static_cast<char>(data[i]);
        }
    }
    return found;
}

std::shared_ptr<builder::builders::BuildCtx> context()
{
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(json::Json(R"({"name": "schema/engine-schema/0", "fields": {"message": {"type": "text"}}})"));
    auto registry = std::make_shared<builder::RegistryType>();
    builder::builders::registerFilterHelpers(*registry);
    auto ctx = std::make_shared<builder::builders::BuildCtx>(false);
    ctx->setRegistry(registry);
    ctx->setValidator(schema);
    ctx->setAllowedFields(std::make_shared<builder::AllowedFields>());
    ctx->setDefinitions(defs::DefinitionsBuilder().build(json::Json("{}")));
    return ctx;
}

// A term that has a guard, and whether it succeeds on an event.
struct Guarded
{
    std::vector<const base::TermGuard*> guards;
    std::function<bool(const json::Json&)> succeeds;
    std::string what;
};

struct Terms
{
    std::vector<Guarded> guarded;
    std::vector<std::shared_ptr<const void>> owned;
};

// A JSON number for a text that is one, else none.
std::shared_ptr<const json::Json> number(const std::string& text)
{
    try
    {
        auto parsed = std::make_shared<const json::Json>(text.c_str());
        return parsed->isNumber() ? parsed : nullptr;
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

void addHelper(Terms& terms, const char* helper, std::shared_ptr<builder::builders::Value> argument)
{
    static const auto ctx = context();
    builder::builders::OpArgs args {argument};
    base::FormulaPtr formula;
    try
    {
        formula = builder::builders::buildOperationTerm(helper, builder::builders::Reference("_f"), args, ctx, HelperType::FILTER);
    }
    catch (const std::exception&)
    {
        return;
    }
    if (!formula->getGuard())
    {
        return;
    }
    auto term = formula->getPtr<builder::builders::TransformTerm>();
    terms.owned.push_back(term);
    terms.guarded.push_back({{term->getGuard().get()},
                             [term](const json::Json& event)
                             { return term->getFn()(std::make_shared<json::Json>(event)).success(); },
                             std::string(helper) + "(" + argument->text() + ")"});
}

// Of a parse: its guard and its second test, each alone.
void addParse(Terms& terms, const std::string& expression)
{
    std::shared_ptr<const hlp::logpar::Compiled> compiled;
    try
    {
        compiled = std::make_shared<const hlp::logpar::Compiled>(fuzzLogpar().compile(expression));
    }
    catch (const std::exception&)
    {
        return;
    }
    if (!compiled->guard)
    {
        return;
    }
    terms.owned.push_back(compiled);
    const auto parses = [compiled](const json::Json& event)
    {
        const auto text = event.getString("/message");
        json::Json written;
        return text && !hlp::parser::parseInto(compiled->parser, *text, written, false);
    };
    for (const auto* guard : {&*compiled->guard, compiled->guard->also.get()})
    {
        if (guard == nullptr)
        {
            continue;
        }
        auto placed = std::make_shared<base::TermGuard>(*guard);
        placed->pointer = "/message";
        placed->also = nullptr;
        terms.owned.push_back(placed);
        terms.guarded.push_back({{placed.get()}, parses, "parse " + expression});
    }
}

// Events with the text as the field string, and as a number where it is one.
std::vector<json::Json> events(const std::string& text)
{
    std::vector<json::Json> made(1);
    made.back().setString(text, "/_f");
    made.back().setString(text, "/message");
    if (const auto parsed = number(text))
    {
        made.emplace_back();
        made.back().set("/_f", *parsed);
    }
    return made;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every segment builds a dozen terms: a few hold all the shapes.
    if (size > 2048)
    {
        return 0;
    }
    const auto parts = segments(data, size);
    if (parts.size() > 16)
    {
        return 0;
    }
    // The argument, and the start of every text: siblings that share their first bytes.
    std::vector<std::string> arguments {parts.front()};
    for (std::size_t i = 1; i < parts.size(); ++i)
    {
        arguments.push_back(parts[i].substr(0, 12));
    }
    Terms terms;
    for (const auto& argument : arguments)
    {
        for (const auto* helper : TEXT_HELPERS)
        {
            addHelper(terms, helper, std::make_shared<builder::builders::Value>(argument));
        }
        if (const auto parsed = number(argument))
        {
            for (const auto* helper : NUMBER_HELPERS)
            {
                addHelper(terms, helper, std::make_shared<builder::builders::Value>(parsed));
            }
        }
    }
    addParse(terms, parts.front());

    std::vector<std::vector<const base::TermGuard*>> guards;
    for (const auto& term : terms.guarded)
    {
        guards.push_back(term.guards);
    }
    const bk::rx::detail::OperandIndex index(guards);
    std::vector<std::uint32_t> candidates;
    std::string read;
    // Each text and its shorter starts, and those of the argument's letters
    // and digits: a literal read one byte too long refuses a start that
    // still matches.
    std::vector<std::string> sources(parts.begin() + 1, parts.end());
    sources.emplace_back();
    std::copy_if(parts.front().begin(),
                 parts.front().end(),
                 std::back_inserter(sources.back()),
                 [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    std::vector<std::string> texts;
    for (const auto& source : sources)
    {
        for (std::size_t length = source.size() > 16 ? source.size() : 0; length <= source.size(); ++length)
        {
            texts.push_back(source.substr(0, length));
        }
    }
    for (const auto& text : texts)
    {
        for (const auto& event : events(text))
        {
            candidates.clear();
            read.clear();
            index.candidates(event, candidates, read);
            if (!index.readsAs(event, read))
            {
                std::abort();
            }
            for (std::uint32_t operand = 0; operand < terms.guarded.size(); ++operand)
            {
                if (terms.guarded[operand].succeeds(event)
                    && !std::binary_search(candidates.begin(), candidates.end(), operand))
                {
                    // The guard refused what its term takes.
                    std::fprintf(stderr, "%s refused by its guard: %s\n", terms.guarded[operand].what.c_str(), event.str().c_str());
                    std::abort();
                }
            }
        }
    }
    return 0;
}
