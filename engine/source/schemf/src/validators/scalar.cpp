// The validators of booleans, numbers of each width, strings, objects and types
// that take no checkable value.
#include <cstdint>
#include <string>

#include <schemf/validators.hpp>

namespace schemf::validators
{
namespace
{
// A validator that accepts what test accepts and refuses the rest with message.
template<typename Test>
ValueValidator simple(Test test, const char* message)
{
    // The lambda is stored and called after simple has returned, so it captures by value. For
    // message only the pointer is copied, so pass a string literal or other text that lives as
    // long as the validator.
    return [test, message](const json::Json& value) -> std::optional<base::Error>
    {
        if (test(value))
        {
            return std::nullopt;
        }
        return base::Error {message};
    };
}

// A 32-bit integer within [min, max].
ValueValidator smallInteger(int min, int max, const char* rangeMessage)
{
    return [min, max, rangeMessage](const json::Json& value) -> std::optional<base::Error>
    {
        // A number too large for 32 bits counts as "not an integer", not as out of range:
        // 3000000000 stops here and never reaches the bounds test.
        const auto number = value.getInt();
        if (!number)
        {
            return base::Error {"Value is not an integer"};
        }
        // Both bounds are allowed values: for a byte, -128 and 127 pass while -129 and 128 are
        // refused.
        if (*number < min || *number > max)
        {
            return base::Error {rangeMessage};
        }
        return std::nullopt;
    };
}
} // namespace

ValueValidator getBoolValidator()
{
    return simple([](const json::Json& value) { return value.isBool(); }, "Value is not a boolean");
}

ValueValidator getByteValidator()
{
    return smallInteger(INT8_MIN, INT8_MAX, "Value not in range for byte");
}

ValueValidator getShortValidator()
{
    return smallInteger(INT16_MIN, INT16_MAX, "Value not in range for short");
}

// No range test is needed, as isInt already refuses what does not fit 32 bits, such as 2147483648.
ValueValidator getIntegerValidator()
{
    return simple([](const json::Json& value) { return value.isInt(); }, "Value is not an integer");
}

ValueValidator getLongValidator()
{
    return simple([](const json::Json& value) { return value.isInt64(); }, "Value is not a long");
}

// The JSON form counts as well as the size: 5.5 passes, the integer 5 is refused, and so is 1e39,
// which is beyond float.
ValueValidator getFloatValidator()
{
    return simple([](const json::Json& value) { return value.isFloat(); }, "Value is not a float");
}

ValueValidator getDoubleValidator()
{
    return simple([](const json::Json& value) { return value.isDouble(); }, "Value is not a double");
}

ValueValidator getUnsignedLongValidator()
{
    return simple([](const json::Json& value) { return value.isUint64(); }, "Value is not an unsigned long");
}

ValueValidator getStringValidator()
{
    return simple([](const json::Json& value) { return value.isString(); }, "Value is not a string");
}

ValueValidator getObjectValidator()
{
    return simple([](const json::Json& value) { return value.isObject(); }, "Value is not an object");
}

// Refuses whatever it is given, null included; a caller that wants to let null through has to do
// so before calling it.
ValueValidator getIncompatibleValidator()
{
    return simple([](const json::Json&) { return false; }, "Incompatible type");
}
} // namespace schemf::validators
