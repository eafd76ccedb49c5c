// The tokens of check expressions: terms, operators with their precedence and parentheses.
#pragma once
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace logicexpr::parser
{
// Models the pieces of an expression as a class hierarchy queried through virtual predicates: the
// base answers false to each question and a derived class overrides the ones that hold for it.
// Intermediate classes mark operators as unary or binary, so the parser can sort tokens without
// knowing the concrete class. When it needs a precedence, or the evaluator needs a term's value,
// the token is cast with getPtr. That cast relies on shared ownership, which is why constructors
// are hidden and tokens come from static create functions.
class BaseToken : public std::enable_shared_from_this<BaseToken>
{
public:
    virtual ~BaseToken() = default;

    virtual bool isOperator() const { return false; }
    virtual bool isUnaryOperator() const { return false; }
    virtual bool isBinaryOperator() const { return false; }
    virtual bool isOr() const { return false; }
    virtual bool isAnd() const { return false; }
    virtual bool isNot() const { return false; }
    virtual bool isTerm() const { return false; }
    virtual bool isParenthOpen() const { return false; }
    virtual bool isParenthClose() const { return false; }

    // For keywords and parentheses the tokenizer advances by the length of this text, so it must
    // match what was read.
    const std::string& text() const { return m_text; }
    std::size_t pos() const { return m_pos; }

    // This token as one of its derived classes.
    template<typename Derived>
    std::shared_ptr<Derived> getPtr()
    {
        // shared_from_this needs a shared_ptr owner already in place; a token without one would
        // throw std::bad_weak_ptr here.
        auto derived = std::dynamic_pointer_cast<Derived>(shared_from_this());
        if (!derived)
        {
            throw std::runtime_error("Tried to get sibling token instead of derived token");
        }
        return derived;
    }

protected:
    BaseToken(std::string text, std::size_t pos)
        : m_text(std::move(text))
        , m_pos(pos)
    {
    }

private:
    std::string m_text;
    // Zero-based byte offset of the token's first character; in a OR OR b the second OR has 5.
    std::size_t m_pos;
};

using Token = std::shared_ptr<BaseToken>;

class ParenthOpenToken : public BaseToken
{
public:
    static Token create(std::size_t pos) { return Token(new ParenthOpenToken(pos)); }
    bool isParenthOpen() const override { return true; }

private:
    explicit ParenthOpenToken(std::size_t pos)
        : BaseToken("(", pos)
    {
    }
};

class ParenthCloseToken : public BaseToken
{
public:
    static Token create(std::size_t pos) { return Token(new ParenthCloseToken(pos)); }
    bool isParenthClose() const override { return true; }

private:
    explicit ParenthCloseToken(std::size_t pos)
        : BaseToken(")", pos)
    {
    }
};

// The value type is part of the class, so a TermToken of std::string cannot be fetched by getPtr
// as a TermToken of another type.
template<typename T>
class TermToken : public BaseToken
{
public:
    static Token create(T value, std::string text, std::size_t pos)
    {
        return Token(new TermToken(std::move(value), std::move(text), pos));
    }
    bool isTerm() const override { return true; }

    T& value() { return m_value; }
    const T& value() const { return m_value; }

private:
    TermToken(T value, std::string text, std::size_t pos)
        : BaseToken(std::move(text), pos)
        , m_value(std::move(value))
    {
    }

    T m_value;
};

namespace details
{
// Higher binds tighter.
struct DefaultPrecedencePolicy
{
    // a OR b AND c groups as a OR (b AND c) because AND yields 2 against 1. A token that is no
    // operator ends in the throw.
    static int getPrecedence(const BaseToken& token)
    {
        if (token.isOr())
        {
            return 1;
        }
        if (token.isAnd())
        {
            return 2;
        }
        if (token.isNot())
        {
            return 3;
        }
        throw std::logic_error("Tried to get precedence of not defined operator");
    }
};

// The policy is a template argument and thus part of the type: the parser casts to the
// default-policy instance, and an operator made with another policy would fail that cast.
template<typename Policy = DefaultPrecedencePolicy>
class OpToken : public BaseToken
{
public:
    bool isOperator() const override { return true; }
    // Passes the token itself, so the virtual isOr, isAnd and isNot of the concrete class decide
    // the number.
    int precedence() const { return Policy::getPrecedence(*this); }

protected:
    using BaseToken::BaseToken;
};

template<typename Policy = DefaultPrecedencePolicy>
class BinaryOpToken : public OpToken<Policy>
{
public:
    bool isBinaryOperator() const override { return true; }

protected:
    using OpToken<Policy>::OpToken;
};

template<typename Policy = DefaultPrecedencePolicy>
class UnaryOpToken : public OpToken<Policy>
{
public:
    bool isUnaryOperator() const override { return true; }

protected:
    using OpToken<Policy>::OpToken;
};

template<typename Policy = DefaultPrecedencePolicy>
class OrToken : public BinaryOpToken<Policy>
{
public:
    static Token create(std::size_t pos) { return Token(new OrToken(pos)); }
    bool isOr() const override { return true; }

private:
    explicit OrToken(std::size_t pos)
        : BinaryOpToken<Policy>("OR", pos)
    {
    }
};

template<typename Policy = DefaultPrecedencePolicy>
class AndToken : public BinaryOpToken<Policy>
{
public:
    static Token create(std::size_t pos) { return Token(new AndToken(pos)); }
    bool isAnd() const override { return true; }

private:
    explicit AndToken(std::size_t pos)
        : BinaryOpToken<Policy>("AND", pos)
    {
    }
};

template<typename Policy = DefaultPrecedencePolicy>
class NotToken : public UnaryOpToken<Policy>
{
public:
    static Token create(std::size_t pos) { return Token(new NotToken(pos)); }
    bool isNot() const override { return true; }

private:
    explicit NotToken(std::size_t pos)
        : UnaryOpToken<Policy>("NOT", pos)
    {
    }
};
} // namespace details
} // namespace logicexpr::parser
