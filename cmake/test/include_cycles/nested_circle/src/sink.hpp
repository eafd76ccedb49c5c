// The arrow back, from a C++ header: the sink pushes onto the queue.
#pragma once
#include <unit/store/queue.h>

inline void sink_write(const char* text)
{
    (void)text;
}
