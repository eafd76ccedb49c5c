// Include-cycles fixture, one way: open, which calls text (open -> text).
#include <unit/open.h>

#include "open_internal.h"

int open_file(const char* path)
{
    return is_name(path);
}
