// Helpers the route installers share: the start-time warning on downstream budgets
// and the sink that logs the CA publication record.
#include "routeContext.hpp"

namespace portald
{

// Warns only when the budget is strictly larger: 10000 ms against 10000 ms passes silently, 10001
// ms is logged. Neither timeout is changed.
void warnIfBudgetExceedsRequestTimeout(const char* endpoint, const char* knobs, long long budgetMs, long long requestMs)
{
    if (budgetMs <= requestMs)
    {
        return;
    }
    // The text supplies the outermost quotes and knobs the inner ones, so a'/'b comes out as
    // 'a'/'b'.
    const std::string hint = std::string("Consider increasing the value of 'http_request_timeout', or reducing '") + knobs + "'.";
    Log::warning(communicationLogger(),
                 "Endpoint '%s': the downstream timeouts add up to %lld ms, which exceeds 'http_request_timeout' (%lld "
                 "ms); the HTTP server will cut a slow request off before the downstream deadline is reached. %s",
                 {__FILE__, __LINE__, "warnIfBudgetExceedsRequestTimeout"}, endpoint, budgetMs, requestMs, hint.c_str());
}

// The sink keeps a reference to the logger and no copy, so the logger must outlive it; a temporary
// would dangle.
http::RecordLineSink caRecordEmitter(const Log::LogFn& logger)
{
    return [&logger](http::RecordEventLevel level, std::string_view text)
    {
        // A string_view need not end in a null, so its length goes with it. Passing the text as an
        // argument also keeps percent signs in it from being read as formats.
        const int length = static_cast<int>(text.size());
        if (static_cast<int>(level) == 1)
        {
            Log::warning(logger, "%.*s", {__FILE__, __LINE__, "operator()"}, length, text.data());
        }
        else
        {
            Log::info(logger, "%.*s", {__FILE__, __LINE__, "operator()"}, length, text.data());
        }
    };
}

} // namespace portald
