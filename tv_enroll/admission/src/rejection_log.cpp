// Refused enrollment clients go through the daemons' one throttled rejection log.
#include <tv_enroll/admission/auth_request.h>

#include <cstdarg>

#include <tv_net/rejection_log.h>

void w_auth_client_rejection_log(const char* format, bool is_information, const char* message, time_t now)
{
    TV_RejectionLog(format, is_information, message, now);
}

void w_auth_client_rejection_logf(bool is_information, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TV_RejectionVLogf(is_information, format, arguments);
    va_end(arguments);
}
