// The daemons' log: level, tag and format from the configuration, plain or JSON
// lines into the log files, and the host side of the modules' log callback.
#include <shared/debug_op.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <cjson/cJSON.h>
#include <unistd.h>

#include <held_log_file/heldLogFile.hpp>
#include <line_format/lineFormat.hpp>

#include "debug_op_internal.h"
#include "local_stamp.h"
#include "log_file.h"

namespace
{
constexpr const char* kLevelNames[] = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
constexpr const char* kJsonLevelNames[] = {"debug", "info", "warning", "error", "critical"};
// The JSON message buffer of the line format holds this many bytes and its terminator.
constexpr size_t kJsonMessageMax = 65535;

std::atomic<bool> g_plain {false};
std::atomic<bool> g_json {false};
std::atomic<bool> g_initialised {false};
std::atomic<int> g_daemon_mode {0};
std::atomic<int> g_debug_level {0};
std::atomic<int> g_pid {0};
std::atomic<const char*> g_tag {"unset"};
std::atomic<w_section_provider_t> g_section_provider {nullptr};
// Statically initialised, so it cannot fail to initialise.
std::mutex g_log_mutex;
// Guarded by g_log_mutex; never destroyed, so a line logged at exit still has its file.
HeldLogFile g_plain_file {LOGFILE};
HeldLogFile g_json_file {LOGJSONFILE};

std::string vformat(const char* msg, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int needed = vsnprintf(nullptr, 0, msg, copy);
    va_end(copy);
    if (needed <= 0)
    {
        return {};
    }
    std::string out(static_cast<size_t>(needed) + 1, '\0');
    va_copy(copy, args);
    vsnprintf(out.data(), out.size(), msg, copy);
    va_end(copy);
    out.resize(static_cast<size_t>(needed));
    return out;
}

const char* lastComponent(const char* file)
{
    if (file == nullptr)
    {
        return "";
    }
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// Timestamp, tag (with pid and source position from debug level 1) and level name.
std::string plainPrefix(const char* timestamp, const char* tag, const char* file, int line, const char* func,
                        int level)
{
    std::string out(timestamp);
    out += ' ';
    base::logging::appendEscapedPlain(out, tag);
    if (g_debug_level.load() >= 1)
    {
        out += '[';
        out += std::to_string(g_pid.load());
        out += "] ";
        base::logging::appendEscapedPlain(out, file);
        out += ':';
        out += std::to_string(line);
        out += " at ";
        base::logging::appendEscapedPlain(out, func ? func : "");
        out += "()";
    }
    out += ": ";
    out += kLevelNames[level];
    out += ": ";
    return out;
}

std::string jsonLine(const char* timestamp, const char* tag, const char* file, int line, const char* func,
                     int level, std::string_view message)
{
    std::string out = "{\"timestamp\":";
    base::logging::appendJsonString(out, timestamp);
    out += ",\"tag\":";
    base::logging::appendJsonString(out, tag);
    if (g_debug_level.load() >= 1)
    {
        out += ",\"pid\":";
        out += std::to_string(g_pid.load());
        out += ",\"file\":";
        base::logging::appendJsonString(out, file);
        out += ",\"line\":";
        out += std::to_string(line);
        out += ",\"routine\":";
        base::logging::appendJsonString(out, func ? func : "");
    }
    out += ",\"level\":\"";
    out += kJsonLevelNames[level];
    out += "\",\"description\":";
    base::logging::appendJsonString(out, message, kJsonMessageMax);
    out += "}\n";
    return out;
}

void w_logging_read_format()
{
    bool plain = false;
    bool json = false;
    g_pid.store(static_cast<int>(getpid()));
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> section(w_get_section("logging"), cJSON_Delete);
    const cJSON* formats = section ? cJSON_GetObjectItemCaseSensitive(section.get(), "log_format") : nullptr;
    if (cJSON_IsArray(formats))
    {
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, formats)
        {
            if (!cJSON_IsString(item))
            {
                continue;
            }
            plain = plain || std::strcmp(item->valuestring, "plain") == 0;
            json = json || std::strcmp(item->valuestring, "json") == 0;
        }
    }
    if (!plain && !json)
    {
        plain = true;
    }
    g_plain.store(plain);
    g_json.store(json);
}

void writeLine(int level, const char* tag, const char* file, int line, const char* func, const char* msg,
               bool plain_only, bool no_echo, va_list args)
{
    if (level < LOGLEVEL_DEBUG || level > LOGLEVEL_CRITICAL)
    {
        level = LOGLEVEL_CRITICAL;
    }
    if (tag == nullptr)
    {
        tag = g_tag.load();
    }
    char timestamp[kLocalStampSize];
    formatLocalStamp(time(nullptr), timestamp, sizeof timestamp);

    if (!g_initialised.load())
    {
        if (plain_only)
        {
            // Plain-only lines come from paths that must not read the configuration.
            g_plain.store(true);
            g_json.store(false);
        }
        else
        {
            w_logging_init();
            mdebug1("Logging module auto-initialized");
        }
    }

    const char* shortFile = lastComponent(file);
    const std::string message = vformat(msg, args);

    if (g_json.load() && !plain_only)
    {
        const std::string out = jsonLine(timestamp, tag, shortFile, line, func, level, message);
        std::lock_guard lock(g_log_mutex);
        g_json_file.append(out, openLogFile);
    }

    std::string plainLine;
    if (g_plain.load() || (!no_echo && g_daemon_mode.load() == 0))
    {
        plainLine = plainPrefix(timestamp, tag, shortFile, line, func, level);
        base::logging::appendEscapedPlain(plainLine, message);
        plainLine += '\n';
    }

    if (g_plain.load())
    {
        std::lock_guard lock(g_log_mutex);
        g_plain_file.append(plainLine, openLogFile);
    }

    if (!no_echo && g_daemon_mode.load() == 0)
    {
        writeWhole(STDERR_FILENO, plainLine);
    }
}

} // namespace

