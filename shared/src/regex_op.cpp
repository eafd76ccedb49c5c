// POSIX extended regular expressions of the system library, for the matchers of
// this library and the regexp SQL function.
#include <shared/regex_op.h>

#include <cstdio>

#include <sqlite3.h>

#include <shared/debug_op.h>

// Each call compiles its pattern, runs it once and frees it, so nothing is kept between calls. A
// match may lie anywhere in the text: b+ matches abbc. TV_PRegex and w_regexec answer 1 or 0,
// where 0 also stands for null arguments and bad patterns; they take text and pattern in opposite
// orders. w_sql_regex reports errors to SQLite instead.
int TV_PRegex(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
    {
        return 0;
    }
    regex_t compiled;
    if (regcomp(&compiled, pattern, REG_EXTENDED | REG_NOSUB) != 0)
    {
        merror("Posix Regex compile error (%s).", pattern);
        return 0;
    }
    const int matched = regexec(&compiled, text, 0, nullptr, 0) == 0 ? 1 : 0;
    regfree(&compiled);
    return matched;
}

int w_regexec(const char* pattern, const char* text, size_t nmatch, regmatch_t* pmatch)
{
    if (pattern == nullptr || text == nullptr)
    {
        return 0;
    }
    regex_t compiled;
    // No REG_NOSUB, as pmatch needs the offsets: a(b+) on xabb gives 1 to 4 for the whole match
    // and 2 to 4 for the group.
    if (regcomp(&compiled, pattern, REG_EXTENDED) != 0)
    {
        merror("Couldn't compile regular expression '%s'", pattern);
        return 0;
    }
    const int matched = regexec(&compiled, text, nmatch, pmatch, 0) == 0 ? 1 : 0;
    regfree(&compiled);
    return matched;
}

void w_sql_regex(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 2)
    {
        sqlite3_result_error(context, "regexp(): invalid arguments.\n", -1);
        return;
    }
    // Settled before the texts are read, so that a null text below can only mean memory ran out.
    // Two NULLs match, one does not.
    const bool noPattern = sqlite3_value_type(argv[0]) == SQLITE_NULL;
    const bool noText = sqlite3_value_type(argv[1]) == SQLITE_NULL;
    if (noPattern || noText)
    {
        sqlite3_result_int(context, noPattern && noText ? 1 : 0);
        return;
    }
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    if (pattern == nullptr || text == nullptr)
    {
        sqlite3_result_error_nomem(context);
        return;
    }
    regex_t compiled;
    if (regcomp(&compiled, pattern, REG_EXTENDED | REG_NOSUB) != 0)
    {
        char message[1024];
        snprintf(message, sizeof message, "regexp(): could not compile '%s'.\n", pattern);
        // SQLite copies the message, so the local buffer may go.
        sqlite3_result_error(context, message, -1);
        return;
    }
    sqlite3_result_int(context, regexec(&compiled, text, 0, nullptr, 0) == 0 ? 1 : 0);
    regfree(&compiled);
}
