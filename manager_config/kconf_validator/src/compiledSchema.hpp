// The compiled schema's nodes and properties, which the validator's walker follows.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "pattern.hpp"

namespace kconf_validator
{
struct Node;

// One name that an object schema knows: from "properties", "required" or
// "dependencies", in that order of first mention.
struct Property
{
    std::string name;
    const Node* schema {nullptr}; // null: not under "properties"
    bool required {false};
    bool hasNameDependencies {false};
    std::vector<std::size_t> dependencyTargets;
    const Node* dependencySchema {nullptr};
};

// One compiled schema object. Values point into the owned schema copy.
struct Node
{
    std::string pointer;          // where it stands in the schema document
    const Node* ref {nullptr};    // "$ref": every other keyword is ignored
    bool trivial {true};          // accepts everything

    unsigned types {0};           // JsonType bits; 0 = any
    const rapidjson::Value* enumValues {nullptr};

    const rapidjson::Value* multipleOf {nullptr};
    const rapidjson::Value* minimum {nullptr};
    const rapidjson::Value* maximum {nullptr};
    bool exclusiveMinimum {false};
    bool exclusiveMaximum {false};

    std::optional<std::size_t> minLength;
    std::optional<std::size_t> maxLength;
    std::optional<Pattern> pattern;

    const Node* itemsList {nullptr};
    std::vector<const Node*> itemsTuple;
    bool tupleItems {false};
    bool additionalItemsAllowed {true};
    const Node* additionalItems {nullptr};
    std::optional<std::size_t> minItems;
    std::optional<std::size_t> maxItems;
    bool uniqueItems {false};

    std::vector<Property> properties;
    std::unordered_map<std::string, std::size_t> propertyIndex;
    bool hasRequired {false};
    bool hasDependencies {false};
    std::vector<std::pair<Pattern, const Node*>> patternProperties;
    bool additionalPropertiesAllowed {true};
    const Node* additionalProperties {nullptr};
    std::optional<std::size_t> minProperties;
    std::optional<std::size_t> maxProperties;

    std::vector<const Node*> allOf;
    std::vector<const Node*> anyOf;
    std::vector<const Node*> oneOf;
    const Node* notSchema {nullptr};

    // The schema that applies: the end of the "$ref" chain.
    const Node& target() const;
};

class CompiledSchema
{
public:
    explicit CompiledSchema(const rapidjson::Value& schema);

    const Node& root() const { return *m_root; }
    // Prefix of every "schemaRef": the root's id without fragment.
    const std::string& baseUri() const { return m_baseUri; }

private:
    struct Located
    {
        const rapidjson::Value* value;
        std::string pointer;
        std::string base;
    };

    void collectIds(const rapidjson::Value& schema, const std::string& pointer, const std::string& base);
    Node* compile(const rapidjson::Value& schema, const std::string& pointer, const std::string& base);
    void compileKeywords(Node& node, const rapidjson::Value& schema, const std::string& base);
    void compileObjectKeywords(Node& node, const rapidjson::Value& schema, const std::string& base);
    void compileArrayKeywords(Node& node, const rapidjson::Value& schema, const std::string& base);
    // "additionalItems" or "additionalProperties": a flag or a schema.
    const Node* additionalSchema(
        const rapidjson::Value& schema, const char* keyword, const Node& node, const std::string& base, bool& allowed);
    const Node* resolveRef(const std::string& reference, const std::string& base, const std::string& at);
    void finish();

    rapidjson::Document m_document;
    std::string m_baseUri;
    std::deque<Node> m_nodes;
    std::unordered_map<const rapidjson::Value*, Node*> m_compiled;
    std::unordered_map<std::string, Located> m_ids;
    struct PendingRef
    {
        Node* node;
        std::string reference;
        std::string base;
    };
    std::vector<PendingRef> m_pendingRefs;
    const Node* m_root {nullptr};
};
} // namespace kconf_validator
