// Registers the check-stage filter helpers (types, presence, comparisons, membership, IP,
// regex) with the tokens their targets are checked with.
#include "builders/helpers/registration.hpp"

#include <memory>
#include <string>
#include <utility>

#include "builders/helpers/arrayPresence.hpp"
#include "builders/helpers/comparison.hpp"
#include "builders/helpers/genericFilter.hpp"
#include "builders/helpers/ipFilter.hpp"
#include "builders/helpers/membership.hpp"
#include "builders/helpers/regexFilter.hpp"
#include "builders/helpers/typeFilter.hpp"
#include "builders/helpers/unclassifiedFilter.hpp"

namespace builder::builders
{
namespace
{
using namespace opfilter;

// Binds the type and the sign, which the registry's three-argument builder signature has no room
// for, so one matcher serves both the is_ and the is_not_ names.
FilterBuilder typeFilter(json::Json::Type type, bool negated)
{
    return [type, negated](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return typeMatcher(target, args, ctx, type, negated); };
}

// Two flags select the behaviour: the first says whether one argument meeting the test is enough,
// the second whether the test is for presence or absence.
FilterBuilder presence(bool anySuffices, bool wantPresent)
{
    return [anySuffices, wantPresent](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return opBuilderHelperArrayPresence(target, args, anySuffices, wantPresent, ctx); };
}

// The kind decides how the operands are compared and is separate from the schema token given at
// registration, so the two have to be kept in agreement by hand.
FilterBuilder comparison(Operator op, opfilter::Type kind)
{
    return [op, kind](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return opBuilderComparison(target, args, op, kind, ctx); };
}
} // namespace

void registerFilterHelpers(RegistryType& registry)
{
    using JType = json::Json::Type;
    // Default-constructed, hence a null token, which is not the same as plain below: that one
    // points to a real token that names no type.
    const schemf::Token unchecked;
    const schemf::Token plain = std::make_shared<schemf::BaseToken>();
    const schemf::Token number = schemf::JTypeToken::create(JType::Number);
    const schemf::Token string = schemf::JTypeToken::create(JType::String);
    const schemf::Token ip = schemf::STypeToken::create(schemf::Type::IP);
    // Takes a fixed token or a function that yields one from the arguments, as ValToken accepts
    // both. It holds the registry by reference and is used only within this call.
    const auto add = [&registry](const std::string& name, ValToken token, FilterBuilder builder)
    { registry.add<OpEntry>(name, OpEntry {std::move(token), OpBuilder(std::move(builder))}); };

    // The call runs now but returns a function: the token of "filter" depends on its argument, so
    // it can only be worked out when a use of the helper is checked.
    add("filter", filterValidator(), filterBuilder);
    add("exists", unchecked, opBuilderHelperExists);
    add("not_exists", unchecked, opBuilderHelperNotExists);

    const std::pair<const char*, JType> types[] = {{"array", JType::Array},
                                                   {"boolean", JType::Boolean},
                                                   {"null", JType::Null},
                                                   {"number", JType::Number},
                                                   {"object", JType::Object},
                                                   {"string", JType::String}};
    // Each row registers two helpers: "array" gives is_array and is_not_array, so the six rows
    // make twelve names. A new row adds both.
    for (const auto& [name, type] : types)
    {
        add("is_" + std::string(name), unchecked, typeFilter(type, false));
        add("is_not_" + std::string(name), unchecked, typeFilter(type, true));
    }
    add("array_length_eq", plain, opBuilderHelperArrayLength);

    // Absence with no single argument sufficing is what makes "none": (false, false) asks that
    // every argument be missing, while (true, false) would accept one missing argument.
    add("array_contains_all", plain, presence(false, true));
    add("array_contains_any", plain, presence(true, true));
    add("array_contains_none", plain, presence(false, false));

    // Token and kind change together in these rows: a number token goes with NUMBER and a string
    // token with STRING. A mismatch would still compile.
    add("number_eq", number, comparison(Operator::EQ, opfilter::Type::NUMBER));
    add("number_ne", number, comparison(Operator::NE, opfilter::Type::NUMBER));
    add("number_gt", number, comparison(Operator::GT, opfilter::Type::NUMBER));
    add("number_gte", number, comparison(Operator::GE, opfilter::Type::NUMBER));
    add("number_lt", number, comparison(Operator::LT, opfilter::Type::NUMBER));
    add("number_lte", number, comparison(Operator::LE, opfilter::Type::NUMBER));
    add("string_eq", string, comparison(Operator::EQ, opfilter::Type::STRING));
    add("string_ne", string, comparison(Operator::NE, opfilter::Type::STRING));
    add("string_gt", string, comparison(Operator::GT, opfilter::Type::STRING));
    add("string_gte", string, comparison(Operator::GE, opfilter::Type::STRING));
    add("string_lt", string, comparison(Operator::LT, opfilter::Type::STRING));
    add("string_lte", string, comparison(Operator::LE, opfilter::Type::STRING));
    // Prefix and substring tests are operators of the shared comparison, whereas ends_with has a
    // builder of its own with its own argument handling.
    add("starts_with", string, comparison(Operator::ST, opfilter::Type::STRING));
    add("contains", string, comparison(Operator::CN, opfilter::Type::STRING));
    add("ends_with", string, opBuilderHelperEndsWith);

    add("one_of", unchecked, opBuilderHelperMatchValue);
    add("is_key_of", string, opBuilderHelperMatchKey);
    add("has_only_keys", schemf::JTypeToken::create(JType::Object), opBuilderHelperKeysExistInList);
    add("has_any_bit", unchecked, opBuilderHelperBinaryAnd);

    // These four need the target to be an IP field in the schema; a plain string token would
    // describe a different type.
    add("is_public_ip", ip, opBuilderHelperPublicIP);
    add("is_ipv4", ip, opBuilderHelperIsIpv4);
    add("is_ipv6", ip, opBuilderHelperIsIpv6);
    add("in_cidr", ip, opBuilderHelperIPCIDR);

    add("regex_match", string, opBuilderHelperRegexMatch);
    add("regex_not_match", string, opBuilderHelperRegexNotMatch);

    add("index_unclassified_events", plain, opBuilderHelperIndexUnclassifiedEvents);
}
} // namespace builder::builders
