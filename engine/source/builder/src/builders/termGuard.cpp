// Guards of filter terms from their helpers' literal arguments, and the literals an RE2
// pattern requires, for the backend's dispatch.
#include "builders/termGuard.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>
#include <vector>

#include <re2/filtered_re2.h>
#include <re2/re2.h>

namespace builder::builders
{
namespace
{
using Kind = base::TermGuard::Kind;

// How far RE2 is asked to bound its matches: a longer literal tells little more.
constexpr int RANGE_BYTES = 64;

bool isMeta(char c)
{
    return std::string_view(R"(\.+*?()|[]{}^$)").find(c) != std::string_view::npos;
}

// A pattern that is nothing but a literal: plain ASCII bytes and backslashes
// before ASCII punctuation, after an optional leading anchor and before an
// optional trailing one. None for any other shape.
std::optional<RequiredLiteral> plainLiteral(std::string_view pattern)
{
    RequiredLiteral literal;
    if (pattern.starts_with('^') || pattern.starts_with("\\A"))
    {
        pattern.remove_prefix(pattern[0] == '^' ? 1 : 2);
        literal.anchored = true;
    }
    for (std::size_t pos = 0; pos < pattern.size(); ++pos)
    {
        const auto c = static_cast<unsigned char>(pattern[pos]);
        const bool last = pos + 1 == pattern.size();
        if (c == '$' && last)
        {
            break;
        }
        if (c == '\\' && !last)
        {
            const auto escaped = static_cast<unsigned char>(pattern[++pos]);
            if (escaped == 'z' && pos + 1 == pattern.size())
            {
                break;
            }
            if (escaped >= 0x80 || !std::ispunct(escaped))
            {
                return std::nullopt;
            }
            literal.text += static_cast<char>(escaped);
        }
        else if (c >= 0x80 || isMeta(static_cast<char>(c)))
        {
            return std::nullopt;
        }
        else
        {
            literal.text += static_cast<char>(c);
        }
    }
    if (literal.text.empty())
    {
        return std::nullopt;
    }
    return literal;
}

// The bytes every match begins with, where RE2 bounds its matches between two
// texts that begin alike. A word boundary holds by the byte before a match,
// which the bounds do not see: none then.
std::string matchPrefix(const RE2& regex, std::string_view pattern)
{
    if (pattern.find("\\b") != std::string_view::npos || pattern.find("\\B") != std::string_view::npos)
    {
        return {};
    }
    std::string low;
    std::string high;
    if (!regex.PossibleMatchRange(&low, &high, RANGE_BYTES))
    {
        return {};
    }
    const auto common = std::mismatch(low.begin(), low.end(), high.begin(), high.end());
    return {low.begin(), common.first};
}

// Whether a text that holds an atom of RE2's prefilter lower-cased holds it
// as it is: where it is ASCII without letters, lower-casing neither changes
// its bytes nor turns other bytes into them.
bool caseless(std::string_view atom)
{
    return std::none_of(atom.begin(),
                        atom.end(),
                        [](char c)
                        {
                            const auto byte = static_cast<unsigned char>(c);
                            return byte >= 0x80 || std::isalpha(byte);
                        });
}

// The longest of the atoms RE2's prefilter requires of every match whose case
// cannot matter: an atom is required when the pattern fails the prefilter
// with every other atom found.
std::string requiredAtom(std::string_view pattern)
{
    re2::FilteredRE2 filter(1);
    int id = 0;
    if (filter.Add(re2::StringPiece(pattern.data(), pattern.size()), RE2::Options(RE2::Quiet), &id) != RE2::NoError)
    {
        return {};
    }
    std::vector<std::string> atoms;
    filter.Compile(&atoms);
    std::string best;
    std::vector<int> others;
    std::vector<int> passed;
    for (std::size_t atom = 0; atom < atoms.size(); ++atom)
    {
        if (atoms[atom].size() <= best.size() || !caseless(atoms[atom]))
        {
            continue;
        }
        others.clear();
        for (std::size_t other = 0; other < atoms.size(); ++other)
        {
            if (other != atom)
            {
                others.push_back(static_cast<int>(other));
            }
        }
        passed.clear();
        filter.AllPotentials(others, &passed);
        if (passed.empty())
        {
            best = atoms[atom];
        }
    }
    return best;
}

std::optional<std::string> textOf(const Value& value)
{
    if (const auto* plain = value.plainText())
    {
        return *plain;
    }
    if (const auto document = value.document())
    {
        return document->getString();
    }
    return std::nullopt;
}

std::shared_ptr<const base::TermGuard> make(Kind kind, const Reference& targetField, std::string text, double number = 0)
{
    return std::make_shared<const base::TermGuard>(base::TermGuard {kind, targetField.jsonPath(), std::move(text), number});
}

std::shared_ptr<const base::TermGuard> regexGuard(const Reference& targetField, const std::string& pattern)
{
    auto literal = requiredLiteral(pattern);
    if (literal.text.empty())
    {
        return make(Kind::MATCHES, targetField, pattern);
    }
    return make(literal.anchored ? Kind::STARTS_WITH : Kind::CONTAINS, targetField, std::move(literal.text));
}
} // namespace

RequiredLiteral requiredLiteral(std::string_view pattern)
{
    const RE2 regex(re2::StringPiece(pattern.data(), pattern.size()), RE2::Quiet);
    if (!regex.ok())
    {
        return {};
    }
    if (auto plain = plainLiteral(pattern))
    {
        return std::move(*plain);
    }
    RequiredLiteral best {matchPrefix(regex, pattern), false};
    if (auto atom = requiredAtom(pattern); atom.size() > best.text.size())
    {
        best.text = std::move(atom);
    }
    return best;
}

std::shared_ptr<const base::TermGuard>
helperGuard(const std::string& name, const Reference& targetField, const OpArgs& opArgs, HelperType type)
{
    if (type != HelperType::FILTER || opArgs.size() != 1 || !opArgs.front()->isValue())
    {
        return nullptr;
    }
    const auto& value = static_cast<const Value&>(*opArgs.front());

    // Compared as the helper compares, a number beyond a bound is at least as
    // far as a double: converting to double never reorders two numbers.
    static const std::pair<const char*, Kind> bounds[] = {{"number_gt", Kind::AT_LEAST},
                                                          {"number_gte", Kind::AT_LEAST},
                                                          {"number_lt", Kind::AT_MOST},
                                                          {"number_lte", Kind::AT_MOST},
                                                          {"number_eq", Kind::NUMBER_EQUALS}};
    for (const auto& [helper, kind] : bounds)
    {
        if (name == helper)
        {
            const auto document = value.document();
            const auto number = document ? document->getNumberAsDouble() : std::nullopt;
            return number ? make(kind, targetField, {}, *number) : nullptr;
        }
    }

    auto text = textOf(value);
    if (!text)
    {
        return nullptr;
    }
    if (name == "filter" || name == "string_eq")
    {
        return make(Kind::EQUALS, targetField, std::move(*text));
    }
    if (name == "starts_with")
    {
        return make(Kind::STARTS_WITH, targetField, std::move(*text));
    }
    // A field that ends with a text holds it.
    if ((name == "contains" || name == "ends_with") && !text->empty())
    {
        return make(Kind::CONTAINS, targetField, std::move(*text));
    }
    if (name == "regex_match")
    {
        return regexGuard(targetField, *text);
    }
    return nullptr;
}
} // namespace builder::builders
