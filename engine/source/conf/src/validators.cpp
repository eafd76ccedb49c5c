// The load-time checks of the option registry: type and range errors naming the source,
// the value and what was expected.
#include <conf/conf.hpp>

#include <cstdlib>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

namespace conf
{
namespace
{
std::string environmentLabel(const std::string& envName)
{
    return fmt::format("environment variable '{}'", envName);
}

// DEFAULT leaves the switch for the return below, so every path yields a label and an unlisted
// value also reads as "default value".
std::string sourceLabel(ValueSource source, const std::string& envName)
{
    switch (source)
    {
        case ValueSource::ENVIRONMENT: return environmentLabel(envName);
        case ValueSource::OPTIONS_FILE: return "internal options file";
        case ValueSource::DEFAULT: break;
    }
    return "default value";
}

// Only builds the error; the caller throws it. The value is quoted as it was given, so stray
// blanks show up in the message, as in ' 1'.
std::runtime_error typeError(std::string_view key, const std::string& label, std::string_view value,
                             const std::string& expected)
{
    return std::runtime_error(
        fmt::format("Invalid value for key '{}' from the {}: '{}'. Expected {}.", key, label, value, expected));
}
} // namespace

// Both sources are checked even when the variable would win, so a wrong file
// line stops the start-up although it is not used.
template<typename T>
void Conf::validateType(const std::string& key, const std::string& expected) const
{
    // at() throws std::out_of_range for a key without a unit, so the key must be registered before
    // it is checked.
    const auto& unit = m_units.at(key);
    // An unset variable gives null and is skipped. One that is set but empty is not null and still
    // has to convert.
    if (const char* raw = std::getenv(unit->getEnvName().c_str()))
    {
        const std::string value(raw);
        try
        {
            // The converted value is dropped; only whether the call throws counts. The inner
            // message is replaced by one that also states the expected form.
            unit->as<T>()->getEnvValue();
        }
        catch (const std::exception&)
        {
            throw typeError(key, environmentLabel(unit->getEnvName()), value, expected);
        }
    }
    if (const auto fileValue = m_fileValues.find(key); fileValue != m_fileValues.end())
    {
        try
        {
            internal::parseFileValue<T>(key, fileValue->second);
        }
        catch (const std::exception&)
        {
            throw typeError(key, "internal options file", fileValue->second, expected);
        }
    }
}

// Unlike validateType, this looks only at the value that wins in resolve. As resolve passes over
// text that does not convert, the type checks have to run first, or a bad variable would go
// unnoticed while its fallback is measured.
template<RangedOption T>
void Conf::validateRange(const std::string& key, const Range& range) const
{
    const auto [value, source] = resolve<T>(key);
    bool outside = false;
    if constexpr (std::is_unsigned_v<T>)
    {
        // Unsigned options never have negative bounds (refused at registration).
        outside = value < static_cast<uint64_t>(range.lowest) || value > static_cast<uint64_t>(range.highest);
    }
    else
    {
        // Both bounds belong to the range: with -1 to 10, the value 10 passes and 11 is outside.
        outside = static_cast<int64_t>(value) < range.lowest || static_cast<int64_t>(value) > range.highest;
    }
    if (outside)
    {
        throw std::runtime_error(fmt::format("Invalid value for key '{}' from the {}: '{}'. Allowed range: {} to {}.",
                                             key,
                                             sourceLabel(source, m_units.at(key)->getEnvName()),
                                             value,
                                             range.lowest,
                                             range.highest));
    }
}

// The template bodies live in this source file, so other sources can link only against the types
// instantiated here. A new option type needs its own line, and a second one below if it takes a
// range.
template void Conf::validateType<int>(const std::string&, const std::string&) const;
template void Conf::validateType<int64_t>(const std::string&, const std::string&) const;
template void Conf::validateType<uint64_t>(const std::string&, const std::string&) const;
template void Conf::validateType<bool>(const std::string&, const std::string&) const;
template void Conf::validateType<std::string>(const std::string&, const std::string&) const;
template void Conf::validateType<OptionList>(const std::string&, const std::string&) const;
template void Conf::validateRange<int>(const std::string&, const Range&) const;
template void Conf::validateRange<uint64_t>(const std::string&, const Range&) const;
} // namespace conf
