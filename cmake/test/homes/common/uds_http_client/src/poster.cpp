// Homes fixture: a libcurl Unix-socket option held in its home, common/uds_http_client.
#include <string>

#include <curl/curl.h>

bool pointAt(CURL* handle, const std::string& socket)
{
    return curl_easy_setopt(handle, CURLOPT_UNIX_SOCKET_PATH, socket.c_str()) == CURLE_OK;
}
