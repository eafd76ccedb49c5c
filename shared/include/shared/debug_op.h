// The logging calls of debug_op.cpp, used by every daemon and shared library.
#pragma once
// Daemon logging: one entry point, thin wrappers that fix level, tag and debug
// threshold, and the host side of the module log callback.
#include <cstdarg>

#include <kelto_paths/kelto_paths.h>

// Declaring the type here spares users of the header from including cJSON.h. C++ allows the same
// typedef to be repeated, so including both is fine.
typedef struct cJSON cJSON;

// Makes the compiler check arguments against the format text. Positions count from 1: in
// log_debug1 msg is fourth and the variable part starts fifth, so (4, 5); a leading tag or level
// shifts both to (5, 6). Changing a parameter list means changing these numbers too.
#define TV_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// The values rise with severity. Functions take the level as a plain int, so the compiler won't
// reject a number outside this range.
enum
{
    LOGLEVEL_DEBUG = 0,
    LOGLEVEL_INFO = 1,
    LOGLEVEL_WARNING = 2,
    LOGLEVEL_ERROR = 3,
    LOGLEVEL_CRITICAL = 4,
};

// Relative to the daemon's home, which every daemon changes into before it logs.
#define LOGFILE KELTO_LOG_FILE
#define LOGJSONFILE KELTO_JSON_LOG_FILE

// Receives an already started va_list, which can be walked only once: a caller that needs the
// arguments again must va_copy them first. There is no format check on this declaration, so a
// mismatch passes silently.
void _log_function(int level, const char* tag, const char* file, int line, const char* func, const char* msg,
                   bool plain_only, va_list args);

