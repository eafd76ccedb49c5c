// Builds the table of each schema type's accepted JSON types, validator
// and compatible types.
#include "typeTable.hpp"

#include <initializer_list>

#include <schemf/validators.hpp>

namespace schemf
{
namespace
{
using JType = json::Json::Type;
// No JSON type: printed "unknown".
constexpr auto kNoJsonType = static_cast<JType>(6);

// All types written as JSON strings: the eight of isTextType plus four with their own format. Text
// fields accept any of them without a check.
constexpr std::initializer_list<Type> kStringTypes {Type::KEYWORD,
                                                    Type::TEXT,
                                                    Type::MATCH_ONLY_TEXT,
                                                    Type::WILDCARD,
                                                    Type::CONSTANT_KEYWORD,
                                                    Type::DATE,
                                                    Type::DATE_NANOS,
                                                    Type::IP,
                                                    Type::BINARY,
                                                    Type::COMPLETION,
                                                    Type::SEARCH_AS_YOU_TYPE,
                                                    Type::SEMANTIC};

// Types without a JSON form, the ones for which typeToJType returns Null. A type moved out of this
// list needs its own set call in the constructor.
constexpr std::initializer_list<Type> kNoValueTypes {Type::KNN_VECTOR,
                                                     Type::SPARSE_VECTOR,
                                                     Type::RANK_FEATURE,
                                                     Type::RANK_FEATURES,
                                                     Type::PERCOLATOR,
                                                     Type::STAR_TREE,
                                                     Type::DERIVED,
                                                     Type::INTEGER_RANGE,
                                                     Type::LONG_RANGE,
                                                     Type::FLOAT_RANGE,
                                                     Type::DOUBLE_RANGE,
                                                     Type::DATE_RANGE,
                                                     Type::IP_RANGE};

// Says how other types fit a field: checked ones need the field's validator at run time, unchecked
// ones don't. For SHORT, INTEGER is checked because 40000 would not fit, while BYTE is unchecked.
// The lists only refer to their arrays, so an object of this type must not outlive the call it is
// passed to.
struct Compatible
{
    std::initializer_list<Type> checked;
    std::initializer_list<Type> unchecked;
};
} // namespace

// Works in two stages: every type first gets its accepted JSON types, validator and compatible
// types, then the last loop derives runtimeValidator from them. Changes to validator or wholeValue
// must come before that loop. A type with no set call would be left without a validator.
TypeTable::TypeTable()
{
    const auto set = [this](Type type, JsonTypes accepted, ValueValidator validator, Compatible compatible = {})
    {
        auto& entry = m_entries.at(static_cast<size_t>(type));
        entry.acceptedJsonTypes = std::move(accepted);
        entry.validator = std::move(validator);
        // Checked types go in first and emplace keeps an existing entry, so a type named in both
        // lists stays checked.
        for (auto other : compatible.checked)
        {
            entry.compatibleTypes.emplace(other, true);
        }
        for (auto other : compatible.unchecked)
        {
            entry.compatibleTypes.emplace(other, false);
        }
    };

    using namespace validators;
    set(Type::BOOLEAN, {JType::Boolean}, getBoolValidator());
    set(Type::BYTE, {JType::Number}, getByteValidator(), {{Type::INTEGER, Type::LONG, Type::SHORT}, {}});
    set(Type::SHORT, {JType::Number}, getShortValidator(), {{Type::INTEGER, Type::LONG}, {Type::BYTE}});
    set(Type::INTEGER, {JType::Number}, getIntegerValidator(), {{Type::LONG}, {Type::SHORT, Type::BYTE}});
    set(Type::LONG, {JType::Number}, getLongValidator(), {{}, {Type::INTEGER, Type::SHORT, Type::BYTE}});
    set(Type::FLOAT, {JType::Number}, getFloatValidator(), {{Type::DOUBLE}, {Type::HALF_FLOAT, Type::SCALED_FLOAT}});
    set(Type::HALF_FLOAT,
        {JType::Number},
        getFloatValidator(),
        {{Type::FLOAT, Type::DOUBLE, Type::SCALED_FLOAT}, {}});
    set(Type::SCALED_FLOAT, {JType::Number}, getFloatValidator(), {{Type::DOUBLE}, {Type::FLOAT, Type::HALF_FLOAT}});
    set(Type::DOUBLE,
        {JType::Number},
        getDoubleValidator(),
        {{}, {Type::FLOAT, Type::HALF_FLOAT, Type::SCALED_FLOAT}});
    set(Type::UNSIGNED_LONG, {JType::Number}, getUnsignedLongValidator());
    set(Type::TOKEN_COUNT, {JType::Number}, getUnsignedLongValidator());

    // Gives each text type the other eleven string types as unchecked, since any string is valid
    // text. The reverse differs: a KEYWORD value for a DATE field still needs the date validator.
    for (int32_t value = 0; value < typeCount; ++value)
    {
        const auto type = static_cast<Type>(value);
        if (!isTextType(type))
        {
            continue;
        }
        set(type, {JType::String}, getStringValidator());
        // Filled directly instead of through set, because the list leaves out the type itself and
        // so changes with each turn.
        auto& compatible = m_entries.at(static_cast<size_t>(type)).compatibleTypes;
        for (auto other : kStringTypes)
        {
            if (other != type)
            {
                compatible.emplace(other, false);
            }
        }
    }
    // Only these three text types may be written to the formatted string types; a MATCH_ONLY_TEXT
    // source for an IP field is refused. The named variable keeps the list's array alive for both
    // uses below.
    const std::initializer_list<Type> fromText {Type::KEYWORD, Type::TEXT, Type::WILDCARD};
    set(Type::DATE, {JType::String}, getDateValidator(), {{Type::KEYWORD, Type::TEXT, Type::WILDCARD, Type::DATE_NANOS}, {}});
    set(Type::DATE_NANOS,
        {JType::String},
        getDateNanosValidator(),
        {{Type::KEYWORD, Type::TEXT, Type::WILDCARD, Type::DATE}, {}});
    set(Type::IP, {JType::String}, getIpValidator(), {fromText, {}});
    set(Type::BINARY, {JType::String}, getBinaryValidator(), {fromText, {}});

    for (auto type : {Type::OBJECT, Type::NESTED, Type::FLAT_OBJECT, Type::JOIN})
    {
        set(type, {JType::Object}, getObjectValidator());
    }
    set(Type::GEO_POINT, {JType::String, JType::Object}, getGeoValidator());
    // An array such as [2.5, 41.3] is one point. Wrapped by asArray, it would be split into bare
    // numbers, which the geo validator refuses.
    m_entries.at(static_cast<size_t>(Type::GEO_POINT)).wholeValue = true;

    for (auto type : kNoValueTypes)
    {
        set(type, {kNoJsonType}, getIncompatibleValidator());
    }

    // Must stay last, as it reads the validator and wholeValue set above.
    for (auto& entry : m_entries)
    {
        entry.runtimeValidator = entry.wholeValue ? entry.validator : asArray(entry.validator);
    }
}
} // namespace schemf
