// The option reader and validators of validate_op.cpp, used by every daemon's settings.
#pragma once
// Internal options (section.option=value lines of one file) and the validators
// that turn user texts into stored forms: times, ranges, days, intervals, sizes
// and versions.
#include <cstdint>

// Value text of the line naming section.option (new string), or null when the
// file or the line is missing. The file is read by options_file::read, as the
// engine reads it: a refused file, a malformed line or an option set twice ends
// the process, naming the file and the lines.
char* _read_file(const char* section, const char* option);
// Integer option within [min, max]; a missing value (first form) or an invalid one ends the process.
int getDefine_Int(const char* section, const char* option, int min, int max);
int getDefine_Int_default(const char* section, const char* option, int min, int max, int def);
// Frees value when it is invalid, before ending the process.
int parse_define_int_value(const char* section, const char* option, char* value, int min, int max);
// Reads another internal-options file from now on (tests and tools).
void TEST_w_set_internal_options_path(const char* path);

// Time of day at the start of text into out (7 bytes, "HH:MM"); the position after it, or null.
const char* __gethour(const char* text, char* out);
// Stored range: mark ('.' inside, '!' outside), start HH:MM, end HH:MM; new string or null.
char* TV_IsValidTime(const char* text);
char* TV_IsValidSingleTime(const char* text);
int TV_TimeInRange(const char* now, const char* range);
int TV_TimeNotBefore(const char* now, const char* range);
// Stored day set: 7 flags Sunday..Saturday, '!' when negated, 0; new string or null.
char* TV_IsValidDay(const char* text);
int TV_DayMatches(int day, const char* days);
int w_validate_wday(const char* text);
char* w_validate_time(const char* text);
// kind 0: seconds past whole days; kind 1: past whole weeks; -1 for another kind.
int w_validate_interval(int interval, int kind);
// Bytes of a count with an optional K, M or G; -1 when invalid or too large.
int64_t w_parse_size_suffix(const char* text);
void w_parse_version_numbers(const char* text, int* major, int* minor, int* patch);
const char* macos_release_name(int major);

inline void parse_version_numbers(const char* text, int* major, int* minor, int* patch)
{
    w_parse_version_numbers(text, major, minor, patch);
}
