// cURLMultiHandler: a transfer polled through the multi interface until done or stopped.
#include "curlMultiHandler.hpp"

#include <stdexcept>
#include <string>

#include <utils/curlException.hpp>

namespace
{
// Drives one transfer by alternating perform and wait calls, with a wait of at most 1000 ms
// between looks at the stop flag. Completion leads on to the queued result message, then to the
// HTTP status. Success and failure both end with the easy handle detached and reset, ready for the
// next request.
constexpr int WAIT_TIMEOUT_MS = 1000;

[[noreturn]] void throwMultiError(const char* call, CURLMcode code)
{
    throw std::runtime_error(std::string("cURLMultiHandler::execute() failed: ") + call + ": "
                             + curl_multi_strerror(code));
}
} // namespace

// Detaches before resetting, since the handle still belongs to the multi handle until then. The
// removal result is ignored because the caller is already rethrowing the first error.
void cURLMultiHandler::detachAndReset()
{
    curl_multi_remove_handle(m_curlMultiHandler.get(), m_curlHandler.get());
    curl_easy_reset(m_curlHandler.get());
}

void cURLMultiHandler::execute()
{
    CURL* easy = m_curlHandler.get();
    CURLM* multi = m_curlMultiHandler.get();
    try
    {
        if (const auto mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK)
        {
            throwMultiError("curl_multi_add_handle", mc);
        }

        int running = 0;
        while (true)
        {
            if (const auto mc = curl_multi_perform(multi, &running); mc != CURLM_OK)
            {
                throwMultiError("curl_multi_perform", mc);
            }
            // Tested before the stop flag, so a transfer that has just finished still counts as
            // finished even if the flag was cleared meanwhile.
            if (running == 0)
            {
                break;
            }
            // A transfer cut short by the flag is incomplete, never a success.
            if (!m_shouldRun->load())
            {
                throw Curl::CurlException("Transfer stopped before completion", -1, {});
            }
            if (const auto mc = curl_multi_wait(multi, nullptr, 0, WAIT_TIMEOUT_MS, nullptr); mc != CURLM_OK)
            {
                throwMultiError("curl_multi_wait", mc);
            }
        }

        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);

        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &queued))
        {
            if (message->msg != CURLMSG_DONE)
            {
                continue;
            }
            // A transport failure takes precedence and carries -1, as there is no valid HTTP
            // outcome to report.
            if (message->data.result != CURLE_OK)
            {
                throw Curl::CurlException(curl_easy_strerror(message->data.result), -1, {});
            }
            if (code >= 400)
            {
                throw Curl::CurlException("Request failed", code, {});
            }
        }
    }
    catch (const std::exception&)
    {
        detachAndReset();
        throw;
    }

    // The success path does its own clean-up to keep the removal result, and resets the handle
    // before reporting a failure.
    const auto mc = curl_multi_remove_handle(multi, easy);
    curl_easy_reset(easy);
    if (mc != CURLM_OK)
    {
        throwMultiError("curl_multi_remove_handle", mc);
    }
}
