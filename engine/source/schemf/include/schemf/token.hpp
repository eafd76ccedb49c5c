// What an operation writes into a field as known at build time: a JSON type, a schema type
// or a value, checked against the field's type.
#pragma once
#include <memory>

#include <base/json.hpp>
#include <schemf/type.hpp>

namespace schemf
{
// What an operation writes into a field, as far as it is known at build time.
class BaseToken : public std::enable_shared_from_this<BaseToken>
{
public:
    virtual ~BaseToken() = default;
    virtual bool isJType() const { return false; }
    virtual bool isSType() const { return false; }
    virtual bool isValue() const { return false; }
};

using Token = std::shared_ptr<BaseToken>;

// A value of this JSON type whose content is only seen when the operation runs.
class JTypeToken : public BaseToken
{
public:
    explicit JTypeToken(json::Json::Type type)
        : m_type(type)
    {
    }
    static std::shared_ptr<JTypeToken> create(json::Json::Type type) { return std::make_shared<JTypeToken>(type); }

    bool isJType() const override { return true; }
    json::Json::Type type() const { return m_type; }

private:
    json::Json::Type m_type;
};

// A value of this schema type, for example a copy of another schema field.
class STypeToken : public BaseToken
{
public:
    explicit STypeToken(Type type)
        : m_type(type)
    {
    }
    static std::shared_ptr<STypeToken> create(Type type) { return std::make_shared<STypeToken>(type); }

    bool isSType() const override { return true; }
    Type type() const { return m_type; }

private:
    Type m_type;
};

// Exactly this value.
class ValueToken : public BaseToken
{
public:
    explicit ValueToken(const json::Json& value)
        : m_value(value)
    {
    }
    // Holds a deep copy of the value.
    static std::shared_ptr<ValueToken> create(const json::Json& value) { return std::make_shared<ValueToken>(value); }

    bool isValue() const override { return true; }
    const json::Json& value() const { return m_value; }

private:
    json::Json m_value;
};
} // namespace schemf