#define TV_FORWARD(level, tag, plain_only, no_echo)                           \
    do                                                                        \
    {                                                                         \
        va_list args;                                                         \
        va_start(args, msg);                                                  \
        writeLine(level, tag, file, line, func, msg, plain_only, no_echo, args); \
        va_end(args);                                                         \
    } while (0)

void _log_function(int level, const char* tag, const char* file, int line, const char* func, const char* msg,
                   bool plain_only, va_list args)
{
    writeLine(level, tag, file, line, func, msg, plain_only, false, args);
}

void log_debug1(const char* file, int line, const char* func, const char* msg, ...)
{
    if (g_debug_level.load() >= 1)
    {
        TV_FORWARD(LOGLEVEL_DEBUG, nullptr, false, false);
    }
}

void log_tagged_debug1(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
{
    if (g_debug_level.load() >= 1)
    {
        TV_FORWARD(LOGLEVEL_DEBUG, tag, false, false);
    }
}

void log_debug2(const char* file, int line, const char* func, const char* msg, ...)
{
    if (g_debug_level.load() >= 2)
    {
        TV_FORWARD(LOGLEVEL_DEBUG, nullptr, false, false);
    }
}

void log_tagged_debug2(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
{
    if (g_debug_level.load() >= 2)
    {
        TV_FORWARD(LOGLEVEL_DEBUG, tag, false, false);
    }
}

void log_info(const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_INFO, nullptr, false, false);
}

void log_tagged_info(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_INFO, tag, false, false);
}

void log_info_va(const char* file, int line, const char* func, const char* msg, va_list args)
{
    writeLine(LOGLEVEL_INFO, nullptr, file, line, func, msg, false, false, args);
}

void log_warning(const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_WARNING, nullptr, false, false);
}

void log_tagged_warning(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_WARNING, tag, false, false);
}

void log_warning_va(const char* file, int line, const char* func, const char* msg, va_list args)
{
    writeLine(LOGLEVEL_WARNING, nullptr, file, line, func, msg, false, false, args);
}

void log_error(const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_ERROR, nullptr, false, false);
}

void log_tagged_error(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_ERROR, tag, false, false);
}

void log_error_va(const char* file, int line, const char* func, const char* msg, va_list args)
{
    writeLine(LOGLEVEL_ERROR, nullptr, file, line, func, msg, false, false, args);
}

void log_error_no_echo(const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_ERROR, nullptr, false, true);
}

void log_tagged_error_no_echo(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_ERROR, tag, false, true);
}

void log_critical_exit(const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_CRITICAL, nullptr, false, false);
    exit(1);
}

