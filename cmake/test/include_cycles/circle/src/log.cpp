// Include-cycles fixture, circle: the log, which calls open (log -> open).
#include <unit/log.h>

#include <unit/open.h>

void log_line(const char* text)
{
    open_file(text);
}
