// The sequence, choice and optional combinators, running field parsers and kinds with their
// own matching without the call through std::function, and the literal a sequence's matches hold.
#include <hlp/combinator.hpp>

#include <cstring>
#include <memory>
#include <utility>

#include "fieldRun.hpp"
#include "syntaxFixed.hpp"

namespace hlp::parser::combinator
{
namespace
{
// A part of a combinator, run without the call through its Parser where it
// is a field or a kind with its own matching. A field that converts nothing
// (a literal, most parts of a pattern, or a field without a target) is only
// matched by a sequence, which keeps no result for it.
struct Part
{
    // By what the part does and its syntax's kind, so that a sequence tells both apart at once.
    enum class Kind : unsigned char
    {
        // Matched only: a literal, another plain syntax, a syntax through its call.
        LITERAL,
        MATCH_TO_CHAR,
        MATCH_TO_TEXT,
        MATCH_TO_END,
        MATCH_AT_END,
        MATCH_SCAN,
        MATCH_CALL,
        // Keeps a result: a plain syntax that converts (a literal or the end with a target is FIELD), one
        // through its call, any other part.
        FIELD_TO_CHAR,
        FIELD_TO_TEXT,
        FIELD_TO_END,
        FIELD_SCAN,
        FIELD,
        FIELD_CALL,
        OTHER,
    };

    Kind kind = Kind::OTHER;
    const detail::FieldState* field = nullptr;
    const syntax::fixed::Literal* literal = nullptr;
    abs::Result<SemToken> (*own)(const void* state, std::string_view input) = nullptr;
    const void* ownState = nullptr;
    // Keeps what the pointers above refer to.
    Parser parser;

    abs::Result<SemToken> operator()(std::string_view input) const
    {
        if (field != nullptr)
        {
            return detail::runField(*field, input);
        }
        if (own != nullptr)
        {
            return own(ownState, input);
        }
        return parser(input);
    }
};

Part partOf(Parser parser)
{
    using Direct = detail::DirectSyntax::Kind;
    using Kind = Part::Kind;
    Part part;
    if (const auto* run = parser.target<detail::FieldRun>())
    {
        part.field = run->state.get();
        const bool converts = part.field->converts;
        switch (part.field->direct.kind)
        {
            case Direct::LITERAL: part.kind = converts ? Kind::FIELD : Kind::LITERAL; break;
            case Direct::TO_CHAR: part.kind = converts ? Kind::FIELD_TO_CHAR : Kind::MATCH_TO_CHAR; break;
            case Direct::TO_TEXT: part.kind = converts ? Kind::FIELD_TO_TEXT : Kind::MATCH_TO_TEXT; break;
            case Direct::TO_END: part.kind = converts ? Kind::FIELD_TO_END : Kind::MATCH_TO_END; break;
            case Direct::AT_END: part.kind = converts ? Kind::FIELD : Kind::MATCH_AT_END; break;
            case Direct::SCAN: part.kind = converts ? Kind::FIELD_SCAN : Kind::MATCH_SCAN; break;
            case Direct::CALL: part.kind = converts ? Kind::FIELD_CALL : Kind::MATCH_CALL; break;
        }
        part.literal = part.kind == Kind::LITERAL ? part.field->direct.literal : nullptr;
    }
    else if (const auto* own = parser.target<detail::OwnRun>())
    {
        part.own = own->run;
        part.ownState = own->state.get();
    }
    part.parser = std::move(parser);
    return part;
}

// A view just written by the part's parser, read a word at a time: a load of
// both words at once would wait for the two stores that wrote them.
inline std::string_view justWritten(const std::string_view& view) noexcept
{
    const char* data = view.data();
    std::size_t size = view.size();
#if defined(__GNUC__)
    asm("" : "+r"(data), "+r"(size));
#endif
    return {data, size};
}

// What all() builds, named so that heldLiteral() finds its parts.
struct Sequence
{
    std::vector<Part> parts;
    // The parts that keep a result.
    std::size_t kept;

