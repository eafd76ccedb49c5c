// The option registry: registration, the one-time load of the file and the resolution
// of each read from environment, file or default, with debug lines naming the source.
#include <conf/conf.hpp>

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include <base/logging.hpp>
#include <base/process.hpp>
#include <base/utils/stringUtils.hpp>
#include <text/closestName.hpp>


namespace conf
{
namespace
{
// Keeps the options as typed units and answers each read from the first source that has a
// convertible value. Constructing a Conf registers the whole option table. load() then runs once:
// it fills m_fileValues and runs the checks that addUnit queued, and from then on registration is
// refused. resolve() consults the environment on every read, but the file only through the values
// load() stored. A value that does not convert costs a warning and passes the read on to the next
// source.
constexpr std::string_view kTag {"Config"};

// Text for the debug lines only. bool has its own branch because std::to_string would show it as 1
// or 0.
template<typename T>
std::string displayText(const T& value)
{
    if constexpr (std::is_same_v<T, bool>)
    {
        return value ? "true" : "false";
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        return value;
    }
    else if constexpr (std::is_same_v<T, OptionList>)
    {
        return base::utils::join(value, ",");
    }
    else
    {
        return std::to_string(value);
    }
}
} // namespace

RuntimeContext currentRuntimeContext()
{
    return {base::process::isStandaloneMode(), base::process::getKeltoHome()};
}

// Mode and home are taken from the process once, at construction. The other constructor takes them
// as arguments, so a caller can choose both.
Conf::Conf(std::shared_ptr<IFileLoader> fileLoader)
    : Conf(std::move(fileLoader), currentRuntimeContext())
{
}

// The table is registered here, so load() has every option's checks queued. A bad table entry,
// such as a duplicate key or a default outside its range, therefore throws from the constructor.
Conf::Conf(std::shared_ptr<IFileLoader> fileLoader, const RuntimeContext& context)
    : m_fileLoader(std::move(fileLoader))
    , m_standalone(context.standalone)
{
    if (!m_fileLoader)
    {
        throw std::invalid_argument("The file loader cannot be null.");
    }
    registerEngineOptions(context);
}

// Registers one option and queues its type check for load(). The unit must be held by a
// shared_ptr, because as() calls shared_from_this(). An empty variable name throws from the unit's
// own constructor.
template<typename T>
void Conf::addUnit(std::string_view key, std::string_view envName, const T& defaultValue)
{
    if (m_loaded)
    {
        throw std::logic_error("Cannot add new configuration unit after loading the configuration.");
    }
    if (key.empty())
    {
        throw std::invalid_argument("The key cannot be empty.");
    }
    // A scan rather than a map lookup, because variable names must be unique too: two options with
    // one variable would both take its value.
    for (const auto& [registeredKey, unit] : m_units)
    {
        if (registeredKey == key)
        {
            throw std::invalid_argument(fmt::format("The key '{}' is already registered.", key));
        }
        if (unit->getEnvName() == envName)
        {
            throw std::invalid_argument(fmt::format("The environment variable '{}' is already registered.", envName));
        }
    }

    // Everything that can throw comes before the first change.
    auto unit = std::make_shared<internal::UConf<T>>(envName, defaultValue);
    // The checks run later, in load(), when the text behind the key's view may be gone, so they
    // hold their own copy.
    std::string ownKey(key);
    Check check = [ownKey](const Conf& conf) { conf.validateType<T>(ownKey, internal::expectedText<T>()); };
    // With the room reserved, the push_back below does not have to grow the vector after the unit
    // is in the map. A unit is thus not left registered without its type check.
    m_typeChecks.reserve(m_typeChecks.size() + 1);
    m_units.emplace(std::move(ownKey), std::move(unit));
    m_typeChecks.push_back(std::move(check));
}

// Registers an option whose value must also lie within a range. The default is tested at once;
// configured values are tested by the check queued for load().
template<RangedOption T>
void Conf::addUnit(std::string_view key, std::string_view envName, const T& defaultValue, const Range& range)
{
    if (range.lowest > range.highest)
    {
        throw std::logic_error(fmt::format("The range of the key '{}' is empty.", key));
    }
    bool outside = false;
    if constexpr (std::is_unsigned_v<T>)
    {
        // Refused before the casts below: as uint64_t, a lowest of -1 would become
        // 18446744073709551615 and put nearly every default outside. Comparing unsigned also keeps
        // defaults above the int64_t maximum correct.
        if (range.lowest < 0)
        {
            throw std::logic_error(fmt::format("The range of the unsigned key '{}' cannot be negative.", key));
        }
        outside = defaultValue < static_cast<uint64_t>(range.lowest)
                  || defaultValue > static_cast<uint64_t>(range.highest);
    }
    else
    {
        outside = static_cast<int64_t>(defaultValue) < range.lowest
                  || static_cast<int64_t>(defaultValue) > range.highest;
    }
    if (outside)
    {
        throw std::logic_error(fmt::format("The default value of the key '{}' is outside its range.", key));
    }

    Check check = [ownKey = std::string(key), range](const Conf& conf) { conf.validateRange<T>(ownKey, range); };
    // A value that is no number is told the option's range, not the type's.
    Check typeCheck = [ownKey = std::string(key), expected = fmt::format("an integer from {} to {}", range.lowest,
                                                                         range.highest)](const Conf& conf)
    { conf.validateType<T>(ownKey, expected); };
    // The order matters: addUnit appends its general type check last, so back() is this option's
    // check and can be replaced by the one naming the range. If addUnit throws, neither list has
    // gained a check.
    m_rangeChecks.reserve(m_rangeChecks.size() + 1);
    addUnit<T>(key, envName, defaultValue);
    m_typeChecks.back() = std::move(typeCheck);
    m_rangeChecks.push_back(std::move(check));
}

void Conf::load()
{
    if (m_loaded)
    {
        throw std::logic_error("The configuration is already loaded.");
    }
    // Set before the loader and the checks run, so a load that throws midway cannot be repeated on
    // this object.
    m_loaded = true;

    // Standalone mode never asks the loader, so its options come from the environment or the
    // defaults.
    if (!m_standalone)
    {
        m_fileValues = m_fileLoader->load();
    }
    // All type checks run before the first range check, so text that is no number meets its type
    // check first.
    for (const auto& check : m_typeChecks)
    {
        check(*this);
    }
    for (const auto& check : m_rangeChecks)
    {
        check(*this);
    }
}

std::vector<std::string> Conf::fileProblems() const
{
    return m_fileLoader->problems();
}

// Pairs each file key that is not registered with the nearest registered key, or with an empty
// text when none is close. The result is sorted, as the file map has no stable order.
std::vector<std::pair<std::string, std::string>> Conf::unknownOptions() const
{
    // Alike by the option's own name: every key shares the section.
    const auto own = [](std::string_view key) { return key.substr(key.find('.') + 1); };
    std::vector<std::string> known;
    known.reserve(m_units.size());
    for (const auto& [key, unit] : m_units)
    {
        known.emplace_back(own(key));
    }
    std::sort(known.begin(), known.end());
    std::vector<std::pair<std::string, std::string>> unknown;
    for (const auto& [key, value] : m_fileValues)
    {
        if (!m_units.contains(key))
        {
            const auto closest = base::utils::closestName(own(key), known);
            // Keeps the dot: "verdictd.debgu" has the own name "debgu", so the section is the
            // first 14 - 5 = 9 characters, "verdictd.", ready to go before the suggestion. A key
            // without a dot has an empty section.
            const auto section = key.substr(0, key.size() - own(key).size());
            unknown.emplace_back(key, closest.empty() ? closest : section + closest);
        }
    }
    std::sort(unknown.begin(), unknown.end());
    return unknown;
}

template<typename T>
std::pair<T, ValueSource> Conf::resolve(std::string_view key) const
{
    const auto found = m_units.find(std::string(key));
    if (found == m_units.end())
    {
        throw std::runtime_error(fmt::format("The key '{}' is not found in the configuration options.", key));
    }
    const auto& unit = found->second;

    try
    {
        if (auto value = unit->as<T>()->getEnvValue())
        {
            // Logged before the return, which moves the value out.
            LOG_DEBUG("[{}] Using configuration key '{}' from environment variable '{}': '{}'",
                      kTag,
                      key,
                      unit->getEnvName(),
                      displayText(*value));
            return {std::move(*value), ValueSource::ENVIRONMENT};
        }
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[{}] Failed to retrieve or convert environment variable for key '{}': {}.  Falling back to "
                    "file or default value.",
                    kTag,
                    key,
                    e.what());
    }

