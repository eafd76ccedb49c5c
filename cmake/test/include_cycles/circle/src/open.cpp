#include <unit/open.h>

#include "open_internal.h"

int open_file(const char* path)
{
    return path != 0;
}
