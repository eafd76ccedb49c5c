// A built policy's interface: name, hash, assets, expression and graph text, for the router.
#pragma once
#include <memory>
#include <string>
#include <unordered_set>

#include <base/expression.hpp>
#include <base/name.hpp>

namespace builder
{
// A built policy: the expression graph of one content namespace. Never changes after construction.
class IPolicy
{
public:
    virtual ~IPolicy() = default;

    virtual const base::Name& name() const = 0;

    // Hash text of the policy document as the content store keeps it.
    virtual const std::string& hash() const = 0;

    // Names of everything in the policy that can be traced.
    virtual const std::unordered_set<base::Name>& assets() const = 0;

    virtual const std::shared_ptr<base::Formula>& expression() const = 0;

    virtual std::string getGraphStr() const = 0;
};
} // namespace builder
