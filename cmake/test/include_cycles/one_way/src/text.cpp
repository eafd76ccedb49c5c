// Include-cycles fixture, one way: text, with includes from elsewhere that draw no arrow.
#include <unit/text.h>

#include <other/text.h>

#include "absent.h"

int is_name(const char* text)
{
    return text != 0;
}
