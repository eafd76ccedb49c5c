// The rejection log of rejections.cpp, for the listener and the message workers.
#pragma once
// Frames refused on the legacy road, by the listener (too big) and by the message
// workers (the other reasons): one throttled warning line per reason.

enum
{
    REM_REJECT_FORMAT = 0,
    REM_REJECT_NOT_REGISTERED = 1,
    REM_REJECT_UNKNOWN_SOURCE = 2,
    REM_REJECT_EMPTY = 3,
    REM_REJECT_DECRYPT = 4,
    REM_REJECT_TOO_BIG = 5,
    REM_REJECT_KEY_IN_USE = 6,
    REM_REJECT_NOT_NEWER = 7,
};

// Counted per reason; the first of each reason is a warning, then at most one per 90 s.
void rem_log_rejected_frame(int reason, const char* format, ...) __attribute__((format(printf, 2, 3)));