// The source position comes before the message so that the macros below can supply it.
void log_debug1(const char* file, int line, const char* func, const char* msg, ...) TV_PRINTF(4, 5);
void log_tagged_debug1(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
    TV_PRINTF(5, 6);
void log_debug2(const char* file, int line, const char* func, const char* msg, ...) TV_PRINTF(4, 5);
void log_tagged_debug2(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
    TV_PRINTF(5, 6);
void log_info(const char* file, int line, const char* func, const char* msg, ...) TV_PRINTF(4, 5);
void log_tagged_info(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
    TV_PRINTF(5, 6);
// For callers that are variadic themselves and already hold a va_list. They still call va_end, and
// their own declaration needs the format attribute if its arguments are to be checked.
void log_info_va(const char* file, int line, const char* func, const char* msg, va_list args);
void log_warning(const char* file, int line, const char* func, const char* msg, ...) TV_PRINTF(4, 5);
void log_tagged_warning(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
    TV_PRINTF(5, 6);
void log_warning_va(const char* file, int line, const char* func, const char* msg, va_list args);
void log_error(const char* file, int line, const char* func, const char* msg, ...) TV_PRINTF(4, 5);
void log_tagged_error(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
    TV_PRINTF(5, 6);
void log_error_va(const char* file, int line, const char* func, const char* msg, va_list args);
void log_error_no_echo(const char* file, int line, const char* func, const char* msg, ...) TV_PRINTF(4, 5);
void log_tagged_error_no_echo(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
    TV_PRINTF(5, 6);
// With noreturn the compiler treats whatever follows a call as unreachable, so callers need no
// return after it, and any clean-up has to happen before it. An implementation that returned would
// be undefined behaviour.
[[noreturn]] void log_critical_exit(const char* file, int line, const char* func, const char* msg, ...)
    TV_PRINTF(4, 5);
[[noreturn]] void log_tagged_critical_exit(const char* tag, const char* file, int line, const char* func,
                                           const char* msg, ...) TV_PRINTF(5, 6);
// The caller picks the level here, whereas the two exits above have none to pass.
[[noreturn]] void log_level_exit(int level, const char* file, int line, const char* func, const char* msg, ...)
    TV_PRINTF(5, 6);
// Of the plain family, just info and error have a macro below; the others are called with the
// source position written out.
void log_plain_debug1(const char* file, int line, const char* func, const char* msg, ...) TV_PRINTF(4, 5);
void log_plain_info(const char* file, int line, const char* func, const char* msg, ...) TV_PRINTF(4, 5);
void log_plain_warning(const char* file, int line, const char* func, const char* msg, ...) TV_PRINTF(4, 5);
void log_plain_error(const char* file, int line, const char* func, const char* msg, ...) TV_PRINTF(4, 5);
[[noreturn]] void log_plain_critical_exit(const char* file, int line, const char* func, const char* msg, ...)
    TV_PRINTF(4, 5);

// Call-site forms: the source position is filled in.
#define mdebug1(msg, ...) log_debug1(__FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
// These have to be macros, since __LINE__ and __func__ must expand at the call site. __VA_OPT__
// adds the comma only when arguments follow: minfo("ready") ends at "ready", while minfo("n=%d",
// 3) appends ", 3".
#define mdebug2(msg, ...) log_debug2(__FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define minfo(msg, ...) log_info(__FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define mwarn(msg, ...) log_warning(__FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define merror(msg, ...) log_error(__FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define merror_no_echo(msg, ...) log_error_no_echo(__FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define merror_exit(msg, ...) log_critical_exit(__FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define mtdebug1(tag, msg, ...) log_tagged_debug1(tag, __FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define mtdebug2(tag, msg, ...) log_tagged_debug2(tag, __FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define mtinfo(tag, msg, ...) log_tagged_info(tag, __FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define mtwarn(tag, msg, ...) log_tagged_warning(tag, __FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define mterror(tag, msg, ...) log_tagged_error(tag, __FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
// The tag is passed ahead of the source position, matching the tagged functions' parameter order.
#define mterror_exit(tag, msg, ...) \
    log_tagged_critical_exit(tag, __FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define mplain_info(msg, ...) log_plain_info(__FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)
#define mplain_error(msg, ...) log_plain_error(__FILE__, __LINE__, __func__, msg __VA_OPT__(, ) __VA_ARGS__)

// The library's one memory-failure message.
#define MEM_ERROR "(1102): Could not acquire memory due to [(%d)-(%s)]."

// Logging state, set during start-up and only read afterwards.
void w_logging_init(void);
// Since later reads expect settled state, call the setters before starting threads that log.
void log_set_daemon_mode(int suppress_echo);
// No call here sets a chosen level directly, so a caller wanting a minimum repeats this while
// log_get_debug_level is below it, as the manager task test does.
void log_increase_debug(void);
int log_get_debug_level(void);
// Keeps the caller's pointer: the text must live as long as the process.
void log_set_tag(const char* name);
// The text is borrowed from whoever set the tag, so it must not be freed.
const char* log_get_tag(void);

// New {"logging": {"plain": "yes"|"no", "json": "yes"|"no"}}; the caller frees it.
cJSON* w_logging_get_config(void);

// Host side of module_log_fn_t.
typedef void (*module_log_fn_t)(int level, const char* tag, const char* file, int line, const char* func,
                                const char* msg, va_list args);
// C linkage keeps the symbol name unmangled, so code built as C can refer to it. Its parameters
// must stay identical to module_log_fn_t, or it can no longer be passed as one.
extern "C" void w_module_log_callback(int level, const char* tag, const char* file, int line, const char* func,
                                      const char* msg, va_list args);

// Configuration-section provider: returns a new cJSON object of one section, or NULL.
typedef cJSON* (*w_section_provider_t)(const char* section);
// A function pointer lets library code reach a daemon's configuration without depending on that
// daemon's reader.
void w_set_section_provider(w_section_provider_t provider);
// The result can be NULL, so test it before use.
cJSON* w_get_section(const char* section);

// The message is the first parameter because no source position is taken, hence (1, 2).
void print_stderr_line(const char* msg, ...) TV_PRINTF(1, 2);
void print_version_header(void);
// Unlike print_version_header it never returns, so an option switch needs no break after it.
[[noreturn]] void print_version_exit(void);
