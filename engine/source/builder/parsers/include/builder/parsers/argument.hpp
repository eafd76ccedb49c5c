// A helper's parsed argument, a field reference or a literal value, for every helper.
#pragma once
#include <memory>
#include <string>
#include <variant>

namespace json
{
class Json;
}

namespace builder::builders
{
// What a helper receives for each written argument: a field reference or a
// literal value.
class Argument : public std::enable_shared_from_this<Argument>
{
public:
    virtual ~Argument() = default;
    virtual bool isReference() const { return false; }
    virtual bool isValue() const { return false; }
    virtual std::string text() const { return {}; }
};

// A field of the event, as written after the '$'.
class Reference : public Argument
{
public:
    Reference() = default;
    explicit Reference(std::string dotPath);

    bool isReference() const override { return true; }
    std::string text() const override { return "$" + m_dotPath; }

    // Escapes included, as written.
    const std::string& dotPath() const { return m_dotPath; }
    // Where helpers read and write the field.
    const std::string& jsonPath() const { return m_jsonPath; }

private:
    std::string m_dotPath;
    std::string m_jsonPath;
};

// A literal: a parsed JSON document or a plain text.
class Value : public Argument
{
public:
    explicit Value(std::shared_ptr<const json::Json> document);
    explicit Value(std::string text);

    bool isValue() const override { return true; }
    // Compact JSON of value(): a text comes back double-quoted.
    std::string text() const override;

    // A copy of the document, or a JSON string holding the text.
    json::Json value() const;

    // The literal as written: a plain text (null for a JSON value) or the
    // shared JSON value (null for a plain text).
    const std::string* plainText() const { return std::get_if<std::string>(&m_value); }
    std::shared_ptr<const json::Json> document() const;

private:
    std::variant<std::shared_ptr<const json::Json>, std::string> m_value;
};
} // namespace builder::builders
