// How the kdb.sock commands read their arguments and write their answers, for the
// command parsers and the dispatcher.
#include "kdb_command_args.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sqlite3.h>

#include <json_nesting/escapedNul.hpp>
#include <shared/debug_op.h>

namespace kdb_command
{
// Turns the words and JSON arguments of a command into typed values and turns results or failures
// into the answer text. Parsers split or parse their argument, read members with str, isNum and
// num, and finish through rows or a failure helper. The failure helpers log, write an err line
// through answer and return -1, so a parser can return their result directly. Output must hold
// KDB_ANSWER_SIZE bytes, and longer text is cut there.
void answer(char* output, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(output, KDB_ANSWER_SIZE, format, args);
    va_end(args);
}

bool answerJson(char* output, int status, const cJSON* payload)
{
    char* text = cJSON_PrintUnformatted(payload);
    // Measured before anything is written, so an oversized payload is refused whole instead of
    // being sent as broken JSON. A payload that could not be printed counts as fitting and is
    // answered as "[]".
    const bool fits = !text || strlen(text) < KDB_MAX_RESPONSE;
    if (fits)
    {
        answer(output, "%s %s", kdb_answer_words[status], text ? text : "[]");
    }
    free(text);
    return fits;
}

// Runs of spaces count as one separator and none yields an empty word: " a  b " gives "a" and "b".
// Null gives an empty list.
std::vector<std::string> words(const char* text)
{
    std::vector<std::string> result;
    std::string current;
    for (const char* c = text ? text : ""; *c; ++c)
    {
        if (*c == ' ')
        {
            if (!current.empty())
            {
                result.push_back(current);
                current.clear();
            }
            continue;
        }
        current += *c;
    }
    if (!current.empty())
    {
        result.push_back(current);
    }
    return result;
}

int badNumber(char* output, const char* near)
{
    mdebug1("Invalid DB query syntax.");
    mdebug2("Global DB query error near: %s", near);
    answer(output, "err Invalid DB query syntax, near '%.32s'", near);
    return -1;
}

// The tree belongs to arg and is freed with it. A non-null offset_line is used as a format and
// must take exactly one long; -1 is logged when the text was refused before parsing.
bool parseJson(JsonArg& arg, const char* text, char* output, const char* syntax_line, const char* offset_line)
{
    const char* end = nullptr;
    // A text with an escaped NUL would be kept cut short at it.
    arg.root = json_nesting::holdsEscapedNul(text) ? nullptr : cJSON_ParseWithOpts(text, &end, true);
    if (arg.root)
    {
        return true;
    }
    mdebug1("%s", syntax_line);
    if (offset_line)
    {
        mdebug2(offset_line, end ? static_cast<long>(end - text) : -1L);
    }
    else
    {
        mdebug2("Global DB JSON error near: %s", end ? end : "");
    }
    answer(output, "err Invalid JSON syntax, near '%.32s'", text);
    return false;
}

// The pointer belongs to the parsed tree and is valid only while that tree lives; an absent member
// and one of another type both give null.
const char* str(const cJSON* object, const char* member)
{
    const cJSON* item = cJSON_GetObjectItem(object, member);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

bool isNum(const cJSON* object, const char* member)
{
    int unused = 0;
    return wholeNumber(cJSON_GetObjectItem(object, member), unused);
}

// A refused member leaves the 0 in place, which cannot be told from a real 0; hence the check with
// isNum first.
int num(const cJSON* object, const char* member)
{
    int value = 0;
    wholeNumber(cJSON_GetObjectItem(object, member), value);
    return value;
}

// Call it before any further use of the connection, since sqlite3_errmsg describes the most recent
// call.
int sqlFailure(kdb_t* kdb, char* output)
{
    mdebug1("Global DB Cannot execute SQL query; err database %s/%s.db: %s", KDB_DIR, KDB_GLOB_NAME,
            sqlite3_errmsg(kdb->db));
    answer(output, "err Cannot execute Global database query; %s", sqlite3_errmsg(kdb->db));
    return -1;
}

int fixedFailure(char* output, const char* text)
{
    mdebug1("%s", text);
    answer(output, "err %s", text);
    return -1;
}

char* validated(kdb_t* kdb, int id, const char* requested)
{
    return kdb_global_validate_sync_status(kdb, id, requested);
}

int rows(char* output, cJSON* result, const char* failure, int status)
{
    const bool answered = result && answerJson(output, status, result);
    cJSON_Delete(result);
    return answered ? 0 : fixedFailure(output, failure);
}
} // namespace kdb_command
