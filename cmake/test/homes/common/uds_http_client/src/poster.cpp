#include <string>

#include <curl/curl.h>

bool pointAt(CURL* handle, const std::string& socket)
{
    return curl_easy_setopt(handle, CURLOPT_UNIX_SOCKET_PATH, socket.c_str()) == CURLE_OK;
}
