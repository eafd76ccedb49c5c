// Ends of the host outside its main: the PID file goes with the process.
#include <stationd/processEnd.h>

#include <cstdarg>

#include <unistd.h>

#include <shared/daemon_op.h>
#include <shared/debug_op.h>
#include <stationd/moduleTable.h>

void km_remove_pid_file(void)
{
    if (DeletePID(KM_PROGRAM) != 0)
    {
        mdebug1("Couldn't delete PID file.");
    }
}

void km_critical(const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    _log_function(LOGLEVEL_CRITICAL, tag, __FILE__, __LINE__, __func__, format, false, args);
    va_end(args);
    km_remove_pid_file();
    _exit(1);
}
