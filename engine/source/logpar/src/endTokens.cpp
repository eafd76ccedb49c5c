// Finds the end tokens that may follow a field in a pattern, and the first tokens of a group.
#include <stdexcept>

#include <logpar/logpar.hpp>

namespace hlp::logpar
{
using parser::Group;
using parser::Literal;

// The position must be a node of the list, not its end.
std::vector<std::string> getEndTokens(const parser::Nodes& nodes, parser::Nodes::const_iterator position)
{
    const auto next = std::next(position);
    if (next == nodes.end())
    {
        return {""};
    }
    if (const auto* literal = std::get_if<Literal>(&*next))
    {
        return {literal->value};
    }
    if (const auto* group = std::get_if<Group>(&*next))
    {
        // The group may match nothing: what follows it may come next too.
        auto after = getEndTokens(nodes, next);
        // With a field or a choice behind the group, the possible texts cannot be listed in full,
        // and the group's own tokens alone would be a misleading part of them.
        if (after.empty())
        {
            return {};
        }
        // The group's tokens come first: for "(?a)" followed by the literal "b" the result is
        // {"a", "b"}.
        auto tokens = getGroupFirstTokens(group->children);
        tokens.insert(tokens.end(), after.begin(), after.end());
        return tokens;
    }
    return {};
}

std::vector<std::string> getGroupFirstTokens(const parser::Nodes& children)
{
    auto it = children.begin();
    if (it != children.end())
    {
        if (const auto* literal = std::get_if<Literal>(&*it))
        {
            return {literal->value};
        }
    }
    // Rejects an empty group and one that begins with a field or a choice, since neither offers a
    // fixed text where a preceding field could end.
    if (it == children.end() || !std::holds_alternative<Group>(*it))
    {
        throw std::runtime_error("Group must start with a literal or a succession of groups and a literal");
    }
    std::vector<std::string> tokens;
    // Each leading group may be absent, so the next one can come first instead, down to the
    // literal that must close the run: "(?a)(?b)c" gives {"a", "b", "c"}.
    for (; it != children.end() && std::holds_alternative<Group>(*it); ++it)
    {
        auto inner = getGroupFirstTokens(std::get<Group>(*it).children);
        tokens.insert(tokens.end(), inner.begin(), inner.end());
    }
    if (it == children.end() || !std::holds_alternative<Literal>(*it))
    {
        throw std::runtime_error("Group must be followed by a literal");
    }
    tokens.push_back(std::get<Literal>(*it).value);
    return tokens;
}
} // namespace hlp::logpar
