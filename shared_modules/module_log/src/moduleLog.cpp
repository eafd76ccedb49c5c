// The module log: the host's callback kept, lines composed with their tag and call site,
// and the log hook routed to the host.
#include <module_log/moduleLog.hpp>

#include <atomic>

#include <log_hook/logHook.hpp>

namespace Log
{
namespace
{
// Written once by the module's start, before any of its threads run; only read afterwards.
LogFunction& slot()
{
    // Built on first use, so a log call during another file's static initialization finds an empty
    // function rather than an unconstructed one.
    static LogFunction function;
    return function;
}

// These numbers are the host's levels. No helper here sends 4, on which the host exits, so the
// values skip from 3 to 5.
constexpr int LEVEL_DEBUG = 0;
constexpr int LEVEL_INFO = 1;
constexpr int LEVEL_WARNING = 2;
constexpr int LEVEL_ERROR = 3;
constexpr int LEVEL_DEBUG_VERBOSE = 5;

// Holds the address of the logger given to routeLogHook, not a copy, so that logger must outlive
// all lines arriving through the hook.
std::atomic<const LogFn*>& hookLogger()
{
    static std::atomic<const LogFn*> logger {nullptr};
    return logger;
}

void fromHook(log_hook::Level level, std::string_view text)
{
    // Pairs with the release store in routeLogHook: a thread that sees the pointer also sees the
    // finished logger behind it.
    const LogFn* logger = hookLogger().load(std::memory_order_acquire);
    if (logger == nullptr)
    {
        return;
    }
    // A string_view need not end in a null character, but "%s" needs one, hence the copy.
    const std::string line(text);
    switch (level)
    {
        // The text goes in as an argument, not as the format, so a "%" in it stays plain text. The
        // call site reported for hook lines is this function, not the place in the library that
        // wrote them.
        case log_hook::Level::Debug: debug(*logger, "%s", KELTO_LOG_SITE, line.c_str()); break;
        case log_hook::Level::Info: info(*logger, "%s", KELTO_LOG_SITE, line.c_str()); break;
        case log_hook::Level::Warning: warning(*logger, "%s", KELTO_LOG_SITE, line.c_str()); break;
        case log_hook::Level::Error: error(*logger, "%s", KELTO_LOG_SITE, line.c_str()); break;
    }
}
} // namespace

std::string LogFn::compose(std::string_view name) const
{
    // Without a "(" find returns npos and the whole tag is kept. "a:b(x)" gives "a:b", and "(x)"
    // gives an empty head, so the name stands alone.
    const auto head = std::string_view(m_tag).substr(0, m_tag.find('('));
    if (head.empty())
    {
        return std::string(name);
    }
    std::string composed;
    composed.reserve(head.size() + name.size() + 2);
    composed.append(head).append("(").append(name).append(")");
    return composed;
}

void assignLogFunction(LogFunction function)
{
    // Assigning nullptr leaves the function empty, which turns logging off: hasLogFunction is
    // false and the helpers return early.
    slot() = std::move(function);
}

bool hasLogFunction()
{
    return static_cast<bool>(slot());
}

void routeLogHook(const LogFn& logger)
{
    // The logger is stored before the hook is installed; in the other order, early lines would
    // meet the null pointer in fromHook and be dropped.
    hookLogger().store(&logger, std::memory_order_release);
    log_hook::install(fromHook);
}

// The variable arguments are started only once a callback is known to be there.
#define KELTO_MODULE_LOG_FORWARD(level)                                                                   \
    do                                                                                                     \
    {                                                                                                      \
        const auto& function = slot();                                                                     \
        if (!function)                                                                                     \
        {                                                                                                  \
            return;                                                                                        \
        }                                                                                                  \
        va_list args;                                                                                      \
        va_start(args, location);                                                                          \
        function(level, logger.tag().c_str(), location.file, location.line, location.function, format, args); \
        va_end(args);                                                                                      \
    } while (false)

// The forwarding is a macro because va_start must stand in the variadic function itself and name
// its last fixed parameter, location. The macro's return therefore leaves this helper.
void debug(const LogFn& logger, const char* format, SourceLocation location, ...)
{
    KELTO_MODULE_LOG_FORWARD(LEVEL_DEBUG);
}

void info(const LogFn& logger, const char* format, SourceLocation location, ...)
{
    KELTO_MODULE_LOG_FORWARD(LEVEL_INFO);
}

void warning(const LogFn& logger, const char* format, SourceLocation location, ...)
{
    KELTO_MODULE_LOG_FORWARD(LEVEL_WARNING);
}

void error(const LogFn& logger, const char* format, SourceLocation location, ...)
{
    KELTO_MODULE_LOG_FORWARD(LEVEL_ERROR);
}

void debugVerbose(const LogFn& logger, const char* format, SourceLocation location, ...)
{
    KELTO_MODULE_LOG_FORWARD(LEVEL_DEBUG_VERBOSE);
}

#undef KELTO_MODULE_LOG_FORWARD

} // namespace Log
