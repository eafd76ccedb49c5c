// The conversion of the configuration's XML elements: objects, lists, repeats, attributes.
#include <array>
#include <utility>

#include "convert.hpp"
#include "xml_text.hpp"

namespace manager_config
{
namespace
{
// The two things that the helpers pass down unchanged. Both are references to the caller's
// objects, so a Context must not outlive the convertElement call that made it.
struct Context
{
    Allocator& allocator;
    Problems& problems;
};

// Passing the allocator makes RapidJSON copy the characters, so the name stays valid after the XML
// document or a local string is gone.
rapidjson::Value nameValue(std::string_view name, Allocator& allocator)
{
    return rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
}

// Turns convertText's output parameter into a return value, so that a typed text can be used
// directly inside PushBack and AddMember calls.
rapidjson::Value typedText(std::string_view text, const SchemaHints& hints, Allocator& allocator)
{
    rapidjson::Value value;
    convertText(text, hints, value, allocator);
    return value;
}

// The result is a view into the argument, so it lives no longer than that text. Only the ends are
// cut: " a b " gives "a b", and a segment of nothing but blanks gives an empty view.
std::string_view trimListSegment(std::string_view segment)
{
    constexpr std::string_view kTrimmed = " \t\r\n";
    auto first = segment.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos)
    {
        return {};
    }
    auto last = segment.find_last_not_of(kTrimmed);
    return segment.substr(first, last - first + 1);
}

// Splits one text at its commas and types each piece by the item hints. With integer items, "1, 2"
// gives [1, 2].
rapidjson::Value commaList(const pugi::xml_node& child, const SchemaHints& hints, Allocator& allocator)
{
    rapidjson::Value list(rapidjson::kArrayType);
    auto text = elementText(child);
    // Without this check the loop below would turn a blank text into a list with one empty string
    // instead of an empty list.
    if (isBlank(text))
    {
        return list;
    }
    // `rest` only views `text`, which therefore has to stay alive and unchanged until the loop
    // ends.
    auto itemHints = hintsOf(hints.items);
    std::string_view rest(text);
    while (true)
    {
        auto comma = rest.find(',');
        // For the last segment `comma` is npos, and substr then takes all that is left. Empty
        // segments are kept as items, so "a,,b" gives three items and "a," gives two.
        list.PushBack(typedText(trimListSegment(rest.substr(0, comma)), itemHints, allocator), allocator);
        if (comma == std::string_view::npos)
        {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return list;
}

// Builds an array from child elements, one item per element. A problem is recorded and the
// offending part skipped, so the remaining items still get converted.
rapidjson::Value listForm(const pugi::xml_node& list, const SchemaHints& hints, const std::string& path, Context& context)
{
    rapidjson::Value items(rapidjson::kArrayType);
    if (hasNonBlankText(list))
    {
        context.problems.push_back({path, "unexpected text content"});
    }
    // Empty for a list without a fixed item name; any element name is then accepted as an item.
    auto expected = listItemName(list.name());
    auto itemHints = hintsOf(hints.items);
    for (const auto& item : list.children())
    {
        if (item.type() != pugi::node_element)
        {
            continue;
        }
        if (expected && *expected != item.name())
        {
            context.problems.push_back({path,
                                        std::string("unexpected <") + item.name() + "> inside <" + list.name()
                                            + "> (expected <" + std::string(*expected) + ">)"});
            continue;
        }
        // An item is typed from its text alone, so one with elements inside has no plain value to
        // give.
        if (hasChildElements(item))
        {
            // The index is the place the item would have taken in the output. After two accepted
            // items the path ends in "/2".
            context.problems.push_back({path + "/" + std::to_string(items.Size()), "list items must be plain values"});
            continue;
        }
        items.PushBack(typedText(elementText(item), itemHints, context.allocator), context.allocator);
    }
    return items;
}

// Closes the recursion: convertElement calls childValue, which comes back here for nested objects.
// `level` is the level of `element` itself; convertElement adds one for its children.
rapidjson::Value objectForm(const pugi::xml_node& element,
                            const SchemaHints& hints,
                            const std::string& path,
                            int level,
                            Context& context)
{
    rapidjson::Value object;
    convertElement(element, hints, object, context.allocator, path, level, context.problems);
    return object;
}

// An element with attributes becomes an object whatever its hints say: the attributes come first,
// then the child elements, or else the text under "value". <port proto="tcp">80</port> gives
// {"proto": "tcp", "value": 80} when the hints make "value" an integer.
rapidjson::Value attributeForm(const pugi::xml_node& child,
                               const SchemaHints& hints,
                               const std::string& path,
                               int level,
                               Context& context)
{
    rapidjson::Value object(rapidjson::kObjectType);
    for (const auto& attribute : child.attributes())
    {
        object.AddMember(nameValue(attribute.name(), context.allocator),
                         typedText(attribute.value(),
                                   hintsOf(findProperty(hints.properties, attribute.name())),
                                   context.allocator),
                         context.allocator);
    }
    if (hasChildElements(child))
    {
        // Converted into a separate object because convertElement resets its output, which would
        // wipe out the attributes already added.
        auto members = objectForm(child, hints, path, level, context);
        // Against a const end: two member iterators make rapidjson's != ambiguous in C++20.
        for (auto member = members.MemberBegin(); member != std::as_const(members).MemberEnd(); ++member)
        {
            // AddMember moves the name and the value out of `members`. That works without copying
            // because both objects use the same allocator.
            object.AddMember(member->name, member->value, context.allocator);
        }
    }
    else if (hasNonBlankText(child))
    {
        object.AddMember(
            "value", typedText(elementText(child), hintsOf(findProperty(hints.properties, "value")), context.allocator),
            context.allocator);
    }
    return object;
}

// True only when "database" is the sole attribute; with a second one the element goes through
// attributeForm like any other.
bool isBackupForm(const pugi::xml_node& child)
{
    auto attribute = child.first_attribute();
    return std::string_view(child.name()) == "backup" && std::string_view(attribute.name()) == "database"
           && !attribute.next_attribute();
}

// <backup database="D">...</backup> becomes {"D": {...}}; D is one level.
rapidjson::Value backupForm(const pugi::xml_node& child,
                            const SchemaHints& hints,
                            const std::string& path,
                            int level,
                            Context& context)
{
    std::string database = child.first_attribute().value();
    auto databaseHints = hintsOf(findProperty(hints.properties, database));
    // The extra level accounts for the database name: for a <backup> at level 2, D is level 3 and
    // its child elements are level 4. The path gains the name as well, so problems point at the
    // converted document's structure.
    rapidjson::Value content = hasChildElements(child)
                                   ? objectForm(child, databaseHints, path + "/" + database, level + 1, context)
                                   : typedText(elementText(child), databaseHints, context.allocator);
    rapidjson::Value object(rapidjson::kObjectType);
    object.AddMember(nameValue(database, context.allocator), content, context.allocator);
    return object;
}

// Chooses the form of one element. Attributes are looked at first, so they take precedence over an
// array hint; after that the presence of child elements and the hints decide.
rapidjson::Value childValue(const pugi::xml_node& child,
                            const SchemaHints& hints,
                            const std::string& path,
                            int level,
                            Context& context)
{
    if (child.first_attribute())
    {
        return isBackupForm(child) ? backupForm(child, hints, path, level, context)
                                   : attributeForm(child, hints, path, level, context);
    }
    if (!hasChildElements(child))
    {
        // Must come before the object and plain text cases, so that an empty element hinted as an
        // array becomes [] and not {} or "".
        if (hints.isArray)
        {
            return commaList(child, hints, context.allocator);
        }
        // An empty element that the schema describes as an object becomes {}, where typedText
        // would give an empty string.
        if (hints.isObject && isBlank(elementText(child)))
        {
            return rapidjson::Value(rapidjson::kObjectType);
        }
        return typedText(elementText(child), hints, context.allocator);
    }
    return hints.isArray ? listForm(child, hints, path, context) : objectForm(child, hints, path, level, context);
}

// A repeated element: extends a list written one value per element, else
// it is a duplicate (reported only when the schema knows the name).
void repeatedChild(const pugi::xml_node& child,
                   const rapidjson::Value* schema,
                   rapidjson::Value& existing,
                   const std::string& path,
                   Context& context)
{
    if (existing.IsArray() && !hasChildElements(child) && !child.first_attribute())
    {
        // The list exists because the first element was converted under an array hint. With
        // integer items, <a>1</a><a>2</a> starts as [1] and becomes [1, 2] here.
        auto itemHints = hintsOf(hintsOf(schema).items);
        existing.PushBack(typedText(elementText(child), itemHints, context.allocator), context.allocator);
        return;
    }
    // In both cases the first value stays and the repeat is dropped; for a name the schema does
    // not know this happens without a problem being recorded.
    if (schema != nullptr)
    {
        context.problems.push_back({path, std::string("duplicate element <") + child.name() + ">"});
    }
}
} // namespace

// The returned view refers to a string literal, so it stays valid for the whole run.
std::optional<std::string_view> listItemName(std::string_view list)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kItemNames {
        {{"hosts", "host"}, {"certificate_authorities", "ca"}, {"nodes", "node"}}};
    for (const auto& [name, item] : kItemNames)
    {
        if (name == list)
        {
            return item;
        }
    }
    return std::nullopt;
}

void convertElement(const pugi::xml_node& element,
                    const SchemaHints& hints,
                    rapidjson::Value& out,
                    Allocator& allocator,
                    const std::string& path,
                    int level,
                    Problems& problems)
{
    Context context {allocator, problems};
    out.SetObject();
    // Text beside child elements is reported only where the schema lists properties; elsewhere it
    // is left out without a problem.
    if (hints.properties != nullptr && hasNonBlankText(element))
    {
        problems.push_back({path, "unexpected text content"});
    }
    for (const auto& child : element.children())
    {
        if (child.type() != pugi::node_element)
        {
            continue;
        }
        std::string childPath = path + "/" + child.name();
        const rapidjson::Value* schema = findProperty(hints.properties, child.name());
        // Looked up before any conversion, since AddMember does not check for an existing name and
        // would store the member twice.
        if (auto existing = out.FindMember(child.name()); existing != std::as_const(out).MemberEnd())
        {
            repeatedChild(child, schema, existing->value, childPath, context);
            continue;
        }
        int childLevel = level + 1;
        // With the root at level 1, an element at level 16 is converted and one at level 17 is
        // reported and skipped. Skipping it also ends the recursion there, which bounds the stack
        // depth for any input.
        if (childLevel > kMaxNestingLevel)
        {
            problems.push_back(
                {childPath, "document nested deeper than " + std::to_string(kMaxNestingLevel) + " levels"});
            continue;
        }
        // `schema` is null for an unknown name; the element is converted all the same and no
        // problem is recorded here.
        auto value = childValue(child, hintsOf(schema), childPath, childLevel, context);
        out.AddMember(nameValue(child.name(), allocator), value, allocator);
    }
}
} // namespace manager_config
