// YAML nodes to JSON values and back, with alias cycle detection and an expansion budget.
#include <base/yml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>

namespace yml
{
namespace
{
using Allocator = rapidjson::Document::AllocatorType;

// What a walk over a node tracks: the collections open on the way from the
// root to the current node, and how many nodes it has reached. An anchor
// names its collection before the content is read, so an alias inside it
// leads back to a collection still open: recursing into it never ends.
class WalkState
{
public:
    void enter(const YAML::Node& node)
    {
        for (const auto& open : m_open)
        {
            if (open.is(node))
            {
                const auto& mark = node.Mark();
                throw std::runtime_error(
                    mark.is_null() ? std::string("YAML alias cycle: a collection contains itself through an alias")
                                   : fmt::format("YAML alias cycle: the collection at line {}, column {} contains "
                                                 "itself through an alias",
                                                 mark.line + 1,
                                                 mark.column + 1));
            }
        }
        m_open.push_back(node);
    }

    void leave() { m_open.pop_back(); }

    // Aliases repeat what they name without copying it: a few hundred bytes
    // of nested aliases stand for billions of nodes. Every node a walk
    // reaches counts, and a walk past the budget is refused.
    void count(const YAML::Node& node)
    {
        if (++m_nodes > MAX_NODES)
        {
            const auto& mark = node.Mark();
            throw std::runtime_error(
                mark.is_null()
                    ? fmt::format("YAML aliases expand to more than {} nodes", MAX_NODES)
                    : fmt::format("YAML aliases expand to more than {} nodes (at line {}, column {})",
                                  MAX_NODES,
                                  mark.line + 1,
                                  mark.column + 1));
        }
    }

private:
    static constexpr size_t MAX_NODES = 200000;

