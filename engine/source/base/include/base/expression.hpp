// The expression tree the builder produces and the backend runs: formulas, terms with
// their guards, and the operations over them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

#include <base/result.hpp>

namespace json
{
class Json;
} // namespace json

namespace base
{
// What an event must hold for a term, or an operation of terms, to succeed,
// when its builder knows: the string field at `pointer` (a JSON pointer)
// relates to `text` as `kind` says. A node that fails for lack of it changes
// nothing, so an alternation may pass over it without running it.
struct TermGuard
{
    enum class Kind : std::uint8_t
    {
        // The field is exactly `text`.
        EQUALS,
        // It begins with `text`.
        STARTS_WITH,
        // It holds `text`, which is not empty, somewhere.
        CONTAINS,
        // Its first byte is one of the bytes of `text`, which is not empty.
        FIRST_OF,
        // It is a string the RE2 expression `text` matches somewhere.
        MATCHES,
        // It is a number whose value as a double is at least, at most or
        // exactly `number`.
        AT_LEAST,
        AT_MOST,
        NUMBER_EQUALS
    };

    Kind kind;
    std::string pointer;
    std::string text;
    double number {0};
    // A second test on the same field that must hold as well: where many siblings
    // share this one, the index tells them apart by that one.
    std::shared_ptr<const TermGuard> also {};
};

// Node of the expression tree the builder produces and the backend runs.
// Every node lives in a shared pointer from its creation on.
class Formula : public std::enable_shared_from_this<Formula>
{
public:
    virtual ~Formula() = default;

    virtual bool isTerm() const { return false; }
    virtual bool isOperation() const { return false; }
    virtual bool isAnd() const { return false; }
    virtual bool isOr() const { return false; }
    virtual bool isChain() const { return false; }
    virtual bool isImplication() const { return false; }
    virtual bool isBroadcast() const { return false; }

    std::uint32_t getId() const { return m_id; }
    std::string getName() const { return m_name; }
    std::string getTypeName() const { return m_typeName; }

    // Null when nothing is known.
    const std::shared_ptr<const TermGuard>& getGuard() const { return m_guard; }
    void setGuard(std::shared_ptr<const TermGuard> guard) { m_guard = std::move(guard); }

    // Shares ownership as T; throws std::bad_weak_ptr when no shared pointer
    // owns the node and std::runtime_error when it is not a T.
    template<typename T>
    std::shared_ptr<T> getPtr()
    {
        auto self = std::dynamic_pointer_cast<T>(shared_from_this());
        if (!self)
        {
            throw std::runtime_error(
                fmt::format("Engine base expression: Error trying to downcast \"{}\" to \"{}\" from a formula of type \"{}\".",
                            typeid(Formula).name(),
                            typeid(T).name(),
                            typeid(*this).name()));
        }
        return self;
    }

protected:
    Formula(std::string name, std::string typeName);

private:
    std::uint32_t m_id;
    std::string m_name;
    std::string m_typeName;
    std::shared_ptr<const TermGuard> m_guard;
};

using FormulaPtr = std::shared_ptr<Formula>;

// What a term runs on an event.
using TermFunction = std::function<result::Result<std::shared_ptr<json::Json>>(std::shared_ptr<json::Json>)>;

// A term's work as one call on the event in place, for a build without
// traces: the same outcome as its function, whose result then carries no
// trace, without a result made or the event handed over. `shared` is the
// event itself, for helpers that take it shared.
class DirectTerm
{
public:
    virtual ~DirectTerm() = default;
    virtual bool run(json::Json& event, const std::shared_ptr<const json::Json>& shared) const = 0;
};

template<typename Fn>
class Term : public Formula
{
public:
    static std::shared_ptr<Term> create(std::string name, Fn fn)
    {
        return std::shared_ptr<Term>(new Term(std::move(name), std::move(fn)));
    }

    bool isTerm() const override { return true; }

    const Fn& getFn() const { return m_fn; }

    // Null unless the builder gave one.
    const std::shared_ptr<const DirectTerm>& getDirect() const { return m_direct; }
    void setDirect(std::shared_ptr<const DirectTerm> direct) { m_direct = std::move(direct); }

private:
    Term(std::string name, Fn fn)
        : Formula(std::move(name), "Term")
        , m_fn(std::move(fn))
    {
    }

    Fn m_fn;
    std::shared_ptr<const DirectTerm> m_direct;
};

// Common base of the kinds with operands.
class Operation : public Formula
{
public:
    ~Operation() override;

    bool isOperation() const override { return true; }

    const std::vector<FormulaPtr>& getOperands() const { return m_operands; }
    std::vector<FormulaPtr>& getOperands() { return m_operands; }

protected:
    Operation(std::string name, std::string typeName, std::vector<FormulaPtr> operands);

private:
    std::vector<FormulaPtr> m_operands;
};

class And : public Operation
{
public:
    static std::shared_ptr<And> create(std::string name, std::vector<FormulaPtr> operands);
    bool isAnd() const override { return true; }

private:
    And(std::string name, std::vector<FormulaPtr> operands);
};

class Or : public Operation
{
public:
    static std::shared_ptr<Or> create(std::string name, std::vector<FormulaPtr> operands);
    bool isOr() const override { return true; }

private:
    Or(std::string name, std::vector<FormulaPtr> operands);
};

class Chain : public Operation
{
public:
    static std::shared_ptr<Chain> create(std::string name, std::vector<FormulaPtr> operands);
    bool isChain() const override { return true; }

private:
    Chain(std::string name, std::vector<FormulaPtr> operands);
};

class Broadcast : public Operation
{
public:
    static std::shared_ptr<Broadcast> create(std::string name, std::vector<FormulaPtr> operands);
    bool isBroadcast() const override { return true; }

private:
    Broadcast(std::string name, std::vector<FormulaPtr> operands);
};

// Operands are exactly [condition, consequence].
class Implication : public Operation
{
public:
    static std::shared_ptr<Implication> create(std::string name, FormulaPtr condition, FormulaPtr consequence);
    bool isImplication() const override { return true; }

private:
    Implication(std::string name, FormulaPtr condition, FormulaPtr consequence);
};

// Graphviz text of the tree below `root`, one cluster per node named by its id.
std::string toGraphvizStr(const FormulaPtr& root);
} // namespace base