void log_tagged_critical_exit(const char* tag, const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_CRITICAL, tag, false, false);
    exit(1);
}

void log_level_exit(int level, const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(level, nullptr, false, false);
    exit(1);
}

void log_plain_debug1(const char* file, int line, const char* func, const char* msg, ...)
{
    if (g_debug_level.load() >= 1)
    {
        TV_FORWARD(LOGLEVEL_DEBUG, nullptr, true, false);
    }
}

void log_plain_info(const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_INFO, nullptr, true, false);
}

void log_plain_warning(const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_WARNING, nullptr, true, false);
}

void log_plain_error(const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_ERROR, nullptr, true, false);
}

void log_plain_critical_exit(const char* file, int line, const char* func, const char* msg, ...)
{
    TV_FORWARD(LOGLEVEL_CRITICAL, nullptr, true, false);
    exit(1);
}

void w_logging_init(void)
{
    g_initialised.store(true);
    w_logging_read_format();
}

void log_set_daemon_mode(int suppress_echo)
{
    g_daemon_mode.store(suppress_echo);
}

void log_increase_debug(void)
{
    g_debug_level.fetch_add(1);
}

int log_get_debug_level(void)
{
    return g_debug_level.load();
}

void log_set_tag(const char* name)
{
    g_tag.store(name);
}

const char* log_get_tag(void)
{
    return g_tag.load();
}

cJSON* w_logging_get_config(void)
{
    cJSON* root = cJSON_CreateObject();
    cJSON* logging = cJSON_AddObjectToObject(root, "logging");
    cJSON_AddStringToObject(logging, "plain", g_plain.load() ? "yes" : "no");
    cJSON_AddStringToObject(logging, "json", g_json.load() ? "yes" : "no");
    return root;
}

void w_module_log_callback(int level, const char* tag, const char* file, int line, const char* func, const char* msg,
                           va_list args)
{
    switch (level)
    {
        case 0:
            if (g_debug_level.load() >= 1)
            {
                _log_function(LOGLEVEL_DEBUG, tag, file, line, func, msg, false, args);
            }
            break;
        case 1:
        case 2:
        case 3: _log_function(level, tag, file, line, func, msg, false, args); break;
        case 4:
            _log_function(LOGLEVEL_CRITICAL, tag, file, line, func, msg, false, args);
            exit(1);
        case 5:
            if (g_debug_level.load() >= 2)
            {
                _log_function(LOGLEVEL_DEBUG, tag, file, line, func, msg, false, args);
            }
            break;
        default: break;
    }
}

void w_set_section_provider(w_section_provider_t provider)
{
    g_section_provider.store(provider);
}

cJSON* w_get_section(const char* section)
{
    const w_section_provider_t provider = g_section_provider.load();
    if (provider == nullptr || section == nullptr)
    {
        return nullptr;
    }
    return provider(section);
}

void print_stderr_line(const char* msg, ...)
{
    va_list args;
    va_start(args, msg);
    vfprintf(stderr, msg, args);
    va_end(args);
    fputc('\n', stderr);
}

void print_version_header(void)
{
    print_stderr_line(" ");
    print_stderr_line("Kelto Manager v%s - Kelto Inc. (info@kelto.example)", KELTO_VERSION);
    print_stderr_line("https://kelto.example");
}

void print_version_exit(void)
{
    print_stderr_line(" ");
    print_stderr_line("Kelto Manager v%s - Kelto Inc.", KELTO_VERSION);
    print_stderr_line(" ");
    print_stderr_line("Copyright (C) Kelto Inc.");
    print_stderr_line("This program is distributed in the hope that it will be useful,");
    print_stderr_line("but WITHOUT ANY WARRANTY; see the licence file that came with it");
    print_stderr_line("for the terms under which you may copy and change it.");
    exit(0);
}

void w_logging_reset(void)
{
    g_plain.store(false);
    g_json.store(false);
    g_initialised.store(false);
    g_daemon_mode.store(0);
    g_debug_level.store(0);
    g_pid.store(0);
    g_tag.store("unset");
    {
        std::lock_guard lock(g_log_mutex);
        g_plain_file.close();
        g_json_file.close();
    }
    resetLogFileWarning();
    g_section_provider.store(nullptr);
}