    std::vector<YAML::Node> m_open;
    size_t m_nodes {0};
};

const std::string& keyText(const YAML::Node& key)
{
    static const std::string NULL_KEY = "null";
    if (key.IsScalar())
    {
        return key.Scalar();
    }
    if (key.IsNull())
    {
        return NULL_KEY;
    }
    throw YAML::TypedBadConversion<std::string>(key.Mark());
}

std::string repeatedKey(const std::string& key, const YAML::Mark& first, const YAML::Mark& again)
{
    if (first.is_null() || again.is_null())
    {
        return fmt::format("YAML key '{}' appears twice in one mapping", key);
    }
    return fmt::format("YAML key '{}' at line {} is already set at line {} of the same mapping",
                       key,
                       again.line + 1,
                       first.line + 1);
}

rapidjson::Value makeString(const std::string& text, Allocator& allocator)
{
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

rapidjson::Value toValue(const YAML::Node& node, Allocator& allocator, WalkState& open)
{
    open.count(node);
    if (!node.IsDefined() || node.IsNull())
    {
        return rapidjson::Value();
    }
    if (node.IsScalar())
    {
        return yamlScalarToJsonValue(node, allocator);
    }

    open.enter(node);
    rapidjson::Value result;
    if (node.IsSequence())
    {
        result.SetArray().Reserve(static_cast<rapidjson::SizeType>(node.size()), allocator);
        for (const auto& element : node)
        {
            result.PushBack(toValue(element, allocator, open), allocator);
        }
    }
    else
    {
        // The library would keep the last of two equal keys and drop the
        // first without a word: a key written twice is refused.
        result.SetObject();
        std::unordered_map<std::string_view, YAML::Mark> seen;
        for (const auto& entry : node)
        {
            rapidjson::Value value = toValue(entry.second, allocator, open);
            const auto& key = keyText(entry.first);
            if (const auto [first, fresh] = seen.emplace(key, entry.first.Mark()); !fresh)
            {
                throw std::runtime_error(repeatedKey(key, first->second, entry.first.Mark()));
            }
            result.AddMember(makeString(key, allocator), value, allocator);
        }
    }
    open.leave();
    return result;
}

YAML::Node sorted(const YAML::Node& node, WalkState& open)
{
    open.count(node);
    if (!node.IsMap())
    {
        return node;
    }
    open.enter(node);
    std::vector<std::string> keys;
    keys.reserve(node.size());
    for (const auto& entry : node)
    {
        keys.push_back(keyText(entry.first));
    }
    std::sort(keys.begin(), keys.end());

    // An empty map stays a map, as the unsorted output shows it.
    YAML::Node result(YAML::NodeType::Map);
    for (const auto& key : keys)
    {
        const YAML::Node value = node[key];
        result[key] = value.IsMap() ? sorted(value, open) : value;
    }
    open.leave();
    return result;
}

void checkAcyclic(const YAML::Node& node, WalkState& open)
{
    open.count(node);
    if (!node.IsSequence() && !node.IsMap())
    {
        return;
    }
    open.enter(node);
    const bool sequence = node.IsSequence();
    for (const auto& entry : node)
    {
        if (sequence)
        {
            checkAcyclic(entry, open);
        }
        else
        {
            checkAcyclic(entry.first, open);
            checkAcyclic(entry.second, open);
        }
    }
    open.leave();
}

// Sees where each document starts and nothing else.
class DocumentStarts : public YAML::EventHandler
{
public:
    void OnDocumentStart(const YAML::Mark& mark) override { m_start = mark; }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}

    const YAML::Mark& start() const { return m_start; }

private:
    YAML::Mark m_start;
};

// The library leaves a token that can begin no node (a "," outside a flow
// collection) where it is when a document starts with it: LoadAll then loads
// empty documents from the same place without end, in ever more memory. So
// the documents are counted by the parser alone first; one that starts where
// the previous one did consumed nothing and the text is refused there.
size_t countDocuments(const std::string& text)
{
    std::istringstream input(text);
    YAML::Parser parser(input);
    DocumentStarts starts;
    size_t count = 0;
    int previous = -1;
    while (parser.HandleNextDocument(starts))
    {
        if (starts.start().pos == previous)
        {
            throw YAML::ParserException(starts.start(), "did not find expected node content");
        }
        previous = starts.start().pos;
        ++count;
    }
    return count;
}

rapidjson::Document singleDocument(const std::string& text, const char* countError)
{
    if (countDocuments(text) != 1)
    {
        throw std::runtime_error(countError);
    }
    rapidjson::Document document;
    rapidjson::Value root = yamlToJsonValue(YAML::Load(text), document.GetAllocator());
    static_cast<rapidjson::Value&>(document) = root;
    return document;
}

YAML::Node parseForFormat(const std::string& yaml)
{
    try
    {
        return YAML::Load(yaml);
    }
    catch (const YAML::ParserException& e)
    {
        throw std::runtime_error(std::string("Error parsing yml string: ") + e.what());
    }
}
} // namespace

rapidjson::Document yamlStringToJson(const std::string& yamlStr)
{
    return singleDocument(yamlStr, "YAML string contains multiple documents, expected a single document.");
}

rapidjson::Document yamlFileToJson(const std::string& filepath)
{
    std::ifstream file(filepath, std::ios::binary);
    if (!file)
    {
        throw YAML::BadFile(filepath);
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return singleDocument(text, "YAML file contains multiple documents, expected a single document.");
}

rapidjson::Value yamlToJsonValue(const YAML::Node& root, Allocator& allocator)
{
    WalkState open;
    return toValue(root, allocator, open);
}

rapidjson::Value yamlScalarToJsonValue(const YAML::Node& node, Allocator& allocator)
{
    if (node.Tag() == "!")
    {
        return makeString(node.Scalar(), allocator);
    }
    if (int value = 0; YAML::convert<int>::decode(node, value))
    {
        return rapidjson::Value(value);
    }
    if (int64_t value = 0; YAML::convert<int64_t>::decode(node, value))
    {
        return rapidjson::Value(value);
    }
    if (double value = 0; YAML::convert<double>::decode(node, value))
    {
        return rapidjson::Value(value);
    }
    if (bool value = false; YAML::convert<bool>::decode(node, value))
    {
        return rapidjson::Value(value);
    }
    return makeString(node.Scalar(), allocator);
}

YAML::Node jsonValueToYaml(const rapidjson::Value& value)
{
    if (value.IsObject())
    {
        // Subscripting finds an equal key: a repeated name keeps its first
        // place and its last value.
        YAML::Node map(YAML::NodeType::Map);
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
        {
            map[std::string(it->name.GetString(), it->name.GetStringLength())] = jsonValueToYaml(it->value);
        }
        return map;
    }
    if (value.IsArray())
    {
        YAML::Node sequence(YAML::NodeType::Sequence);
        for (const auto& element : value.GetArray())
        {
            sequence.push_back(jsonValueToYaml(element));
        }
        return sequence;
    }
    return jsonScalarToYaml(value);
}

YAML::Node jsonScalarToYaml(const rapidjson::Value& value)
{
    if (value.IsString())
    {
        return YAML::Node(std::string(value.GetString(), value.GetStringLength()));
    }
    if (value.IsInt())
    {
        return YAML::Node(std::to_string(value.GetInt()));
    }
    if (value.IsInt64())
    {
        return YAML::Node(std::to_string(value.GetInt64()));
    }
    if (value.IsUint64())
    {
        return YAML::Node(std::to_string(value.GetUint64()));
    }
    if (value.IsDouble())
    {
        const double number = value.GetDouble();
        if (std::isnan(number))
        {
            return YAML::Node(".nan");
        }
        if (std::isinf(number))
        {
            return YAML::Node(std::signbit(number) ? "-.inf" : ".inf");
        }
        return YAML::Node(fmt::format("{:.17g}", number));
    }
    if (value.IsBool())
    {
        return YAML::Node(value.GetBool() ? "true" : "false");
    }
    return YAML::Node(YAML::NodeType::Null);
}

YAML::Node sortYamlKeys(const YAML::Node& node)
{
    WalkState open;
    return sorted(node, open);
}

std::string formatYamlString(const std::string& yaml, bool sortKeys)
{
    const YAML::Node node = parseForFormat(yaml);
    WalkState open;
    checkAcyclic(node, open);

    YAML::Emitter emitter;
    emitter.SetIndent(2);
    emitter.SetMapFormat(YAML::Block);
    emitter.SetSeqFormat(YAML::Block);
    emitter << (sortKeys ? sortYamlKeys(node) : node);
    return emitter.c_str();
}
} // namespace yml