    if (const auto fileValue = m_fileValues.find(std::string(key)); fileValue != m_fileValues.end())
    {
        try
        {
            T value = internal::parseFileValue<T>(key, fileValue->second);
            LOG_DEBUG("[{}] Using configuration key '{}' from file: '{}'", kTag, key, fileValue->second);
            return {std::move(value), ValueSource::OPTIONS_FILE};
        }
        catch (const std::exception& e)
        {
            LOG_WARNING("[{}] Failed to convert value '{}' for key '{}': {}. Using default value",
                        kTag,
                        fileValue->second,
                        key,
                        e.what());
        }
    }

    // Outside both try blocks, so asking for a type other than the registered one ends here in
    // std::logic_error for the caller.
    T value = unit->as<T>()->getDefaultValue();
    auto shown = displayText(value);
    LOG_DEBUG("[{}] Using configuration key '{}' from default: '{}'", kTag, key, shown.empty() ? "<empty>" : shown);
    return {std::move(value), ValueSource::DEFAULT};
}

// The template bodies live in this file, so a further option type needs its own lines here to
// link. The range overload exists for int and uint64_t.
template void Conf::addUnit<int>(std::string_view, std::string_view, const int&);
template void Conf::addUnit<int64_t>(std::string_view, std::string_view, const int64_t&);
template void Conf::addUnit<uint64_t>(std::string_view, std::string_view, const uint64_t&);
template void Conf::addUnit<bool>(std::string_view, std::string_view, const bool&);
template void Conf::addUnit<std::string>(std::string_view, std::string_view, const std::string&);
template void Conf::addUnit<OptionList>(std::string_view, std::string_view, const OptionList&);
template void Conf::addUnit<int>(std::string_view, std::string_view, const int&, const Range&);
template void Conf::addUnit<uint64_t>(std::string_view, std::string_view, const uint64_t&, const Range&);
template std::pair<int, ValueSource> Conf::resolve<int>(std::string_view) const;
template std::pair<int64_t, ValueSource> Conf::resolve<int64_t>(std::string_view) const;
template std::pair<uint64_t, ValueSource> Conf::resolve<uint64_t>(std::string_view) const;
template std::pair<bool, ValueSource> Conf::resolve<bool>(std::string_view) const;
template std::pair<std::string, ValueSource> Conf::resolve<std::string>(std::string_view) const;
template std::pair<OptionList, ValueSource> Conf::resolve<OptionList>(std::string_view) const;
} // namespace conf
