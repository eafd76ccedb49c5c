// The internal options file and the validators that turn user texts into stored
// forms, for the daemons' configuration and the options tables.
#include <shared/validate_op.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <options_file/optionsFile.hpp>
#include <shared/debug_op.h>
#include <shared/paths.h>
#include <shared/unread_options.h>

namespace
{
// _read_file reads the file at this path afresh on each call, so a change of path takes effect at
// the next lookup.
std::string g_options_path = OPTIONS_FILE;

// The caller owns the copy and releases it with free. The null branch relies on merror_exit not
// returning; otherwise null would reach callers as "option not found".
char* dup_or_exit(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return copy;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

const char* skip_blanks(const char* text)
{
    while (is_blank(*text))
    {
        ++text;
    }
    return text;
}

struct DayName
{
    const char* name;
    int day; // 7 weekdays, 8 weekends
};

// Long names before their short forms.
const DayName kDays[] = {
    {"sunday", 0}, {"sun", 0}, {"monday", 1}, {"mon", 1}, {"tuesday", 2}, {"tue", 2}, {"wednesday", 3}, {"wed", 3},
    {"thursday", 4}, {"thu", 4}, {"friday", 5}, {"fri", 5}, {"saturday", 6}, {"sat", 6}, {"weekdays", 7},
    {"weekends", 8},
};

// Compares without regard to case and looks at the prefix alone, so the caller must check what
// follows. Table order matters: if "sun" stood first, "sunday" would match three characters and
// TV_IsValidDay would then refuse the leftover "day". With with_groups false, weekdays and
// weekends are skipped, which keeps the result within 0 to 6.
const DayName* day_prefix(const char* text, bool with_groups)
{
    for (const DayName& d : kDays)
    {
        if (!with_groups && d.day > 6)
        {
            continue;
        }
        if (strncasecmp(text, d.name, strlen(d.name)) == 0)
        {
            return &d;
        }
    }
    return nullptr;
}

// Gives back null so that __gethour can log and fail in one return statement. The text passed is
// the spot where parsing stopped or the start of the time, so the logged part varies by error.
const char* time_error(const char* text)
{
    merror("(1240): Invalid time format: '%s'.", text);
    return nullptr;
}
} // namespace

// Null restores the built-in path.
void TEST_w_set_internal_options_path(const char* path)
{
    g_options_path = path ? path : OPTIONS_FILE;
}

// Returns a heap copy that the caller must free. Null means that an argument was null, the file
// was not read or the option is absent, and the getDefine functions treat these alike. A file with
// problems, or an option present with an empty value, ends the process instead of falling back to
// a default.
char* _read_file(const char* section, const char* option)
{
    const char* path = g_options_path.c_str();
    if (section == nullptr || option == nullptr)
    {
        merror("(1105): Attempted to use null string.");
        return nullptr;
    }
    // The reading every daemon and the engine share: a file they would not all
    // take alike is refused here, before any of its values is used.
    const auto reading = options_file::read(path, options_file::kManagerOwner);
    if (!reading.problems.empty())
    {
        // Logs each problem before the exit below, so one start shows everything that has to be
        // corrected in the file.
        for (const auto& problem : reading.problems)
        {
            merror("%s.", problem.c_str());
        }
        merror_exit("(1119): Refusing the internal options file '%s'.", path);
    }
    if (reading.status != options_file::Status::Read)
    {
        return nullptr;
    }
    w_note_option_read(path, section, option);
    const options_file::Line* line = reading.find(section, option);
    if (line == nullptr)
    {
        return nullptr;
    }
    if (line->value.empty())
    {
        merror_exit("(2302): Invalid definition for %s.%s: '%s'.", section, option, "");
    }
    return dup_or_exit(line->value.c_str());
}

// Accepts an optional minus sign followed by digits alone, within both int and min..max, bounds
// included. Ownership of value is split: on failure it is freed here before the exit, on success
// it stays with the caller, which frees it.
int parse_define_int_value(const char* section, const char* option, char* value, int min, int max)
{
    bool valid = value != nullptr;
    long long number = 0;
    if (valid)
    {
        // The digits are checked by hand because strtoll would also take leading blanks, a plus
        // sign and trailing text: "12abc" would pass as 12. A lone "-" leaves nothing after the
        // sign and is refused.
        const char* digits = value[0] == '-' ? value + 1 : value;
        valid = *digits != '\0';
        for (const char* c = digits; valid && *c; ++c)
        {
            valid = isdigit(static_cast<unsigned char>(*c)) != 0;
        }
        if (valid)
        {
            // strtoll sets errno on overflow but does not reset it on success, so an older error
            // would make a good number look invalid.
            errno = 0;
            number = strtoll(value, nullptr, 10);
            valid = errno == 0 && number >= INT_MIN && number <= INT_MAX && number >= min && number <= max;
        }
    }
    if (!valid)
    {
        // The message needs the text after value is freed, so it is copied first; more than 255
        // characters are cut.
        char shown[256];
        snprintf(shown, sizeof(shown), "%s", value ? value : "");
        free(value);
        merror_exit("(2302): Invalid definition for %s.%s: '%s'.", section, option, shown);
    }
    return static_cast<int>(number);
}

int getDefine_Int(const char* section, const char* option, int min, int max)
{
    char* value = _read_file(section, option);
    if (value == nullptr)
    {
        merror_exit("(2301): Definition not found for: '%s.%s'.", section, option);
    }
    const int result = parse_define_int_value(section, option, value, min, max);
    free(value);
    return result;
}

// The default covers a missing option, not a bad one: a value that is present but malformed or out
// of range still ends the process. def itself is not checked against min and max.
int getDefine_Int_default(const char* section, const char* option, int min, int max, int def)
{
    char* value = _read_file(section, option);
    if (value == nullptr)
    {
        return def;
    }
    const int result = parse_define_int_value(section, option, value, min, max);
    free(value);
    return result;
}

// Parses one time such as "9", "09:30" or "9:30 pm" and writes it to out as HH:MM. out must hold 7
// bytes. Returns the position just after the time, so that TV_IsValidTime can go on with the dash
// or the end, or null on failure.
const char* __gethour(const char* text, char* out)
{
    if (!isdigit(static_cast<unsigned char>(*text)))
    {
        return time_error(text);
    }
    const char* p = text;
    int hour = 0;
    int digits = 0;
    while (isdigit(static_cast<unsigned char>(*p)))
    {
        // Accumulation stops after three digits, so a long run of digits cannot overflow hour; the
        // count goes on and the check below refuses more than two.
        if (digits < 3)
        {
            hour = hour * 10 + (*p - '0');
        }
        ++digits;
        ++p;
    }
    if (digits > 2)
    {
        return time_error(p);
    }
    if (hour > 23)
    {
        return time_error(text);
    }
    int minutes = 0;
    if (*p == ':')
    {
        ++p;
        // Exactly two minute digits are required: "10:5" and "10:300" both fail. The tests run
        // left to right and stop at the terminator, so p[2] is not read past the end of a short
        // text.
        if (!isdigit(static_cast<unsigned char>(p[0])) || !isdigit(static_cast<unsigned char>(p[1])) ||
            isdigit(static_cast<unsigned char>(p[2])))
        {
            return time_error(p);
        }
        minutes = (p[0] - '0') * 10 + (p[1] - '0');
        // 60 to 99 would be stored as a time that never comes.
        if (minutes > 59)
        {
            return time_error(p);
        }
        p += 2;
    }
    p = skip_blanks(p);
    if (*p == 'a' || *p == 'A' || *p == 'p' || *p == 'P')
    {
        const bool pm = *p == 'p' || *p == 'P';
        if (p[1] != 'm' && p[1] != 'M')
        {
            return time_error(p);
        }
        // Noon and midnight are the exceptions of the 12-hour clock: "12 am" becomes 00, "12 pm"
        // stays 12, and "1 pm" becomes 13. "13 pm" would give 25 and is refused.
        if (!pm && hour == 12)
        {
            hour = 0;
        }
        else if (pm && hour != 12)
        {
            hour += 12;
            if (hour > 23)
            {
                return time_error(text);
            }
        }
        p += 2;
    }
    if (snprintf(out, 7, "%02d:%02d", hour, minutes) >= 7)
    {
        return nullptr;
    }
    return p;
}

// Turns "start-end", optionally after "!", into a mark and two HH:MM texts without a separator;
// the caller frees it. "8:30 - 17:00" gives ".08:3017:00". TV_TimeInRange reads "." as inside the
// two times and "!" as outside them. Anything but blanks after the second time makes it null.
char* TV_IsValidTime(const char* text)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    const char* p = skip_blanks(text);
    bool negated = false;
    if (*p == '!')
    {
        negated = true;
        p = skip_blanks(p + 1);
    }
    char start[7];
    char end[7];
    p = __gethour(p, start);
    if (p == nullptr)
    {
        return nullptr;
    }
    p = skip_blanks(p);
    if (*p != '-')
    {
        return nullptr;
    }
    p = __gethour(skip_blanks(p + 1), end);
    if (p == nullptr || *skip_blanks(p) != '\0')
    {
        return nullptr;
    }
    // One mark, two times of five characters and the terminator make 12 bytes.
    char* range = static_cast<char*>(calloc(12, 1));
    if (range == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    // Both times are zero-padded to five characters, so text order is time order. "22:00-06:00" is
    // stored as "!06:0022:00", and 23:30 matches because it lies after 22:00.
    if (strcmp(start, end) > 0)
    {
        // Across midnight: outside end..start; negated, inside it.
        snprintf(range, 12, "%c%.5s%.5s", negated ? '.' : '!', end, start);
    }
    else
    {
        snprintf(range, 12, "%c%.5s%.5s", negated ? '!' : '.', start, end);
    }
    return range;
}

// Stores a single time as a range that starts and ends on it: "9:15" becomes ".09:1509:15".
// TV_TimeNotBefore can then read the time from the first slot.
char* TV_IsValidSingleTime(const char* text)
{
    if (text == nullptr || *text == '!')
    {
        return nullptr;
    }
    char joined[129];
    snprintf(joined, sizeof(joined), "%s-%s", text, text);
    return TV_IsValidTime(joined);
}

// now must be HH:MM with leading zeros, and range a result of TV_IsValidTime: the first time sits
// at offset 1, the second at 6. For a "." range both end times count as inside.
int TV_TimeInRange(const char* now, const char* range)
{
    const bool outside = strncmp(now, range + 1, 5) < 0 || strncmp(now, range + 6, 5) > 0;
    return (outside && range[0] == '!') || (!outside && range[0] == '.') ? 1 : 0;
}

int TV_TimeNotBefore(const char* now, const char* range)
{
    return range[0] != '!' && strncmp(now, range + 1, 5) >= 0 ? 1 : 0;
}

// Accepts day names split by blanks or commas and returns nine bytes, which the caller frees:
// seven flags from Sunday at 0, the negation mark, and a zero. "mon,wed" sets bytes 1 and 3. The
// flags are binary values, so the result must not be handled as a C string. Repeated days have no
// further effect; an empty list gives null.
char* TV_IsValidDay(const char* text)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    const char* p = skip_blanks(text);
    bool negated = false;
    if (*p == '!')
    {
        negated = true;
        ++p;
    }
    char flags[7] = {};
    bool any = false;
    while (*p != '\0')
    {
        const DayName* d = day_prefix(p, true);
        if (d == nullptr)
        {
            return nullptr;
        }
        if (d->day == 7)
        {
            for (int i = 1; i <= 5; ++i)
            {
                flags[i] = 1;
            }
        }
        else if (d->day == 8)
        {
            flags[0] = flags[6] = 1;
        }
        else
        {
            flags[d->day] = 1;
        }
        any = true;
        p += strlen(d->name);
        if (*p == '\0')
        {
            break;
        }
        // Requires a separator after the name, which rejects "monx" although its prefix matched.
        if (!is_blank(*p) && *p != ',')
        {
            return nullptr;
        }
        while (is_blank(*p) || *p == ',')
        {
            ++p;
        }
    }
    if (!any)
    {
        return nullptr;
    }
    char* set = static_cast<char*>(calloc(9, 1));
    if (set == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    memcpy(set, flags, 7);
    set[7] = negated ? '!' : 0;
    return set;
}

int TV_DayMatches(int day, const char* days)
{
    // Byte 7 is the negation mark, not a day.
    if (day < 0 || day > 6 || days == nullptr)
    {
        return 0;
    }
    const bool in_set = days[day] == 1;
    const bool negated = days[7] == '!';
    // Comparing the two booleans flips the answer when the set is negated: for "!sun", day 0 gives
    // 0 and day 3 gives 1.
    return in_set != negated ? 1 : 0;
}

int w_validate_wday(const char* text)
{
    if (text == nullptr)
    {
        return -1;
    }
    const char* p = skip_blanks(text);
    const DayName* d = day_prefix(p, false);
    if (d == nullptr)
    {
        merror("(1241): Invalid day format: '%s'.", text);
        return -1;
    }
    return d->day;
}

// sscanf would stop quietly at the first mismatch, hence the check for both numbers; "7:5" is
// stored as "07:05". The caller frees the six-byte result.
char* w_validate_time(const char* text)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    const char* p = skip_blanks(text);
    int hours = -1;
    int minutes = -1;
    if (strchr(p, ':') == nullptr || sscanf(p, "%d:%d", &hours, &minutes) != 2 || hours < 0 || hours > 23 ||
        minutes < 0 || minutes > 59)
    {
        merror("(1240): Invalid time format: '%s'.", text);
        return nullptr;
    }
    char* out = static_cast<char*>(calloc(6, 1));
    if (out == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    snprintf(out, 6, "%02d:%02d", hours, minutes);
    return out;
}

int w_validate_interval(int interval, int kind)
{
    switch (kind)
    {
        case 0: return interval % 86400;
        case 1: return interval % 604800;
        default: merror("At validate_interval(): internal error."); return -1;
    }
}

// Returns bytes, or -1 for null, no number, a negative number or overflow. Units are powers of
// 1024, so "10k" gives 10240. Just the first character after the number is examined: "10KB" also
// gives 10240, and an unknown suffix leaves the number as it is.
int64_t w_parse_size_suffix(const char* text)
{
    if (text == nullptr)
    {
        return -1;
    }
    errno = 0;
    char* end = nullptr;
    const long long number = strtoll(text, &end, 10);
    if (end == text || number < 0 || number == LLONG_MAX || errno == ERANGE)
    {
        return -1;
    }
    long long unit = 1;
    switch (*end)
    {
        case 'K':
        case 'k': unit = 1024LL; break;
        case 'M':
        case 'm': unit = 1048576LL; break;
        case 'G':
        case 'g': unit = 1073741824LL; break;
        default: break;
    }
    // Dividing the limit tests for overflow before the multiplication, which would be undefined
    // for signed numbers. With "G" the largest number accepted is 8589934591.
    if (number > LLONG_MAX / unit)
    {
        return -1;
    }
    return number * unit;
}

// Reading starts after the first "v", if there is one: "v4.12" gives 4, 12 and 0. The outputs are
// zeroed first, so an early return leaves the remaining parts at 0. A null output is skipped, but
// its number is still consumed, so the later parts keep their places.
void w_parse_version_numbers(const char* text, int* major, int* minor, int* patch)
{
    int* parts[] = {major, minor, patch};
    for (int* part : parts)
    {
        if (part)
        {
            *part = 0;
        }
    }
    if (text == nullptr)
    {
        return;
    }
    const char* p = strchr(text, 'v');
    p = p ? p + 1 : text;
    for (int* part : parts)
    {
        errno = 0;
        char* end = nullptr;
        long long value = strtoll(p, &end, 10);
        if (end == p)
        {
            return;
        }
        if (value < 0)
        {
            value = 0;
        }
        if (value > INT_MAX || errno == ERANGE)
        {
            value = value < 0 ? 0 : INT_MAX;
        }
        if (part)
        {
            *part = static_cast<int>(value);
        }
        p = end;
        if (*p != '.')
        {
            return;
        }
        while (*p == '.')
        {
            ++p;
        }
    }
}

// major is the Darwin kernel's major number, not the macOS version: 22 picks entry 12, "Ventura".
// The table must keep one entry for each number from 10 to 27, in order. readDarwin compares the
// result with "Unknown", so that spelling has to stay. The text is static and must not be freed.
const char* macos_release_name(int major)
{
    static const char* const kNames[] = {
        "Snow Leopard", "Lion", "Mountain Lion", "Mavericks", "Yosemite", "El Capitan",
        "Sierra", "High Sierra", "Mojave", "Catalina", "Big Sur", "Monterey",
        "Ventura", "Sonoma", "Sequoia", "Tahoe", "Unknown", "Golden Gate",
    };
    if (major < 10 || major > 27)
    {
        return "Unknown";
    }
    return kNames[major - 10];
}
