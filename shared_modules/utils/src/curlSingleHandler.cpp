// cURLSingleHandler: one blocking transfer through the easy interface.
#include "curlSingleHandler.hpp"

#include <utils/curlException.hpp>

// Performs one blocking transfer, then resets the handle before judging the outcome, so failures
// leave no options behind either. Transport errors carry -1, while HTTP errors carry their status:
// 404 becomes "Client error" and 503 "Server error".
void cURLSingleHandler::execute()
{
    CURL* easy = m_curlHandler.get();
    const CURLcode result = curl_easy_perform(easy);
    long code = 0;
    const CURLcode infoResult = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_reset(easy);

    if (result != CURLE_OK)
    {
        throw Curl::CurlException(curl_easy_strerror(result), -1, {});
    }
    if (infoResult != CURLE_OK)
    {
        throw Curl::CurlException("Failed to retrieve HTTP response code", -1, {});
    }
    if (code >= 400)
    {
        throw Curl::CurlException(code < 500 ? "Client error" : "Server error", code, {});
    }
}