    // In line in the call through the Parser: the one hop a run takes.
    [[gnu::always_inline]] abs::Result<SemToken> operator()(std::string_view input) const
    {
        using Kind = Part::Kind;
        using Direct = detail::DirectSyntax::Kind;
        std::string_view rest = input;
        // Made where the caller takes it, each return naming it. Room for every part that keeps
        // a result, each placed at most once; a block, where they are more than fit in place, is
        // taken at the first such part, as most runs that fail, fail at the literal the pattern begins with.
        abs::Result<SemToken> result;
        auto& nested = result.nested;
        // A matched-only part's scan, taken off rest: where it failed, rest is where.
        const auto skipped = [&rest](syntax::fixed::Scanned scanned) __attribute__((always_inline))
        {
            rest.remove_prefix(scanned.at);
            return scanned.ok;
        };
        // A converting field's scan, its token made here in its slot (it refers to the field's
        // converter) and taken off rest: where it failed, rest is where.
        const auto converted = [&rest, &nested, kept = kept](const detail::FieldState& field,
                                                             syntax::fixed::Scanned scanned)
                                   __attribute__((always_inline))
        {
            if (scanned.ok)
            {
                nested.reserveOnce(kept);
                nested.emplaceReservedHoldingNothing(
                    SemToken {rest.substr(0, scanned.at), &field.semParser, scanned.read});
            }
            rest.remove_prefix(scanned.at);
            return scanned.ok;
        };
        for (const auto& part : parts)
        {
            bool ok = true;
            switch (part.kind)
            {
                case Kind::LITERAL:
                    ok = part.literal->matches(rest);
                    rest.remove_prefix(ok ? part.literal->text.size() : 0);
                    break;
                case Kind::MATCH_TO_CHAR:
                    ok = skipped(part.field->direct.runAs<Direct::TO_CHAR>(rest));
                    break;
                case Kind::MATCH_TO_TEXT:
                    ok = skipped(part.field->direct.runAs<Direct::TO_TEXT>(rest));
                    break;
                case Kind::MATCH_TO_END:
                    ok = skipped(part.field->direct.runAs<Direct::TO_END>(rest));
                    break;
                case Kind::MATCH_AT_END:
                    ok = rest.empty();
                    break;
                case Kind::MATCH_SCAN:
                    ok = skipped(part.field->direct.runAs<Direct::SCAN>(rest));
                    break;
                case Kind::MATCH_CALL:
                {
                    const auto result = part.field->syntax(rest);
                    ok = result.success;
                    rest = result.remaining;
                    break;
                }
                case Kind::FIELD_TO_CHAR:
                    ok = converted(*part.field, part.field->direct.runAs<Direct::TO_CHAR>(rest));
                    break;
                case Kind::FIELD_TO_TEXT:
                    ok = converted(*part.field, part.field->direct.runAs<Direct::TO_TEXT>(rest));
                    break;
                case Kind::FIELD_TO_END:
                    ok = converted(*part.field, part.field->direct.runAs<Direct::TO_END>(rest));
                    break;
                case Kind::FIELD_SCAN:
                    ok = converted(*part.field, part.field->direct.runAs<Direct::SCAN>(rest));
                    break;
                case Kind::FIELD:
                    ok = converted(*part.field, part.field->direct.run(rest));
                    break;
                case Kind::FIELD_CALL:
                {
                    // As runField() would match it: its token refers to the field's converter.
                    const auto result = part.field->syntax(rest);
                    ok = result.success;
                    if (ok)
                    {
                        nested.reserveOnce(kept);
                        nested.emplaceReservedHoldingNothing(SemToken {
                            rest.substr(0, rest.size() - result.remaining.size()), &part.field->semParser});
                    }
                    rest = result.remaining;
                    break;
                }
                case Kind::OTHER:
                {
                    auto done = part(rest);
                    if (!done.success)
                    {
                        result = std::move(done);
                        return result;
                    }
                    rest = justWritten(done.remaining);
                    // One that matched only (an optional part that was absent) keeps nothing.
                    if (!done.nested.empty())
                    {
                        nested.reserveOnce(kept);
                        nested.emplaceReserved(std::move(done));
                    }
                    else if (done.hasValue)
                    {
                        nested.reserveOnce(kept);
                        nested.emplaceReserved(std::move(done.value));
                    }
                    break;
                }
                // Every part has one of the kinds: no test of the range before the jump.
                default: __builtin_unreachable();
            }
            if (!ok)
            {
                nested.clear();
                result.remaining = rest;
                result.trace = part.field->name;
                return result;
            }
        }
        result.remaining = rest;
        result.success = true;
        return result;
    }
};
} // namespace

Parser all(std::vector<Parser> parsers)
{
    std::vector<Part> parts;
    parts.reserve(parsers.size());
    std::size_t kept = 0;
    for (auto& parser : parsers)
    {
        parts.push_back(partOf(std::move(parser)));
        kept += parts.back().kind >= Part::Kind::FIELD_TO_CHAR ? 1 : 0;
    }
    return Sequence {std::move(parts), kept};
}

HeldLiteral::HeldLiteral(std::string_view text, bool atStart) noexcept
    : m_text(text)
    , m_atStart(atStart)
{
    const std::size_t head = text.size() < sizeof(m_word) ? text.size() : sizeof(m_word);
    unsigned char counted[sizeof(m_mask)] = {};
    std::memset(counted, 0xff, head);
    if (head != 0)
    {
        // An empty text may have no bytes at all to copy from.
        std::memcpy(&m_word, text.data(), head);
    }
    std::memcpy(&m_mask, counted, sizeof(m_mask));
    // A letter, a digit or a space would stop the scan at most words.
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto lower = static_cast<unsigned char>(byte | 0x20);
        if (byte != ' ' && (byte < '0' || byte > '9') && (lower < 'a' || lower > 'z'))
        {
            m_key = i;
            return;
        }
    }
}

HeldLiteral heldLiteral(const Parser& parser)
{
    const auto* sequence = parser.target<Sequence>();
    if (sequence == nullptr)
    {
        return {};
    }
    const auto literalOf = [](const Part& part) -> const syntax::fixed::Literal*
    {
        const bool literal = part.field != nullptr && part.field->direct.kind == detail::DirectSyntax::Kind::LITERAL;
        return literal ? part.field->direct.literal : nullptr;
    };
    if (sequence->parts.empty())
    {
        return {};
    }
    if (const auto* leading = literalOf(sequence->parts.front()))
    {
        return HeldLiteral(leading->text, true);
    }
    std::string_view held;
    for (const auto& part : sequence->parts)
    {
        if (const auto* literal = literalOf(part); literal != nullptr && literal->text.size() > held.size())
        {
            held = literal->text;
        }
    }
    return HeldLiteral(held, false);
}

Parser choice(Parser first, Parser second)
{
    return [first = partOf(std::move(first)), second = partOf(std::move(second))](
               std::string_view input) -> abs::Result<SemToken>
    {
        if (auto result = first(input); result.success)
        {
            return result;
        }
        if (auto result = second(input); result.success)
        {
            return result;
        }
        return abs::makeFailure<SemToken>(input, "choice: both failed");
    };
}

Parser opt(Parser parser)
{
    return [part = partOf(std::move(parser))](std::string_view input) -> abs::Result<SemToken>
    {
        if (auto result = part(input); result.success)
        {
            return result;
        }
        return abs::makeSuccess<SemToken>({}, input, false);
    };
}
} // namespace hlp::parser::combinator
