// Include-cycles fixture, circle: open, which reaches the log through its internal header.
#include <unit/open.h>

#include "open_internal.h"

int open_file(const char* path)
{
    return path != 0;
}
