//
#include <unit/planted.h>
// A source that opens with a bare comment mark before its includes.

int unit_planted(void)
{
    return 1;
}
