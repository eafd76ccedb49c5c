// Homes fixture: a libcurl POST on a Unix socket outside its home, option on the next line.
#include <string>

#include <curl/curl.h>

long postTask(const std::string& socket, const std::string& body)
{
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle,
                     CURLOPT_UNIX_SOCKET_PATH, socket.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    return code;
}
