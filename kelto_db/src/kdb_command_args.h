// How the kdb.sock commands read their arguments and write their answers: the
// helpers the command parsers and the dispatcher share.
#pragma once
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <kelto_db/kdb_db.h>
#include <kelto_db/kdb_global.h>
#include <socket_vocabulary/kdb_vocabulary.h>

namespace kdb_command
{
namespace members = kdb_vocabulary::members;

// Into output, of KDB_ANSWER_SIZE bytes.
void answer(char* output, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "word payload" with the payload printed unformatted; false, with nothing answered, when
// the printed payload does not stay below the bound of every answer.
bool answerJson(char* output, int status, const cJSON* payload);
std::vector<std::string> words(const char* text);

// A word that is wholly a decimal number within the range of T: a word strtol would
// read only in part ("5abc", "abc" as 0) names another agent than the one meant.
template<typename T>
bool number(const std::string& word, T& out)
{
    const char* digits = word.c_str() + (word.starts_with('-') ? 1 : 0);
    if (*digits < '0' || *digits > '9')
    {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(word.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || value < std::numeric_limits<T>::min()
        || value > std::numeric_limits<T>::max())
    {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

int badNumber(char* output, const char* near);

struct JsonArg
{
    cJSON* root {nullptr};
    ~JsonArg() { cJSON_Delete(root); }
};

// Parses the whole argument; on failure answers the syntax error. Texts that carry
// credentials are never echoed into the log, only the offset where parsing stopped.
bool parseJson(JsonArg& arg, const char* text, char* output, const char* syntax_line, const char* offset_line);
const char* str(const cJSON* object, const char* member);

// A JSON number that is a whole number within the range of T: cJSON keeps a double, which
// its int view would cut (N.5 as N) or saturate (1e300 as the largest int).
template<typename T>
bool wholeNumber(const cJSON* item, T& out)
{
    if (!cJSON_IsNumber(item))
    {
        return false;
    }
    const double value = item->valuedouble;
    // Both bounds are powers of two, exact as doubles; the upper one is one past the range.
    const double below = static_cast<double>(std::numeric_limits<T>::min());
    const double above = -below;
    if (!(value >= below && value < above) || std::trunc(value) != value)
    {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

bool isNum(const cJSON* object, const char* member);
// Only after isNum accepted the member.
int num(const cJSON* object, const char* member);
int sqlFailure(kdb_t* kdb, char* output);
int fixedFailure(char* output, const char* text);
char* validated(kdb_t* kdb, int id, const char* requested);
// Answers the rows, or the failure when there are none or they do not fit; takes result.
int rows(char* output, cJSON* result, const char* failure, int status = KDB_OK);
} // namespace kdb_command
