// The queue, whose C++ sink header includes the queue back.
#include <unit/store/queue.h>

#include "sink.hpp"

void queue_push(const char* text)
{
    sink_write(text);
}
