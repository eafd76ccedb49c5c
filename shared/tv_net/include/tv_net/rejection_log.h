// The rejection log of rejection_log.cpp, for the daemons' socket servers.
#pragma once
// One throttled log of the clients a server refuses or closes: each format is logged
// once per 90 seconds, at debug level in between, and the next line of it tells how
// many were held back. A crowd of hostile clients costs a few lines, not one each.
#include <cstdarg>
#include <ctime>

// format is the key of the window (32 formats have their own; more share the last one);
// message is the line. A warning held back makes the next line a warning.
void TV_RejectionLog(const char* format, bool is_information, const char* message, time_t now);
// The same with the message made from format (at most 2048 bytes) at the current time.
void TV_RejectionLogf(bool is_information, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TV_RejectionVLogf(bool is_information, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));
