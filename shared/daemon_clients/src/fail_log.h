// mfail, the failure line of the client sources.
#pragma once

#include <shared/debug_op.h>
#include <shared/sig_op.h>

// Failure lines drop to debug level 1 once the daemon is stopping.
#define mfail(msg, ...)                      \
    do                                       \
    {                                        \
        if (SIGShutdownRequested())          \
        {                                    \
            mdebug1(msg, ##__VA_ARGS__);     \
        }                                    \
        else                                 \
        {                                    \
            merror(msg, ##__VA_ARGS__);      \
        }                                    \
    } while (0)
