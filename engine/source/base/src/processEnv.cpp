// The engine's environment reads with ranges and defaults, and the standalone mode flag.
#include <base/process.hpp>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include <line_format/lineFormat.hpp>
#include <base/utils/stringUtils.hpp>

namespace base::process
{
namespace
{
// Runs before logging is set up, so the refusal goes straight to stderr.
void reportRefused(const char* name, const char* value, const std::string& range, const std::string& fallback)
{
    std::string shown;
    // Cut to 64 bytes before escaping, so a huge value cannot flood the line.
    base::logging::appendEscapedPlain(shown, std::string_view(value).substr(0, 64));
    const std::string line = fmt::format(
        "kelto-engine: environment variable {} value '{}' is outside {}, using {}\n", name, shown, range, fallback);
    std::fputs(line.c_str(), stderr);
}
} // namespace

bool isStandaloneMode()
{
    // Initialised on the first call only, so later changes to the environment go unnoticed; C++
    // makes this initialisation thread-safe.
    static const bool standalone = []
    {
        const char* value = std::getenv("KELTO_ENGINE_STANDALONE");
        return value != nullptr && base::utils::toLowerCase(value) == "true";
    }();
    return standalone;
}

std::string getEnvString(const char* name, const std::string& defaultValue)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty yields an empty string, not the default.
    return value != nullptr ? std::string(value) : defaultValue;
}

uint64_t getEnvUnsigned(const char* name, uint64_t defaultValue)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
    {
        return defaultValue;
    }
    const char* start = value;
    // strtoull skips leading blanks itself, so they are passed over here first; otherwise " -5"
    // would slip past the sign check.
    while (std::isspace(static_cast<unsigned char>(*start)))
    {
        ++start;
    }
    if (*start == '-')
    {
        // strtoull would negate it modulo 2^64.
        reportRefused(name, value, "0..18446744073709551615", std::to_string(defaultValue));
        return defaultValue;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // make a good value look refused.
    errno = 0;
    const unsigned long long parsed = std::strtoull(start, &end, 10);
    // Without any digits the default is used silently; only range failures are reported.
    if (end == start)
    {
        return defaultValue;
    }
    if (errno == ERANGE)
    {
        reportRefused(name, value, "0..18446744073709551615", std::to_string(defaultValue));
        return defaultValue;
    }
    return parsed;
}

int getEnvInt(const char* name, int defaultValue, int minValue, int maxValue)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
    {
        return defaultValue;
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(value, &end, 10);
    if (end == value)
    {
        return defaultValue;
    }
    // Parsing as long long lets values beyond int be compared before the cast. Both bounds are
    // allowed: with 1..64, 64 is kept and 65 is reported and replaced by the default.
    if (errno == ERANGE || parsed < minValue || parsed > maxValue)
    {
        reportRefused(name, value, fmt::format("{}..{}", minValue, maxValue), std::to_string(defaultValue));
        return defaultValue;
    }
    return static_cast<int>(parsed);
}

bool getEnvBool(const char* name, bool defaultValue)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
    {
        return defaultValue;
    }
    const std::string lowered = base::utils::toLowerCase(value);
    // The default applies only to an unset variable. Any other text, such as "on", gives false
    // even when defaultValue is true.
    return lowered == "true" || lowered == "1" || lowered == "yes";
}
} // namespace base::process
