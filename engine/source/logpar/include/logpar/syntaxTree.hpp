// The syntax tree of a log parsing pattern: literals, fields, choices and groups.
#pragma once
#include <list>
#include <string>
#include <variant>

// The syntax tree of a logpar expression, as the grammar builds it and the
// compiler reads it. Plain values: copying one copies its whole subtree.
namespace hlp::logpar::parser
{
// Text the log line must contain here, escapes resolved.
struct Literal
{
    std::string value;
};

struct FieldName
{
    std::string value;
};

struct Field
{
    FieldName name;
    // In written order, escapes resolved; an element may be empty.
    std::list<std::string> args;
    // "?" was written right after "<".
    bool optional {false};
};

// Two alternative fields written "<a>?<b>"; neither is optional.
struct Choice
{
    Field left;
    Field right;
};

struct Group;

// One node: 0 Literal, 1 Field, 2 Choice, 3 Group.
using ParserInfo = std::variant<Literal, Field, Choice, Group>;
// A sequence of nodes in written order.
using Nodes = std::list<ParserInfo>;

// An optional sub-expression "(?...)".
struct Group
{
    Nodes children;
};

// The field's written form with its arguments as stored (not re-escaped):
// "<", "?" when optional, the name, "/" and the arguments joined by "/", ">".
std::string fieldText(const Field& field);
} // namespace hlp::logpar::parser
